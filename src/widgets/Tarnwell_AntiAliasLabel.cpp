#include "widgets/Tarnwell_AntiAliasLabel.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The off-screen pictures never exceed this many pixels a side.
constexpr int MaxTilePixels = 256;

int ShiftOf(int Scale) {
  return Scale == 4 ? 4 : Scale == 2 ? 2 : 0;
}

// The label's font at Scale x Ratio times its pixel size. When supersampled
// it is drawn without smoothing: the block average does the smoothing, so
// output levels are exact fractions; and unhinted, so that glyph advances
// scale with the size. At the normal scale it keeps its own smoothing.
QFont ScaledFont(const QFont& Font, int Scale, int Ratio) {
  QFont Big = Font;
  Big.setPixelSize(QFontInfo(Font).pixelSize() * Scale * Ratio);
  if (Scale > 1) {
    Big.setHintingPreference(QFont::PreferNoHinting);
    Big.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
  }
  return Big;
}

// What the canvas holds under DeviceRect (device pixels), as 32-bit pixels.
bool ReadCanvas(QPaintDevice* Device, const QRect& DeviceRect, QImage& Out) {
  if (Device == nullptr) return false;
  switch (Device->devType()) {
    case QInternal::Image:
      Out = static_cast<const QImage*>(Device)->copy(DeviceRect);
      break;
    case QInternal::Pixmap:
      Out = static_cast<const QPixmap*>(Device)->copy(DeviceRect).toImage();
      break;
    default:
      return false;
  }
  if (Out.isNull()) return false;
  Out = Out.convertToFormat(QImage::Format_RGB32);
  Out.setDevicePixelRatio(1);
  return Out.size() == DeviceRect.size();
}

// Every pixel of Small repeated as a Scale x Scale block.
QImage ScaleUpBlocks(const QImage& Small, int Scale) {
  QImage Big(Small.width() * Scale, Small.height() * Scale, QImage::Format_RGB32);
  for (int Y = 0; Y < Big.height(); ++Y) {
    const auto* Src = reinterpret_cast<const std::uint32_t*>(Small.constScanLine(Y / Scale));
    auto* Dst = reinterpret_cast<std::uint32_t*>(Big.scanLine(Y));
    for (int X = 0; X < Big.width(); ++X) Dst[X] = Src[X / Scale];
  }
  return Big;
}

}  // namespace

int ScaleOf(TLabelQuality Quality) {
  switch (Quality) {
    case TLabelQuality::plqResampling2x:
      return 2;
    case TLabelQuality::plqResampling4x:
      return 4;
    case TLabelQuality::plqNormal:
      break;
  }
  return 1;
}

QImage ScaleDownBlocks(const QImage& Big, int Scale) {
  if (Scale <= 1) return Big;
  const int Shift = ShiftOf(Scale);
  const QImage Source = Big.convertToFormat(QImage::Format_RGB32);
  QImage Small(Source.width() / Scale, Source.height() / Scale, QImage::Format_RGB32);
  for (int Y = 0; Y < Small.height(); ++Y) {
    auto* Dst = reinterpret_cast<std::uint32_t*>(Small.scanLine(Y));
    for (int X = 0; X < Small.width(); ++X) {
      std::uint32_t Blue = 0, Green = 0, Red = 0;
      for (int BY = 0; BY < Scale; ++BY) {
        const auto* Src = reinterpret_cast<const std::uint32_t*>(Source.constScanLine(Y * Scale + BY));
        for (int BX = 0; BX < Scale; ++BX) {
          const std::uint32_t P = Src[X * Scale + BX];
          Blue += P & 0xFF;
          Green += (P >> 8) & 0xFF;
          Red += (P >> 16) & 0xFF;
        }
      }
      Dst[X] = 0xFF000000u | ((Red >> Shift) << 16) | ((Green >> Shift) << 8) | (Blue >> Shift);
    }
  }
  return Small;
}

void BlendWithBackground(QImage& Result, const QImage& Background, int Opacity) {
  const int K = 256 - std::clamp(Opacity, 0, 256);
  if (K == 0) return;
  auto Mix = [K](int Res, int Back) {
    const int Product = K * (Back - Res);
    // An arithmetic shift rounds down; +255 first makes negative products round toward zero.
    return Res + ((Product < 0 ? Product + 255 : Product) >> 8);
  };
  for (int Y = 0; Y < Result.height(); ++Y) {
    auto* Res = reinterpret_cast<std::uint32_t*>(Result.scanLine(Y));
    const auto* Back = reinterpret_cast<const std::uint32_t*>(Background.constScanLine(Y));
    for (int X = 0; X < Result.width(); ++X) {
      std::uint32_t Out = 0xFF000000u;
      for (int Shift : {0, 8, 16}) {
        const int Channel =
            Mix(static_cast<int>((Res[X] >> Shift) & 0xFF), static_cast<int>((Back[X] >> Shift) & 0xFF));
        Out |= static_cast<std::uint32_t>(Channel) << Shift;
      }
      Res[X] = Out;
    }
  }
}

TWAntiAliasingLabel::TWAntiAliasingLabel(QWidget* Parent) : QLabel(Parent) {}

TWAntiAliasingLabel::TWAntiAliasingLabel(const QString& Text, QWidget* Parent) : QLabel(Text, Parent) {}

void TWAntiAliasingLabel::SetQuality(TLabelQuality Value) {
  if (Value == FQuality) return;
  FQuality = Value;
  updateGeometry();
  update();
}

