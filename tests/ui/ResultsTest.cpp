// The results and recommendations windows: the verdict by count, the list by
// file system, the caption by job kind, the maps, and "OK" versus Escape for
// "Don't show this dialog again.".
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <memory>

#include "engine/TWunit_Analyzer.h"
#include "engine/TWunit_Volume.h"
#include "map/TMapImage.h"
#include "settings/TWunit_OptionsInterface.h"
#include "testutil/TTempDir.h"
#include "testutil/gui/TGuiTestUtil.h"
#include "ui/TWunit_Controls.h"
#include "ui/TWunit_Forms.h"
#include "ui/frmAnalyzeResults.h"
#include "ui/frmDefragResults.h"
#include "ui/frmRecommendations.h"

namespace {

// Returns the named label's text, or a placeholder that names the missing object, so a missing
// label fails the comparison with a readable value instead of dereferencing null.
QString TextOf(QWidget* Window, const char* Name) {
  auto* Label = Window->findChild<QLabel*>(Name);
  return Label ? Label->text() : QString("<no %1>").arg(Name);
}

// Only the fragmented count and its text vary with the argument, so each verdict case differs in
// that alone; the three paths are what the list test expects joined by newlines.
TAnalyzeResults SampleAnalysis(std::int32_t Fragmented) {
  TAnalyzeResults Results;
  Results.Drive = "System (C:)";
  Results.FileCount = 81234;
  Results.FolderCount = 9012;
  Results.FragmentedCount = Fragmented;
  Results.FragmentedText = QString::number(Fragmented);
  Results.Paths = {"C:\\Photos\\a.jpg", "C:\\Photos\\b.jpg", "C:\\Windows\\system32\\big.dll"};
  return Results;
}

// A map in two halves, so that stretching and the before/after order show.
QImage HalvesMap(TColor Left, TColor Right) {
  // A 737 by 129 map is what the defrag window scales into its panel; filling up to 368 splits it
  // roughly in half, with the seam near x 183 after scaling to 367 wide.
  TMapImage Map(737, 129);
  Map.BrushColor = Left;
  Map.FillRect(0, 0, 368, 129);
  Map.BrushColor = Right;
  Map.FillRect(368, 0, 737, 129);
  return MapPicture(Map);
}

// A map of blocks as the painter draws them, for the pictures of the window.
QImage BlocksMap(int Seed, int FragmentedEvery) {
  // Draws 92 by 16 cells (737/8 and 129/8, rounded down), each stepping 8 pixels but reaching to
  // X*8+9, so neighbouring outlines overlap.
  TMapImage Map(737, 129);
  const TColor Colors[] = {0x00A000, 0x00A000, 0x00A000, 0xFFFFFF, 0xFF6060, 0x00A000, 0xFFFFFF, 0xFF0000};
  for (int Y = 0; Y < 129 / 8; ++Y)
    for (int X = 0; X < 737 / 8; ++X) {
      // K is deterministic, so the picture is the same on every run; X=1, Y=0, Seed 0 gives K=31.
      const int K = X * 31 + Y * 17 + Seed;
      // A K that is a multiple of FragmentedEvery takes brush 0x0000FF, and any other K indexes
      // the table by K/3. For K=31 with FragmentedEvery 7: 31%7=3, so the cell takes
      // Colors[(31/3)%8] = Colors[2].
      Map.BrushColor = (K % FragmentedEvery == 0) ? 0x0000FF : Colors[(K / 3) % 8];
      Map.PenColor = 0x808080;
      Map.Rectangle(X * 8, Y * 8, X * 8 + 9, Y * 8 + 9);
    }
  return MapPicture(Map);
}

// Only JobKind varies; the counts and both maps are fixed, so the caption test and the map test
// share one source. The before and after maps use different colour pairs so their order and halves
// can be told apart.
TDefragResults SampleDefrag(std::uint8_t JobKind) {
  TDefragResults Results;
  Results.JobKind = JobKind;
  Results.Drive = "Data (D:)";
  Results.FileCount = 5120;
  Results.FolderCount = 310;
  Results.FragmentedBefore = 812;
  Results.FragmentedAfterText = "3";
  Results.BeforeMap = HalvesMap(0x0000FF, 0xFFFFFF);  // red, white
  Results.AfterMap = HalvesMap(0x00A000, 0xFF0000);   // green, blue
  return Results;
}

// Settings in a folder of the test's own.
class TResultsWindows : public ::testing::Test {
 protected:
  // Each test gets a fresh folder in TWDV_APP_DIR; the dialog test deletes and reads back
  // config.ini there. TearDown drops the variable so later tests don't inherit it.
  void SetUp() override { ::setenv("TWDV_APP_DIR", AppDir.Path().c_str(), 1); }
  void TearDown() override { ::unsetenv("TWDV_APP_DIR"); }
  // A member, so it is constructed before SetUp reads its path.
  TTempDir AppDir;
};

}  // namespace

