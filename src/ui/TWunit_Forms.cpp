/*
 * Helpers for top-level windows: centring on the current or primary screen, clipping to a rounded
 * mask, and handing a mouse drag to the window manager.
 */
#include "ui/TWunit_Forms.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>

void CenterOnScreen(QWidget* Window) {
  QScreen* Screen = Window->screen() != nullptr ? Window->screen() : QGuiApplication::primaryScreen();
  if (Screen == nullptr) return;
  QRect Frame = Window->frameGeometry();
  Frame.moveCenter(Screen->availableGeometry().center());
  Window->move(Frame.topLeft());
}

void SetRoundedWindowRegion(QWidget* Window, int Diameter) {
  QPainterPath Path;
  const qreal Radius = Diameter / 2.0;
  Path.addRoundedRect(QRectF(0, 0, Window->width(), Window->height()), Radius, Radius);
  // The mask is a polygon from the window's present size, so after a resize it must be set again.
  Window->setMask(QRegion(Path.toFillPolygon().toPolygon()));
  Window->update();
}

bool BeginWindowDrag(QWidget* Window, Qt::MouseButtons Buttons) {
  if (!Buttons.testFlag(Qt::LeftButton)) return false;
  QWindow* Handle = Window->window()->windowHandle();
  // No native window exists before the window is shown, and startSystemMove fails where the
  // platform offers no system move; both give false.
  return Handle != nullptr && Handle->startSystemMove();
}
