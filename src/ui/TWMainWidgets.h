#pragma once
// Two small widgets of the main window: a text link that reports clicks, and
// the drive map, which shows the painter's raster pixel for pixel.

#include <QLabel>
#include <QWidget>

class TMapImage;

class TWLinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TWLinkLabel(QWidget* Parent = nullptr);

 signals:
  void Clicked();

 protected:
  void mousePressEvent(QMouseEvent* Event) override;
};

class TWMapView : public QWidget {
  Q_OBJECT
 public:
  TWMapView(const TMapImage* Image, QWidget* Parent = nullptr);
  // The raster as a picture (Windows colour values turned into RGB).
  static QImage ToImage(const TMapImage& Image);

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  const TMapImage* Image;
};
