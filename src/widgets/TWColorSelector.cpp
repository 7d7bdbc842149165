/*
 * Drop-down colour button that works in 0x00BBGGRR values. The constructor builds a popup frame
 * with an Automatic button, an eight-column grid of the 40 Palette swatches and a More Colors
 * button, and a click on the button itself shows the popup below it. Every choice hides the popup
 * and goes through SetSelectedColor, which masks the value to 24 bits, emits ColorChanged only on
 * a real change and redraws the face through UpdateFace. An empty selection is drawn as an
 * unfilled swatch.
 */
#include "widgets/TWColorSelector.h"

#include <QColorDialog>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int SwatchSize = 14;

QPixmap SwatchPixmap(const QColor& Fill, int Width, int Height) {
  QPixmap Picture(Width, Height);
  Picture.fill(Qt::transparent);
  QPainter Painter(&Picture);
  Painter.setPen(QColor(128, 128, 128));
  // An invalid colour, used for no selection, draws only the grey outline.
  Painter.setBrush(Fill.isValid() ? QBrush(Fill) : QBrush(Qt::NoBrush));
  // Width - 1 and Height - 1 keep the outline inside the pixmap: 0..13 for a 14-pixel swatch.
  Painter.drawRect(0, 0, Width - 1, Height - 1);
  return Picture;
}

}  // namespace

// Red sits in the low byte: 0x0000FF gives red 255, 0xFF0000 gives blue 255, and the top byte is
// ignored.
QColor ColorFromWindows(std::uint32_t Value) {
  return QColor(static_cast<int>(Value & 0xFF), static_cast<int>((Value >> 8) & 0xFF),
                static_cast<int>((Value >> 16) & 0xFF));
}

// Inverse of ColorFromWindows; alpha is dropped, so the result never exceeds 0xFFFFFF.
std::uint32_t WindowsFromColor(const QColor& Color) {
  return static_cast<std::uint32_t>(Color.red()) | static_cast<std::uint32_t>(Color.green()) << 8 |
         static_cast<std::uint32_t>(Color.blue()) << 16;
}

const std::array<std::uint32_t, 40> TWColorSelector::Palette = {
    0x000000, 0x003399, 0x003333, 0x003300, 0x663300, 0x800000, 0x353333, 0x333333,  //
    0x000080, 0x0066FF, 0x008080, 0x008000, 0x808000, 0xFF0000, 0x996666, 0x808080,  //
    0x0000FF, 0x0099FF, 0x00CC99, 0x669933, 0xCCCC33, 0xFF6633, 0x800080, 0x999999,  //
    0xFF00FF, 0x00CCFF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFFCC00, 0x663399, 0xC0C0C0,  //
    0xCC99FF, 0x99CCFF, 0x99FFFF, 0xCCFFCC, 0xFFFFCC, 0xFFCC99, 0xFF99CC, 0xFFFFFF,
};

