#pragma once
// Window helpers shared by the dialogs: modal runs, rounded windows and
// dragging a window that has no caption bar.

#include <QDialog>
#include <memory>
#include <utility>

class QWidget;

// Places Window in the centre of the screen it is on (the primary screen when
// it is not shown yet).
void CenterOnScreen(QWidget* Window);

// Creates a dialog of class TForm without a parent window, keeps it in Slot
// while it runs modally in the centre of the screen, then frees it and clears
// Slot, also when an error ends the modal run. Returns the dialog's result.
template <class TForm, class... TArgs>
int ShowModalForm(TForm*& Slot, TArgs&&... Args) {
  struct TClearSlot {
    TForm*& Ref;
    ~TClearSlot() { Ref = nullptr; }
  };
  auto Form = std::make_unique<TForm>(std::forward<TArgs>(Args)...);
  TClearSlot Clear{Slot};
  Slot = Form.get();
  Form->setWindowModality(Qt::ApplicationModal);
  CenterOnScreen(Form.get());
  return Form->exec();
}

// Clips Window to a rounded rectangle over its whole size with corner
// ellipses of Diameter, and repaints it.
void SetRoundedWindowRegion(QWidget* Window, int Diameter);

// Starts a window-manager move of Window's top-level window when the left
// button is among Buttons, so that a window without a caption can be dragged.
// Returns whether a move was started.
bool BeginWindowDrag(QWidget* Window, Qt::MouseButtons Buttons);