void TWAntiAliasingLabel::SetOpacity(int Value) {
  Value = std::clamp(Value, 0, 256);
  if (Value == FOpacity) return;
  FOpacity = Value;
  update();
}

QString TWAntiAliasingLabel::DrawnText(bool Measuring) const {
  QString Text = text();
  const bool ShowsAccelerators = buddy() != nullptr;
  // An empty label still measures one line.
  if (Measuring && (Text.isEmpty() || (ShowsAccelerators && Text == "&"))) Text += ' ';
  return Text;
}

int TWAntiAliasingLabel::TextFlags() const {
  int Flags = static_cast<int>(alignment());
  if (wordWrap()) Flags |= Qt::TextWordWrap;
  if (buddy() != nullptr) Flags |= Qt::TextShowMnemonic;
  return Flags;
}

QSize TWAntiAliasingLabel::MeasureText() const {
  // The extent of the text at the normal size, unhinted as the big text is
  // drawn, rounded up: what the big text measures divided by the scale, without
  // the few hundredths of a pixel that per-glyph rounding adds at each size.
  QFont Unhinted = font();
  if (FQuality != TLabelQuality::plqNormal) Unhinted.setHintingPreference(QFont::PreferNoHinting);
  const QFontMetricsF Metrics(Unhinted);
  const qreal Unbounded = 1 << 20;
  const qreal Width = wordWrap() && contentsRect().width() > 0 ? contentsRect().width() : Unbounded;
  const QRectF Extent = Metrics.boundingRect(QRectF(0, 0, Width, Unbounded), TextFlags(), DrawnText(true));
  return {static_cast<int>(std::ceil(Extent.width())), static_cast<int>(std::ceil(Extent.height()))};
}

QSize TWAntiAliasingLabel::sizeHint() const {
  const QMargins Margins = contentsMargins();
  return MeasureText() + QSize(Margins.left() + Margins.right() + 2 * margin(),
                               Margins.top() + Margins.bottom() + 2 * margin());
}

QSize TWAntiAliasingLabel::minimumSizeHint() const {
  return wordWrap() ? QLabel::minimumSizeHint() : sizeHint();
}

void TWAntiAliasingLabel::paintEvent(QPaintEvent* Event) {
  QPainter Canvas(this);
  const QRect Clip = Event->rect();
  if (isEnabled()) {
    DrawTextOnce(Canvas, Clip, palette().color(foregroundRole()), {0, 0});
  } else {
    // The embossed look of a disabled label: highlight below right, shadow in place.
    DrawTextOnce(Canvas, Clip, palette().color(QPalette::Light), {1, 1});
    DrawTextOnce(Canvas, Clip, palette().color(QPalette::Dark), {0, 0});
  }
}

void TWAntiAliasingLabel::DrawTextOnce(QPainter& Canvas, const QRect& Clip, const QColor& Color,
                                       QPoint Offset) {
  if (FOpacity == 0) return;
  if (FQuality != TLabelQuality::plqNormal || FOpacity != 256) {
    if (DrawSupersampled(Canvas, Clip, Color, Offset)) return;
  }
  Canvas.setFont(font());
  Canvas.setPen(Color);
  Canvas.drawText(contentsRect().translated(Offset), TextFlags(), text());
}

bool TWAntiAliasingLabel::DrawSupersampled(QPainter& Canvas, const QRect& Clip, const QColor& Color,
                                           QPoint Offset) {
  QPaintEngine* Engine = Canvas.paintEngine();
  if (Engine == nullptr) return false;
  QPaintDevice* Device = Engine->paintDevice();
  // Logical pixels map to whole device pixels only for a shift and a whole
  // scale; anything else is drawn directly.
  const QTransform ToDevice = Canvas.deviceTransform();
  if (ToDevice.type() > QTransform::TxScale || ToDevice.m11() != ToDevice.m22()) return false;
  const int Ratio = static_cast<int>(ToDevice.m11());
  if (Ratio < 1 || Ratio != ToDevice.m11()) return false;

  const int Scale = ScaleOf(FQuality);
  const int Factor = Scale * Ratio;
  const int Tile = MaxTilePixels / Factor;
  const QRect R = contentsRect().translated(Offset);
  const QRect Area = R.intersected(Clip);
  if (Area.isEmpty()) return true;
  const QFont BigFont = ScaledFont(font(), Scale, Ratio);
  const QString Text = text();
  const int Flags = TextFlags();

  for (int Y = Area.top(); Y <= Area.bottom(); Y += Tile) {
    for (int X = Area.left(); X <= Area.right(); X += Tile) {
      const QRect Piece(X, Y, std::min(Tile, Area.right() + 1 - X), std::min(Tile, Area.bottom() + 1 - Y));
      QImage Background;
      if (!ReadCanvas(Device, ToDevice.mapRect(Piece), Background)) return false;
      QImage Big = ScaleUpBlocks(Background, Scale);
      {
        QPainter Painter(&Big);
        Painter.setFont(BigFont);
        Painter.setPen(Color);
        Painter.setLayoutDirection(layoutDirection());
        const QRect BigR((R.left() - X) * Factor, (R.top() - Y) * Factor, R.width() * Factor,
                         R.height() * Factor);
        Painter.drawText(BigR, Flags, Text);
      }
      QImage Result = ScaleDownBlocks(Big, Scale);
      BlendWithBackground(Result, Background, FOpacity);
      Result.setDevicePixelRatio(Ratio);
      Canvas.drawImage(Piece.topLeft(), Result);
    }
  }
  return true;
}
