/*
 * A check box whose label is rendered from HTML through its own QTextDocument. The markup's plain
 * text becomes the QCheckBox text, but the style draws only the indicator and paintEvent draws the
 * document beside it. Relayout rebuilds the document with the widget's font and runs again on
 * every font change; sizeHint is built from the document's natural size.
 */
#include "widgets/TWHtmlCheckBox.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextDocumentFragment>
#include <cmath>

TWHtmlCheckBox::TWHtmlCheckBox(const QString& Html, QWidget* Parent) : QCheckBox(Parent), Markup(Html) {
  // "<b>Fast</b> mode" is stored as "Fast mode"; paintEvent clears this text before the style
  // draws.
  setText(QTextDocumentFragment::fromHtml(Html).toPlainText());
  Document.setDocumentMargin(0);
  Relayout();
}

void TWHtmlCheckBox::Relayout() const {
  Document.setDefaultFont(font());
  Document.setHtml(Markup);
  // -1 turns wrapping off, so size() is the natural single-line width.
  Document.setTextWidth(-1);
}

void TWHtmlCheckBox::changeEvent(QEvent* Event) {
  if (Event->type() == QEvent::FontChange) Relayout();
  QCheckBox::changeEvent(Event);
}

QSize TWHtmlCheckBox::sizeHint() const {
  const int Indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
  const int Spacing = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
  const QSizeF Text = Document.size();
  const int Height = std::max(style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this),
                              static_cast<int>(std::ceil(Text.height())));
  // Adds 4 pixels of width and 2 of height: indicator 13, spacing 4 and text 80.3 wide give 13 + 4
  // + 81 + 4 = 102.
  return {Indicator + Spacing + static_cast<int>(std::ceil(Text.width())) + 4, Height + 2};
}

QSize TWHtmlCheckBox::minimumSizeHint() const {
  return sizeHint();
}

bool TWHtmlCheckBox::hitButton(const QPoint& Pos) const {
  // Any point in the widget counts as a hit, including the drawn HTML.
  return rect().contains(Pos);
}

void TWHtmlCheckBox::paintEvent(QPaintEvent*) {
  QStylePainter Painter(this);
  QStyleOptionButton Option;
  initStyleOption(&Option);
  // Cleared so that the style draws only the indicator, not the plain text under the HTML.
  Option.text.clear();
  Painter.drawControl(QStyle::CE_CheckBox, Option);
  const int Left = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
                   style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
  QAbstractTextDocumentLayout::PaintContext Context;
  Context.palette = palette();
  // The document's text follows WindowText and is dimmed when the box is disabled.
  Context.palette.setColor(
      QPalette::Text,
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  // The text starts after the indicator and spacing and is centred vertically.
  Painter.translate(Left, (height() - Document.size().height()) / 2.0);
  Document.documentLayout()->draw(&Painter, Context);
}
