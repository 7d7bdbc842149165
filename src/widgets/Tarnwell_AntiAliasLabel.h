#pragma once
// A label that smooths its text by supersampling: the text is drawn without
// antialiasing at two or four times the size over a copy of what lies below,
// averaged down block by block, and blended with the background by Opacity.
// The off-screen pictures are tiles of at most 256 x 256 pixels, whatever the
// label's size.

#include <QImage>
#include <QLabel>
#include <QSize>

enum class TLabelQuality { plqNormal, plqResampling2x, plqResampling4x };

// 1, 2 or 4.
int ScaleOf(TLabelQuality Quality);

// Averages each Scale x Scale block of Big into one pixel, each of the blue,
// green and red bytes on its own (sum of the block shifted right by 1, 2 or 4
// bits); the fourth byte is not used. Big is 32-bit; its size is a multiple
// of Scale. With Scale 1 the picture is returned as it is.
QImage ScaleDownBlocks(const QImage& Big, int Scale);

// Blends Result toward Background by 256 - Opacity 256ths, each colour byte
// on its own, rounding toward zero. Both pictures are 32-bit and of one size.
void BlendWithBackground(QImage& Result, const QImage& Background, int Opacity);

class TWAntiAliasingLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TWAntiAliasingLabel(QWidget* Parent = nullptr);
  explicit TWAntiAliasingLabel(const QString& Text, QWidget* Parent = nullptr);

  TLabelQuality Quality() const { return FQuality; }
  void SetQuality(TLabelQuality Value);
  int Opacity() const { return FOpacity; }
  // Clamped to 0 .. 256: 256 opaque, 0 invisible.
  void SetOpacity(int Value);

  // The size the text needs at the chosen quality, for auto-size and layouts.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  QString DrawnText(bool Measuring) const;
  int TextFlags() const;
  QSize MeasureText() const;
  // Draws the text once in Color, shifted by Offset; false when the
  // supersampled way failed and nothing was drawn.
  bool DrawSupersampled(QPainter& Canvas, const QRect& Clip, const QColor& Color, QPoint Offset);
  void DrawTextOnce(QPainter& Canvas, const QRect& Clip, const QColor& Color, QPoint Offset);

  TLabelQuality FQuality = TLabelQuality::plqResampling2x;
  int FOpacity = 256;
};
