// The two labels: the supersampling label's block averages, blend and tiling
// checked pixel by pixel against a picture computed here, its opacity and
// auto-size; the sub-pixel label's one-time font preparation.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <cstdint>
#include <set>

#include "testutil/gui/TGuiTestUtil.h"
#include "widgets/TWunit_ClearTypeLabel.h"
#include "widgets/Tarnwell_AntiAliasLabel.h"

namespace {

// Opaque white, used as the background of both the fixture and the reference picture.
constexpr QRgb BackgroundRgb = 0xFFFFFFFF;
const QString SampleText = "Welcome to Tarnwell Dara Vudade: Analyze, Defrag & Optimize";

// A label on a uniform white parent; the parent is grabbed, so that the
// label reads the parent's background as it does on the screen.
struct TLabelOnBackground {
  // Declared before Label, and Label is its child, so Qt deletes the label together with the
  // parent.
  QWidget Parent;
  TWAntiAliasingLabel* Label;
  // The label sits at (3, 5), and the parent is 6 pixels wider and 10 taller, leaving a margin of
  // background around it. An opacity of 256 is fully opaque.
  explicit TLabelOnBackground(TLabelQuality Quality, int Opacity = 256, QRgb Background = BackgroundRgb) {
    Parent.setAutoFillBackground(true);
    QPalette Colors = Parent.palette();
    Colors.setColor(QPalette::Window, QColor::fromRgb(Background));
    Parent.setPalette(Colors);
    Label = new TWAntiAliasingLabel(SampleText, &Parent);
    Label->SetQuality(Quality);
    Label->SetOpacity(Opacity);
    QPalette Text = Label->palette();
    Text.setColor(QPalette::WindowText, Qt::black);
    Label->setPalette(Text);
    Label->move(3, 5);
    // Sizes the label to its text before the parent is sized from it.
    Label->adjustSize();
    Parent.resize(Label->width() + 6, Label->height() + 10);
  }
  QImage Picture() {
    // Converted to RGB32 so its pixels compare like those of the reference, then cut to the
    // label's rectangle.
    QImage Shot = Parent.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return Shot.copy(Label->geometry());
  }
};

// The same text drawn unsmoothed at Scale times the size on one big white
// picture, each Scale x Scale block averaged (rounded down), then blended.
QImage Reference(const TWAntiAliasingLabel& Label, int Scale, int Opacity) {
  QFont Big = Label.font();
  // QFontInfo gives the pixel size the font actually resolved to, which is then multiplied; for
  // example, 13 px at Scale 4 is drawn at 52 px.
  Big.setPixelSize(QFontInfo(Label.font()).pixelSize() * Scale);
  // For supersampling, the big text is drawn unhinted and without antialiasing, so each big pixel
  // is pure black or white. At Scale 1 the font is drawn as it is, matching plqNormal.
  if (Scale > 1) {
    Big.setHintingPreference(QFont::PreferNoHinting);
    Big.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
  }
  QImage Picture(Label.width() * Scale, Label.height() * Scale, QImage::Format_RGB32);
  Picture.fill(BackgroundRgb);
  {
    QPainter Painter(&Picture);
    Painter.setFont(Big);
    Painter.setPen(Qt::black);
    // Uses the label's own alignment flags, so the text lands where the label puts it.
    Painter.drawText(Picture.rect(), static_cast<int>(Label.alignment()), Label.text());
  }
  QImage Out(Label.width(), Label.height(), QImage::Format_RGB32);
  for (int Y = 0; Y < Out.height(); ++Y) {
    for (int X = 0; X < Out.width(); ++X) {
      int Sums[3] = {0, 0, 0};
      for (int BY = 0; BY < Scale; ++BY)
        for (int BX = 0; BX < Scale; ++BX) {
          const QRgb P = Picture.pixel(X * Scale + BX, Y * Scale + BY);
          Sums[0] += qRed(P);
          Sums[1] += qGreen(P);
          Sums[2] += qBlue(P);
        }
      int Channels[3];
      for (int C = 0; C < 3; ++C) {
        // Integer division rounds down: at Scale 2, a block of two black and two white pixels
        // gives 510 / 4 = 127.
        const int Average = Sums[C] / (Scale * Scale);
        const int Back = 255;
        // Moves the average toward the white background by (256 - Opacity) / 256 of the gap,
        // truncated. At Opacity 100 a black pixel moves 156 x 255 / 256 = 155.4, so it becomes
        // 155; at Opacity 256 nothing moves.
        const double Moved = (256.0 - Opacity) * (Back - Average) / 256.0;
        Channels[C] = Average + static_cast<int>(std::trunc(Moved));
      }
      Out.setPixel(X, Y, qRgb(Channels[0], Channels[1], Channels[2]));
    }
  }
  return Out;
}

int CountDifferences(const QImage& A, const QImage& B) {
  // Returns -1 on a size mismatch, which never equals the 0 the tests expect.
  if (A.size() != B.size()) return -1;
  int Count = 0;
  for (int Y = 0; Y < A.height(); ++Y)
    for (int X = 0; X < A.width(); ++X)
      if ((A.pixel(X, Y) & 0xFFFFFF) != (B.pixel(X, Y) & 0xFFFFFF)) ++Count;
  return Count;
}

}  // namespace

