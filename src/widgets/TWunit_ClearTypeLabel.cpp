/*
 * A QLabel that, before its first paint, drops the no-antialias bits from its own font and adds
 * PreferAntialias, then paints as a plain label.
 */
#include "widgets/TWunit_ClearTypeLabel.h"

#include <QFont>

TWClearTypeLabel::TWClearTypeLabel(QWidget* Parent) : QLabel(Parent) {}

TWClearTypeLabel::TWClearTypeLabel(const QString& Text, QWidget* Parent) : QLabel(Text, Parent) {}

void TWClearTypeLabel::paintEvent(QPaintEvent* Event) {
  if (!FontPrepared) {
    QFont Smooth = font();
    // Antialiased, and sub-pixel antialiased where the screen allows it.
    Smooth.setStyleStrategy(
        QFont::StyleStrategy((Smooth.styleStrategy() & ~(QFont::NoAntialias | QFont::NoSubpixelAntialias)) |
                             QFont::PreferAntialias));
    setFont(Smooth);
    // FontPrepared is public: clearing it makes the next paint reapply the strategy to whatever
    // font is set by then.
    FontPrepared = true;
  }
  QLabel::paintEvent(Event);
}