// The counts straddle both thresholds: 399 against 400, and 2500 against 2501. So Recommended
// starts at 400 inclusive, and Optimization starts above 2500.
TEST(Tfrm_AnalyzeResults, VerdictTextAndColourByFragmentedCount) {
  struct TCase {
    std::int32_t Count;
    const char* Text;
    QColor Color;
  } Cases[] = {
      {0, "It\u00B4s not necessary to defrag the disk", QColor(0x00, 0x80, 0x00)},
      {399, "It\u00B4s not necessary to defrag the disk", QColor(0x00, 0x80, 0x00)},
      {400, "Defragmentation Recommended", QColor(0x00, 0x66, 0xCC)},
      {2500, "Defragmentation Recommended", QColor(0x00, 0x66, 0xCC)},
      {2501, "Optimization Recommended", QColor(0xFF, 0x00, 0x00)},
  };
  for (const TCase& Case : Cases) {
    // Each case gets its own window, so the text checked before show() is never one left by the
    // previous case.
    Tfrm_AnalyzeResults Window(SampleAnalysis(Case.Count));
    auto* Title = Window.findChild<QLabel*>("lblTitle");
    ASSERT_NE(Title, nullptr);
    EXPECT_EQ(Title->text(), "Defrag Disk");  // set when shown
    Window.show();
    EXPECT_EQ(Title->text(), QString::fromUtf8(Case.Text)) << Case.Count;
    EXPECT_EQ(Title->palette().color(QPalette::WindowText), Case.Color) << Case.Count;
  }
}

