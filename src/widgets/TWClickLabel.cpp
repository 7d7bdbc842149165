/*
 * Underlines the label's font, sets a hand cursor and the link colour, and emits Click on a
 * left-button release inside the label while it is enabled.
 */
#include "widgets/TWClickLabel.h"

#include <QMouseEvent>

TWClickLabel::TWClickLabel(const QString& Caption, QWidget* Parent) : QLabel(Caption, Parent) {
  QFont Underlined = font();
  Underlined.setUnderline(true);
  setFont(Underlined);
  setCursor(Qt::PointingHandCursor);
  setForegroundRole(QPalette::Link);
}

void TWClickLabel::mouseReleaseEvent(QMouseEvent* Event) {
  QLabel::mouseReleaseEvent(Event);
  if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) && isEnabled())
    emit Click();
}
