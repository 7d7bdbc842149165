#include "ui/TWunit_Controls.h"

#include <QPalette>

#include "map/TMapImage.h"

// The pictures live in this static library; registering them by hand keeps
// the linker from dropping them. (Outside a namespace: the macro declares the
// registering function where it stands.)
static void RegisterPictures() {
  Q_INIT_RESOURCE(resources);
}

QPixmap Picture(const QString& Name) {
  static const bool Registered = (RegisterPictures(), true);
  (void)Registered;
  return QPixmap(":/resources/" + Name);
}

void SetBold(QWidget* Control) {
  QFont Bold = Control->font();
  Bold.setBold(true);
  Control->setFont(Bold);
}

void SetTextColor(QWidget* Control, const QColor& Color) {
  QPalette Colors = Control->palette();
  Colors.setColor(QPalette::WindowText, Color);
  Colors.setColor(QPalette::Text, Color);
  Control->setPalette(Colors);
}

QImage MapPicture(const TMapImage& Map) {
  QImage Picture(Map.Width(), Map.Height(), QImage::Format_RGB32);
  for (int Y = 0; Y < Map.Height(); ++Y) {
    auto* Line = reinterpret_cast<QRgb*>(Picture.scanLine(Y));
    for (int X = 0; X < Map.Width(); ++X) {
      const TColor C = Map.Pixel(X, Y);
      Line[X] = qRgb(RedOf(C), GreenOf(C), BlueOf(C));
    }
  }
  return Picture;
}