// Everything here but the screenshot is checked before show(), so these texts and the list are
// filled in by the constructor.
TEST(Tfrm_AnalyzeResults, ShowsTheDriveCountsAndTheFragmentedFiles) {
  Tfrm_AnalyzeResults Window(SampleAnalysis(1234));
  EXPECT_EQ(Window.windowTitle(), "Analyze Results");
  EXPECT_EQ(TextOf(&Window, "lblAnalyzeResults"), "Analyze Results");
  EXPECT_EQ(TextOf(&Window, "lblValueDrive"), "System (C:)");
  EXPECT_EQ(TextOf(&Window, "lblValueFiles"), "81234");
  EXPECT_EQ(TextOf(&Window, "lblValueDirs"), "9012");
  EXPECT_EQ(TextOf(&Window, "lblValueFrag"), "1234");
  EXPECT_EQ(TextOf(&Window, "lblFilesList"), "Files Fragmented:");
  auto* List = Window.findChild<QPlainTextEdit*>("mmoList");
  ASSERT_NE(List, nullptr);
  // Read-only with no wrapping keeps one path per line, so the plain text equals the paths joined
  // by newlines.
  EXPECT_TRUE(List->isReadOnly());
  EXPECT_EQ(List->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(List->toPlainText(), "C:\\Photos\\a.jpg\nC:\\Photos\\b.jpg\nC:\\Windows\\system32\\big.dll");
  Window.show();
  SaveScreenshot(&Window, "analyze-results");
}

// NotNtfs picks the list that becomes Paths: false takes FragmentedRecordPaths and true takes
// FragmentedPaths.
TEST(ReadAnalyzeResults, ListIsTheMftScannersOnNtfsAndTheWalksOtherwise) {
  TAnalyzer Engine;
  Engine.FileCount = 40;
  Engine.FolderCount = 6;
  Engine.FragmentedCount = 2;
  Engine.FragmentedPaths = std::make_unique<TSortedStringList>();
  // z is added before a, so the a-then-z expectation shows the sorted list's order comes through.
  Engine.FragmentedPaths->Add("F:\\walk\\z.bin");
  Engine.FragmentedPaths->Add("F:\\walk\\a.bin");
  Engine.FragmentedRecordPaths = std::make_unique<TSortedStringList>();
  Engine.FragmentedRecordPaths->Add("F:\\mft\\m.bin");
  TVolume Drive;
  Drive.NotNtfs = false;
  // The last argument passes through unchanged as FragmentedText.
  TAnalyzeResults Ntfs = ReadAnalyzeResults(Engine, Drive, "Data (F:)", "2");
  EXPECT_EQ(Ntfs.Paths, QStringList({"F:\\mft\\m.bin"}));
  EXPECT_EQ(Ntfs.Drive, "Data (F:)");
  EXPECT_EQ(Ntfs.FileCount, 40);
  EXPECT_EQ(Ntfs.FolderCount, 6);
  EXPECT_EQ(Ntfs.FragmentedCount, 2);
  EXPECT_EQ(Ntfs.FragmentedText, "2");
  Drive.NotNtfs = true;
  EXPECT_EQ(ReadAnalyzeResults(Engine, Drive, "Data (F:)", "2").Paths,
            QStringList({"F:\\walk\\a.bin", "F:\\walk\\z.bin"}));
  // After the lists were dropped there is nothing to list.
  Engine.FragmentedPaths.reset();
  // The drive is still non-NTFS here, so this checks the null walk list; the record list still
  // holds an entry and must not be used instead.
  EXPECT_TRUE(ReadAnalyzeResults(Engine, Drive, "Data (F:)", "2").Paths.isEmpty());
}

// Kinds 1 to 4 each have their own caption, while 0 and 7 fall back to the kind-1 caption; the
// window title and lblResults must agree.
TEST(Tfrm_DefragResults, CaptionByJobKind) {
  struct TCase {
    std::uint8_t Kind;
    const char* Title;
  } Cases[] = {{1, "Defragmentation Results"}, {2, "Fast Defragmentation Results"},
               {3, "Optimization Results"},    {4, "Fast Optimization Results"},
               {0, "Defragmentation Results"}, {7, "Defragmentation Results"}};
  for (const TCase& Case : Cases) {
    Tfrm_DefragResults Window(SampleDefrag(Case.Kind));
    // The cast makes the uint8 print as a number, not a character.
    EXPECT_EQ(Window.windowTitle(), Case.Title) << int(Case.Kind);
    EXPECT_EQ(TextOf(&Window, "lblResults"), Case.Title) << int(Case.Kind);
  }
}

TEST(Tfrm_DefragResults, ShowsCountsAndBothMapsStretched) {
  Tfrm_DefragResults Window(SampleDefrag(4));
  EXPECT_EQ(TextOf(&Window, "lblTitle"), "More Information");
  EXPECT_EQ(TextOf(&Window, "lblValueDrive"), "Data (D:)");
  EXPECT_EQ(TextOf(&Window, "lblValueFiles"), "5120");
  EXPECT_EQ(TextOf(&Window, "lblValueDirs"), "310");
  EXPECT_EQ(TextOf(&Window, "lblBefore"), "Drive Before");
  EXPECT_EQ(TextOf(&Window, "lblAfter"), "Drive After");
  EXPECT_EQ(TextOf(&Window, "lblValueFragBefore"), "812");
  EXPECT_EQ(TextOf(&Window, "lblValueFragAfter"), "3");
  struct TCase {
    const char* Name;
    QColor Left, Right;
  } Maps[] = {{"imgDiskBefore", Qt::red, Qt::white}, {"imgDiskAfter", QColor(0, 0xA0, 0), Qt::blue}};
  for (const TCase& Map : Maps) {
    auto* Image = Window.findChild<QLabel*>(Map.Name);
    ASSERT_NE(Image, nullptr);
    const QImage Shown = Image->pixmap().toImage();
    // The 737 x 129 map fills the inside of the 369 x 111 panel.
    ASSERT_EQ(Shown.size(), QSize(367, 109)) << Map.Name;
    // x 5 and x 360 lie well inside each half, away from the seam near 183 (368*367/737), so
    // blending at the seam can't change the sampled colour.
    EXPECT_EQ(Shown.pixelColor(5, 50), Map.Left) << Map.Name;
    EXPECT_EQ(Shown.pixelColor(360, 50), Map.Right) << Map.Name;
  }
}

// The before map marks a cell every 7 and the after map every 997, so the picture shows the before
// map far busier than the after map.
TEST(Tfrm_DefragResults, Screenshot) {
  TDefragResults Results = SampleDefrag(1);
  Results.BeforeMap = BlocksMap(0, 7);
  Results.AfterMap = BlocksMap(0, 997);
  Tfrm_DefragResults Window(Results);
  Window.show();
  SaveScreenshot(&Window, "defrag-results");
}

// A null QImage must leave the label with no pixmap at all rather than a scaled empty image.
TEST(Tfrm_DefragResults, NoBeforeMapLeavesThePanelEmpty) {
  TDefragResults Results = SampleDefrag(1);
  Results.BeforeMap = QImage();
  Tfrm_DefragResults Window(Results);
  auto* Image = Window.findChild<QLabel*>("imgDiskBefore");
  ASSERT_NE(Image, nullptr);
  EXPECT_TRUE(Image->pixmap().isNull());
}

// The setting turns off only when the box is ticked and OK is pressed. Escape keeps it true even
// when the box is ticked, and OK without a tick also keeps it. Each window writes only its own
// setting, and the other stays true.
TEST_F(TResultsWindows, OkStoresTheTickedBoxAndEscapeDoesNot) {
  struct TCase {
    bool Defrag;
    bool Tick;
    bool PressOk;
    bool StoredAfter;
  } Cases[] = {
      {false, true, true, false}, {false, true, false, true}, {false, false, true, true},
      {true, true, true, false},  {true, true, false, true},  {true, false, true, true},
  };
  for (const TCase& Case : Cases) {
    // Deleting config.ini starts each case from the defaults, so a false stored by an earlier case
    // can't leak into this one.
    std::filesystem::remove(AppDir.File("config.ini"));
    auto Act = [&](QWidget* Modal) {
      auto* Box = Modal->findChild<QCheckBox*>("chkNotShow");
      // With no box, the lambda records the failure and closes the dialog so the modal loop still
      // ends instead of hanging.
      if (Box == nullptr) {
        ADD_FAILURE() << "no chkNotShow";
        Modal->close();
        return;
      }
      Box->setChecked(Case.Tick);
      if (Case.PressOk) {
        Modal->findChild<QPushButton*>("btnOK")->click();
      } else {
        // Escape reaches the window from whichever control has the focus.
        QWidget* Focus = Modal->focusWidget() != nullptr ? Modal->focusWidget() : Modal;
        QTest::keyClick(Focus, Qt::Key_Escape);
      }
    };
    TModalDriver Driver(Act);
    int Result;
    if (Case.Defrag) {
      Tfrm_DefragResults* Slot = nullptr;
      Result = ShowModalForm(Slot, SampleDefrag(1));
    } else {
      Tfrm_AnalyzeResults* Slot = nullptr;
      Result = ShowModalForm(Slot, SampleAnalysis(10));
    }
    EXPECT_TRUE(Driver.Ran());
    // OK must give Accepted and Escape must give Rejected.
    EXPECT_EQ(Result, Case.PressOk ? QDialog::Accepted : QDialog::Rejected);
    TOptionsInterface Settings;
    // A TOptionsInterface built after the dialog closed reads back what was stored in the test's
    // folder.
    EXPECT_EQ(Settings.GetShowDefragResults(), Case.Defrag ? Case.StoredAfter : true)
        << Case.Defrag << Case.Tick << Case.PressOk;
    EXPECT_EQ(Settings.GetShowAnalyzeResults(), Case.Defrag ? true : Case.StoredAfter)
        << Case.Defrag << Case.Tick << Case.PressOk;
  }
}

TEST(Tfrm_Recommendations, FourBlocksAndOkOrEscapeClose) {
  Tfrm_Recommendations Window;
  EXPECT_EQ(Window.windowTitle(), "Recommendations");
  EXPECT_EQ(TextOf(&Window, "lblCaption"), "Recommendations for");
  EXPECT_EQ(TextOf(&Window, "lblTitle"), "Defrag and Optimize");
  struct TCase {
    const char* Stem;
    const char* Job;
    const char* Suggestion;
    const char* Warning;
  } Blocks[] = {{"Defrag", "Defrag", "Suggestion: Each week", nullptr},
                {"FastDefrag", "Fast Defrag", "Suggestion: Each three days", "May not defrag some files"},
                {"Optimize", "Optimize", "Suggestion: Each month", "May need a long time"},
                {"FastOptimize", "Fast Optimize", "Suggestion: Each two weeks", "May not defrag some files"}};
  // Each block's object names come from its stem: lbl<Stem>, lbl<Stem>Suggestion, lbl<Stem>Warning
  // and img<Stem>Warning. toLatin1 is used because TextOf takes a char pointer.
  for (const TCase& Block : Blocks) {
    const QString Stem = Block.Stem;
    EXPECT_EQ(TextOf(&Window, ("lbl" + Stem).toLatin1()), Block.Job);
    EXPECT_TRUE(Window.findChild<QLabel*>("lbl" + Stem)->font().bold());
    EXPECT_EQ(TextOf(&Window, ("lbl" + Stem + "Suggestion").toLatin1()), Block.Suggestion);
    auto* Warning = Window.findChild<QLabel*>("lbl" + Stem + "Warning");
    // Plain Defrag has no warning, so both its warning label and its image must be absent; the
    // other three must have both.
    EXPECT_EQ(Warning != nullptr, Block.Warning != nullptr) << Block.Stem;
    EXPECT_EQ(Window.findChild<QLabel*>("img" + Stem + "Warning") != nullptr, Block.Warning != nullptr);
    if (Warning != nullptr) {
      EXPECT_EQ(Warning->text(), Block.Warning);
      EXPECT_EQ(Warning->palette().color(QPalette::WindowText), QColor(0x74, 0x74, 0x74));
    }
  }
  // Left column: Defrag over Fast Defrag; right column: Optimize over Fast Optimize.
  Window.show();
  // Positions are read after show(), when the layout has placed the labels.
  auto Where = [&](const char* Name) { return Window.findChild<QLabel*>(Name)->geometry().topLeft(); };
  EXPECT_LT(Where("lblDefrag").y(), Where("lblFastDefrag").y());
  EXPECT_LT(Where("lblDefrag").x(), Where("lblOptimize").x());
  // Equal y puts Defrag and Optimize on the same row.
  EXPECT_EQ(Where("lblDefrag").y(), Where("lblOptimize").y());
  EXPECT_LT(Where("lblOptimize").y(), Where("lblFastOptimize").y());
  SaveScreenshot(&Window, "recommendations");
  Window.hide();

  // Both ways of closing are tried; here Escape goes to the dialog itself, not to a focused
  // control.
  for (bool PressOk : {true, false}) {
    TModalDriver Driver([&](QWidget* Modal) {
      if (PressOk)
        Modal->findChild<QPushButton*>("btnOK")->click();
      else
        QTest::keyClick(Modal, Qt::Key_Escape);
    });
    Tfrm_Recommendations* Slot = nullptr;
    EXPECT_EQ(ShowModalForm(Slot), PressOk ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_TRUE(Driver.Ran());
  }
}