TEST(ScaleDownBlocks, EachPixelIsTheRoundedDownAverageOfItsBlockPerChannel) {
  for (int Scale : {2, 4}) {
    QImage Big(8 * Scale, 5 * Scale, QImage::Format_RGB32);
    // Fixed seeds make the random picture the same in every run.
    QRandomGenerator Random(17u + Scale);
    for (int Y = 0; Y < Big.height(); ++Y) {
      auto* Line = reinterpret_cast<std::uint32_t*>(Big.scanLine(Y));
      for (int X = 0; X < Big.width(); ++X) Line[X] = Random.generate();  // the fourth byte too
    }
    const QImage Small = ScaleDownBlocks(Big, Scale);
    ASSERT_EQ(Small.size(), QSize(8, 5));
    for (int Y = 0; Y < 5; ++Y)
      for (int X = 0; X < 8; ++X)
        for (int Shift : {0, 8, 16}) {
          int Sum = 0;
          for (int BY = 0; BY < Scale; ++BY)
            for (int BX = 0; BX < Scale; ++BX)
              Sum += (reinterpret_cast<const std::uint32_t*>(
                          Big.constScanLine(Y * Scale + BY))[X * Scale + BX] >>
                      Shift) &
                     0xFF;
          const int Got = (reinterpret_cast<const std::uint32_t*>(Small.constScanLine(Y))[X] >> Shift) & 0xFF;
          // Each channel is summed separately and rounded down; for example, at Scale 2 the values
          // 10, 11, 11 and 11 give 43 / 4 = 10.
          ASSERT_EQ(Got, Sum / (Scale * Scale)) << "scale " << Scale << " at " << X << "," << Y;
        }
  }
}

TEST(BlendWithBackground, MovesTowardTheBackgroundRoundingTowardZero) {
  struct TCase {
    int Result, Background, Opacity, Expected;
  } Cases[] = {
      {200, 100, 100, 140},  // 156 x -100 / 256 = -60.9: toward zero -60
      {0, 255, 100, 155},    // 156 x 255 / 256 = 155.4
      {10, 250, 256, 10},    // opaque: unchanged
      {10, 250, 0, 250},     // invisible: the background
      {250, 10, 0, 10},     {99, 99, 37, 99}, {255, 0, 255, 255},  // 1 x -255 / 256: toward zero 0
  };
  for (const TCase& Case : Cases) {
    QImage Result(1, 1, QImage::Format_RGB32), Background(1, 1, QImage::Format_RGB32);
    Result.setPixel(0, 0, qRgb(Case.Result, Case.Result, Case.Result));
    Background.setPixel(0, 0, qRgb(Case.Background, Case.Background, Case.Background));
    // Blends in place into Result; the expected values follow Result + trunc((256 - Opacity) x
    // (Background - Result) / 256).
    BlendWithBackground(Result, Background, Case.Opacity);
    const QRgb Got = Result.pixel(0, 0);
    for (int Channel : {qRed(Got), qGreen(Got), qBlue(Got)})
      EXPECT_EQ(Channel, Case.Expected)
          << Case.Result << " over " << Case.Background << " at " << Case.Opacity;
  }
}

