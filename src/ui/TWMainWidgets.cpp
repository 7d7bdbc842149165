/*
 * Two main-window widgets: a label that looks and acts like a link, and a view that paints a
 * TMapImage raster, rebuilding a QImage from its pixels on every paint so that raster changes show
 * at the next repaint.
 */
#include "ui/TWMainWidgets.h"

#include <QMouseEvent>
#include <QPainter>

#include "map/TMapImage.h"

TWLinkLabel::TWLinkLabel(QWidget* Parent) : QLabel(Parent) {
  setCursor(Qt::PointingHandCursor);
  QFont Underlined = font();
  Underlined.setUnderline(true);
  setFont(Underlined);
}

void TWLinkLabel::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() == Qt::LeftButton) emit Clicked();
  QLabel::mousePressEvent(Event);
}

// Image is not owned and must outlive the view; the size is taken once here, so a later change of
// the raster's size is not followed.
TWMapView::TWMapView(const TMapImage* Image, QWidget* Parent) : QWidget(Parent), Image(Image) {
  setFixedSize(Image->Width(), Image->Height());
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage TWMapView::ToImage(const TMapImage& Image) {
  QImage Out(Image.Width(), Image.Height(), QImage::Format_RGB32);
  const auto& Pixels = Image.Pixels();
  for (int Y = 0; Y < Image.Height(); ++Y) {
    auto* Line = reinterpret_cast<QRgb*>(Out.scanLine(Y));
    for (int X = 0; X < Image.Width(); ++X) {
      // The index is row-major and computed in size_t so the product stays out of int: width 640,
      // Y 2, X 5 gives 1285.
      const TColor C = Pixels[static_cast<std::size_t>(Y) * static_cast<std::size_t>(Image.Width()) +
                              static_cast<std::size_t>(X)];
      Line[X] = qRgb(RedOf(C), GreenOf(C), BlueOf(C));
    }
  }
  return Out;
}

void TWMapView::paintEvent(QPaintEvent*) {
  QPainter Canvas(this);
  // Blocks stay sharp on scaled screens.
  Canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
  Canvas.drawImage(rect(), ToImage(*Image));
}
