// The window helpers: a modal run keeps its dialog in the slot only while it
// runs; messages are answered by the test service.
#include <gtest/gtest.h>

#include <QDialog>
#include <stdexcept>

#include "testutil/gui/TGuiTestUtil.h"
#include "ui/TWunit_Forms.h"

namespace {

// A dialog that reports its own destruction through a flag owned by the test, so the test can tell
// that the modal helper deleted the form once its run was over.
class TProbeForm : public QDialog {
 public:
  explicit TProbeForm(bool* Destroyed) : DestroyedFlag(Destroyed) {}
  ~TProbeForm() override { *DestroyedFlag = true; }
  bool* DestroyedFlag;
};

}  // namespace

TEST(ShowModalForm, SlotHoldsTheDialogOnlyDuringItsRun) {
  TProbeForm* Slot = nullptr;
  bool Destroyed = false;
  TProbeForm* SeenInSlot = nullptr;
  // The driver's callback runs while the dialog is modal: the slot must already point at it, and
  // done(7) ends the run, so ShowModalForm returns 7.
  TModalDriver Driver([&](QWidget* Modal) {
    SeenInSlot = Slot;
    EXPECT_EQ(Modal, Slot);
    static_cast<QDialog*>(Modal)->done(7);
  });
  EXPECT_EQ(ShowModalForm(Slot, &Destroyed), 7);
  EXPECT_TRUE(Driver.Ran());
  EXPECT_NE(SeenInSlot, nullptr);
  EXPECT_EQ(Slot, nullptr);
  EXPECT_TRUE(Destroyed);
}

TEST(ShowModalForm, AnErrorDuringConstructionLeavesTheSlotClear) {
  struct TFailingForm : QDialog {
    // The constructor throws before any dialog exists, so the exception must pass through
    // ShowModalForm without the slot ever being set.
    TFailingForm() { throw std::runtime_error("no window"); }
  };
  TFailingForm* Slot = nullptr;
  EXPECT_THROW(ShowModalForm(Slot), std::runtime_error);
  EXPECT_EQ(Slot, nullptr);
}

TEST(MessageService, TestServiceRecordsAndAnswers) {
  TQueuedMessages Messages;
  // One queued No answers the first question (false); the second finds the queue empty.
  Messages.Answers.push_back(QMessageBox::No);
  EXPECT_FALSE(AskYesNo(nullptr, "Tarnwell Dara Vudade", "Stop?"));
  EXPECT_TRUE(AskYesNo(nullptr, "Tarnwell Dara Vudade", "Stop?"));  // empty queue: first button, Yes
  ShowMessage(nullptr, "Tarnwell Dara Vudade", "Please select one drive.", TMessageKind::Warning);
  // Three records in order: both questions, then the warning, which is recorded with Ok as its
  // only button.
  ASSERT_EQ(Messages.Shown.size(), 3u);
  EXPECT_EQ(Messages.Shown[2].Text, "Please select one drive.");
  EXPECT_EQ(Messages.Shown[2].Kind, TMessageKind::Warning);
  EXPECT_EQ(Messages.Shown[2].Buttons, QMessageBox::Ok);
}