TEST(TWAntiAliasingLabel, SupersampledTextIsTheBlockAverageOfTheBigPictureAcrossTiles) {
  struct TCase {
    TLabelQuality Quality;
    int Scale;
    int Opacity;
  } Cases[] = {{TLabelQuality::plqResampling2x, 2, 256},
               {TLabelQuality::plqResampling4x, 4, 256},
               {TLabelQuality::plqResampling2x, 2, 100},
               {TLabelQuality::plqNormal, 1, 100}};
  for (const TCase& Case : Cases) {
    // The fixture's white background matches the white that the reference blends toward.
    TLabelOnBackground Fixture(Case.Quality, Case.Opacity);
    // Wider than one tile (256 pixels at 1x, 128 at 2x, 64 at 4x), so tile seams are crossed.
    ASSERT_GT(Fixture.Label->width(), 256 / Case.Scale);
    const QImage Shot = Fixture.Picture();
    const QImage Expected = Reference(*Fixture.Label, Case.Scale, Case.Opacity);
    EXPECT_EQ(CountDifferences(Shot, Expected), 0) << "scale " << Case.Scale << " opacity " << Case.Opacity;
    // Black on white, opaque: every level is a whole number of 255 / (Scale x Scale) steps,
    // and the edges of the glyphs give levels between black and white.
    if (Case.Opacity == 256) {
      std::set<int> Levels;
      for (int Y = 0; Y < Shot.height(); ++Y)
        for (int X = 0; X < Shot.width(); ++X) Levels.insert(qRed(Shot.pixel(X, Y)));
      std::set<int> Allowed;
      // Integer steps: at Scale 2 the allowed levels are 0, 63, 127, 191 and 255; at Scale 4 there
      // are seventeen levels from 0 to 255.
      for (int K = 0; K <= Case.Scale * Case.Scale; ++K) Allowed.insert(K * 255 / (Case.Scale * Case.Scale));
      for (int Level : Levels) EXPECT_TRUE(Allowed.count(Level)) << "level " << Level;
      // More than three distinct levels shows that glyph edges produce averages between black and
      // white.
      EXPECT_GT(Levels.size(), 3u);
    }
  }
}

TEST(TWAntiAliasingLabel, OpacityIsClampedAndZeroDrawsNothing) {
  TWAntiAliasingLabel Label("x");
  // The defaults are full opacity and 2x supersampling.
  EXPECT_EQ(Label.Opacity(), 256);
  EXPECT_EQ(Label.Quality(), TLabelQuality::plqResampling2x);
  // Out-of-range values are clamped into 0 to 256 rather than rejected.
  Label.SetOpacity(300);
  EXPECT_EQ(Label.Opacity(), 256);
  Label.SetOpacity(-5);
  EXPECT_EQ(Label.Opacity(), 0);

  for (TLabelQuality Quality :
       {TLabelQuality::plqNormal, TLabelQuality::plqResampling2x, TLabelQuality::plqResampling4x}) {
    // -5 clamps to 0, so at every quality the background must stay untouched.
    TLabelOnBackground Fixture(Quality, -5);
    const QImage Shot = Fixture.Picture();
    int Marked = 0;
    for (int Y = 0; Y < Shot.height(); ++Y)
      for (int X = 0; X < Shot.width(); ++X)
        Marked += (Shot.pixel(X, Y) & 0xFFFFFF) != (BackgroundRgb & 0xFFFFFF);
    EXPECT_EQ(Marked, 0);
    // The same label at full opacity does draw.
    Fixture.Label->SetOpacity(256);
    const QImage Drawn = Fixture.Picture();
    EXPECT_GT(CountDifferences(Drawn, Shot), 0);
  }
}

TEST(TWAntiAliasingLabel, AutoSizeAt4xIsTheNormalSizeRoundedUp) {
  for (const QString& Text : {SampleText, QString("Drive Information"), QString("Wg")}) {
    TWAntiAliasingLabel Normal(Text), Fine(Text);
    Fine.SetQuality(TLabelQuality::plqResampling4x);
    Fine.adjustSize();
    QFont Unhinted = Fine.font();
    Unhinted.setHintingPreference(QFont::PreferNoHinting);
    // A very large rectangle and no flags measure the text on one line without wrapping; the 4x
    // size is expected to be this unhinted extent rounded up to whole pixels.
    const QRectF Extent = QFontMetricsF(Unhinted).boundingRect(QRectF(0, 0, 1 << 20, 1 << 20), 0, Text);
    EXPECT_EQ(Fine.size(), QSize(std::ceil(Extent.width()), std::ceil(Extent.height())))
        << Text.toStdString();
  }
  // An empty label still measures one line.
  TWAntiAliasingLabel Empty;
  Empty.SetQuality(TLabelQuality::plqResampling4x);
  // Measured with the label's own hinted font: one line high.
  EXPECT_EQ(Empty.sizeHint().height(), std::ceil(QFontMetricsF(Empty.font()).height()));
}