TWColorSelector::TWColorSelector(std::uint32_t AutomaticColor, QWidget* Parent)
    : QToolButton(Parent), Automatic(AutomaticColor) {
  // No menu is set; the popup frame is opened from the clicked connection below.
  setPopupMode(QToolButton::DelayedPopup);
  setArrowType(Qt::NoArrow);
  // 36 pixels wide: a 26-pixel swatch plus the arrow that UpdateFace draws at x 29 to 35.
  setIconSize(QSize(36, SwatchSize));

  // As a Qt::Popup, the frame closes on a click outside it; the button owns it.
  Popup = new QFrame(this, Qt::Popup);
  Popup->setObjectName("pnlDropDown");
  Popup->setFrameShape(QFrame::StyledPanel);
  auto* Layout = new QVBoxLayout(Popup);
  Layout->setContentsMargins(4, 4, 4, 4);
  Layout->setSpacing(4);
  auto* AutomaticButton = new QPushButton("Automatic", Popup);
  AutomaticButton->setObjectName("btnAutomatic");
  // Shows the Automatic colour, fixed at construction.
  AutomaticButton->setIcon(SwatchPixmap(ColorFromWindows(Automatic), SwatchSize, SwatchSize));
  Layout->addWidget(AutomaticButton);
  auto* Grid = new QGridLayout;
  Grid->setSpacing(2);
  for (std::size_t K = 0; K < Palette.size(); ++K) {
    auto* Cell = new QToolButton(Popup);
    Cell->setObjectName(QStringLiteral("btnColor%1").arg(K));
    Cell->setAutoRaise(true);
    Cell->setIconSize(QSize(SwatchSize, SwatchSize));
    Cell->setIcon(SwatchPixmap(ColorFromWindows(Palette[K]), SwatchSize, SwatchSize));
    Cell->setProperty("WindowsColor", static_cast<uint>(Palette[K]));
    // K / 8 and K % 8 fill the grid row by row: K = 13 goes to row 1, column 5.
    Grid->addWidget(Cell, static_cast<int>(K / 8), static_cast<int>(K % 8));
    const std::uint32_t Value = Palette[K];
    // Value is captured by copy, so each cell selects its own colour.
    connect(Cell, &QToolButton::clicked, this, [this, Value] { Choose(Value); });
  }
  Layout->addLayout(Grid);
  auto* More = new QPushButton("More Colors...", Popup);
  More->setObjectName("btnMoreColors");
  Layout->addWidget(More);
  // Automatic selects the stored colour value, not an empty selection.
  connect(AutomaticButton, &QPushButton::clicked, this, [this] { Choose(Automatic); });
  connect(More, &QPushButton::clicked, this, [this] { MoreColors(); });
  // Only a click on the button itself opens the popup.
  connect(this, &QToolButton::clicked, this, [this] { ShowDropDown(); });
  UpdateFace();
}

void TWColorSelector::SetSelectedColor(std::optional<std::uint32_t> Value) {
  // Masking the top byte stores 0x12FFFFFF as 0xFFFFFF, so the two compare equal.
  if (Value) *Value &= 0xFFFFFF;
  // Two empty optionals compare equal, so clearing twice emits only once.
  if (Selected == Value) return;
  Selected = Value;
  UpdateFace();
  emit ColorChanged();
}

void TWColorSelector::changeEvent(QEvent* Event) {
  QToolButton::changeEvent(Event);
  // Redraws so the arrow takes the disabled text colour.
  if (Event->type() == QEvent::EnabledChange) UpdateFace();
}

void TWColorSelector::ShowDropDown() {
  Popup->adjustSize();
  // Places the popup right under the button, in screen coordinates.
  Popup->move(mapToGlobal(QPoint(0, height())));
  Popup->show();
}

void TWColorSelector::Choose(std::optional<std::uint32_t> Value) {
  Popup->hide();
  SetSelectedColor(Value);
}

void TWColorSelector::MoreColors() {
  Popup->hide();
  // The dialog starts from the selection, or from the Automatic colour when there is none.
  QColorDialog Dialog(Selected ? ColorFromWindows(*Selected) : ColorFromWindows(Automatic), window());
  Dialog.setObjectName("dlgMoreColors");
  Dialog.setOption(QColorDialog::DontUseNativeDialog);
  // Cancelling leaves the selection unchanged.
  if (Dialog.exec() == QDialog::Accepted) SetSelectedColor(WindowsFromColor(Dialog.selectedColor()));
}

void TWColorSelector::UpdateFace() {
  // The swatch and a drop-down arrow beside it.
  QPixmap Face(iconSize());
  Face.fill(Qt::transparent);
  QPainter Painter(&Face);
  // A 26x14 swatch, drawn as an empty outline when nothing is selected.
  Painter.drawPixmap(0, 0, SwatchPixmap(Selected ? ColorFromWindows(*Selected) : QColor(), 26, SwatchSize));
  Painter.setRenderHint(QPainter::Antialiasing);
  Painter.setPen(Qt::NoPen);
  Painter.setBrush(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  // A downward triangle 6 wide and 4 high, to the right of the swatch within the 36-pixel icon.
  const QPointF Arrow[] = {{29, 5}, {35, 5}, {32, 9}};
  Painter.drawPolygon(Arrow, 3);
  // Painting ends before setIcon takes the pixmap.
  Painter.end();
  setIcon(Face);
}