TEST(TWAntiAliasingLabel, DisabledLabelShowsHighlightAndShadow) {
  constexpr QRgb Grey = 0xFF808080;
  // A mid-grey background, so both the white highlight and the dark shadow stand out from it.
  TLabelOnBackground Fixture(TLabelQuality::plqResampling2x, 256, Grey);
  QPalette Colors = Fixture.Label->palette();
  Colors.setColor(QPalette::Disabled, QPalette::Light, Qt::white);
  Colors.setColor(QPalette::Disabled, QPalette::Dark, QColor(0x40, 0x40, 0x40));
  Fixture.Label->setPalette(Colors);
  Fixture.Label->setEnabled(false);
  const QImage Shot = Fixture.Picture();
  int Lighter = 0, Darker = 0, White = 0, Shadow = 0;
  for (int Y = 0; Y < Shot.height(); ++Y)
    for (int X = 0; X < Shot.width(); ++X) {
      const int Level = qRed(Shot.pixel(X, Y));
      Lighter += Level > 0x80;
      Darker += Level < 0x80;
      White += Level == 0xFF;
      // Exact levels of 0xFF and 0x40 show that some pixels take the palette's Light and Dark
      // colours unblended.
      Shadow += Level == 0x40;
    }
  EXPECT_GT(Lighter, 0);
  EXPECT_GT(Darker, 0);
  EXPECT_GT(White, 0);
  EXPECT_GT(Shadow, 0);
}

TEST(TWClearTypeLabel, PreparesItsFontOnceBeforeTheFirstPaint) {
  TWClearTypeLabel Label("Analyze Results");
  QFont Plain("DejaVu Sans", 11);
  Plain.setBold(true);
  Plain.setStyleStrategy(QFont::NoAntialias);
  Label.setFont(Plain);
  // Before any paint, the font is still as it was set.
  EXPECT_FALSE(Label.FontPrepared);
  Label.resize(200, 30);
  (void)Label.grab();
  EXPECT_TRUE(Label.FontPrepared);
  const QFont Prepared = Label.font();
  // After the first paint the font asks for antialiasing and has both no-antialias bits cleared,
  // while family, point size and weight are kept.
  EXPECT_TRUE(Prepared.styleStrategy() & QFont::PreferAntialias);
  EXPECT_FALSE(Prepared.styleStrategy() & (QFont::NoAntialias | QFont::NoSubpixelAntialias));
  EXPECT_EQ(Prepared.family(), Plain.family());
  EXPECT_EQ(Prepared.pointSize(), 11);
  EXPECT_TRUE(Prepared.bold());
  // Once only: a font set later is kept as given.
  Label.setFont(Plain);
  (void)Label.grab();
  // A font set after the first paint keeps its NoAntialias bit.
  EXPECT_TRUE(Label.font().styleStrategy() & QFont::NoAntialias);
}

TEST(TWAntiAliasingLabel, Screenshot) {
  QWidget Window;
  Window.setObjectName("labels");
  Window.resize(520, 200);
  Window.setAutoFillBackground(true);
  QPalette Colors = Window.palette();
  QLinearGradient Gradient(0, 0, 0, 200);
  Gradient.setColorAt(0, QColor(0x1E, 0x5A, 0xA8));
  Gradient.setColorAt(1, QColor(0x0B, 0x2E, 0x63));
  // A vertical gradient over the window's 200-pixel height, with white text, so the labels are
  // shown over a background that changes from top to bottom.
  Colors.setBrush(QPalette::Window, Gradient);
  Colors.setColor(QPalette::WindowText, Qt::white);
  Window.setPalette(Colors);
  auto* Layout = new QVBoxLayout(&Window);
  struct TSample {
    TLabelQuality Quality;
    int Opacity;
    bool Enabled;
    const char* Text;
  } Samples[] = {{TLabelQuality::plqNormal, 256, true, "Normal: Welcome to Tarnwell Dara Vudade"},
                 {TLabelQuality::plqResampling2x, 256, true, "2x: Welcome to Tarnwell Dara Vudade"},
                 {TLabelQuality::plqResampling4x, 256, true, "4x: Welcome to Tarnwell Dara Vudade"},
                 {TLabelQuality::plqResampling2x, 128, true, "2x, opacity 128"},
                 {TLabelQuality::plqResampling2x, 256, false, "2x, disabled"}};
  for (const TSample& Sample : Samples) {
    // Each label is a child of Window and is added to its layout, which stacks them one under
    // another.
    auto* Label = new TWAntiAliasingLabel(Sample.Text, &Window);
    QFont Font = Label->font();
    Font.setPointSize(12);
    Font.setBold(true);
    Label->setFont(Font);
    Label->SetQuality(Sample.Quality);
    Label->SetOpacity(Sample.Opacity);
    Label->setEnabled(Sample.Enabled);
    Layout->addWidget(Label);
  }
  // Shown before the screenshot, so the layout has already sized the labels.
  Window.show();
  SaveScreenshot(&Window, "labels");
}
