// Draws the program's own pictures into src/ui/resources/ (run once; the PNG
// files are kept in the tree). Build and run with tools/pictures/make-pictures.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

QString Folder;

// Writes the picture to Folder/Name, and QImage::save chooses the format from the file's suffix. A
// failed write only prints a message, so main carries on and still returns 0.
void Save(const QImage& Picture, const char* Name) {
  const QString Path = Folder + "/" + Name;
  if (!Picture.save(Path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
}

// Blank image with a premultiplied alpha channel, cleared to transparent, so anything left
// unpainted stays see-through in the saved PNG.
QImage Canvas(int Width, int Height) {
  QImage Picture(Width, Height, QImage::Format_ARGB32_Premultiplied);
  Picture.fill(Qt::transparent);
  return Picture;
}

// The map's colours: free, files, directories, fragmented, moved, MFT.
const QColor MapColors[] = {Qt::white, QColor(0, 0xA0, 0), QColor(0x60, 0x60, 0xFF),
                            Qt::red,   QColor(0, 0xFF, 0), Qt::blue};

// A grid of map blocks inside Area, Columns x Rows, coloured in a fixed pattern.
void DrawBlocks(QPainter& P, const QRectF& Area, int Columns, int Rows, int Seed) {
  // Cell size. For example, Condition passes a 16x6 area split into 4x2 cells, so each block is 4
  // by 3 pixels.
  const qreal W = Area.width() / Columns, H = Area.height() / Rows;
  for (int Y = 0; Y < Rows; ++Y)
    for (int X = 0; X < Columns; ++X) {
      // Pattern index from 0 to 8, taken from the cell position and Seed. For example, X=1, Y=1,
      // Seed=1 gives (7+5+1+1%3)%9 = 14%9 = 5.
      const int K = (X * 7 + Y * 5 + Seed + (X * Y) % 3) % 9;
      // Indices 0–3 choose entry 1, 4–5 entry 0, 6 entry 3, 7 entry 2 and 8 entry 5, so entry 1
      // covers most cells. In the example above, K=5 picks entry 0.
      const QColor Fill = MapColors[K < 4 ? 1 : K < 6 ? 0 : K == 6 ? 3 : K == 7 ? 2 : 5];
      P.setPen(QColor(0x70, 0x70, 0x70));
      P.setBrush(Fill);
      // Each cell starts where the previous one ends, so neighbouring outlines fall on the same
      // line instead of doubling.
      P.drawRect(QRectF(Area.left() + X * W, Area.top() + Y * H, W, H));
    }
}

// A hard-disk case seen from the front, with its light.
void DrawDrive(QPainter& P, const QRectF& Box) {
  // The gradient runs from the box's own top to its bottom edge, so the shading follows the box
  // wherever it is placed.
  QLinearGradient Metal(Box.topLeft(), Box.bottomLeft());
  Metal.setColorAt(0, QColor(0xF2, 0xF2, 0xF2));
  Metal.setColorAt(1, QColor(0xA8, 0xAD, 0xB4));
  P.setPen(QPen(QColor(0x55, 0x5B, 0x63), 1));
  P.setBrush(Metal);
  P.drawRoundedRect(Box, 3, 3);
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(0x3C, 0xC8, 0x3C));
  // The light is placed at fixed offsets from the bottom-right corner, so it stays the same small
  // dot whatever the box size.
  P.drawEllipse(QPointF(Box.right() - 5, Box.bottom() - 4.5), 1.8, 1.8);
}

QImage Banner() {
  // No alpha channel, because the strips below cover all rows (24+2+38 = 64). The last row is then
  // painted over by a 1-pixel line.
  QImage Picture(600, 64, QImage::Format_RGB32);
  QPainter P(&Picture);
  QLinearGradient Dark(0, 0, 600, 0);
  Dark.setColorAt(0, QColor(0x0B, 0x2E, 0x63));
  Dark.setColorAt(1, QColor(0x1E, 0x5A, 0xA8));
  P.fillRect(0, 0, 600, 24, Dark);
  P.fillRect(0, 24, 600, 2, QColor(0x5F, 0xA8, 0xE8));
  QLinearGradient Light(0, 26, 0, 64);
  Light.setColorAt(0, Qt::white);
  Light.setColorAt(1, QColor(0xE6, 0xEF, 0xFA));
  P.fillRect(0, 26, 600, 38, Light);
  P.fillRect(0, 63, 600, 1, QColor(0xC3, 0xD4, 0xEA));
  return Picture;
}

QImage Condition() {
  QImage Picture = Canvas(32, 32);
  QPainter P(&Picture);
  P.setRenderHint(QPainter::Antialiasing);
  // Half-pixel coordinates put 1-pixel outlines on pixel centres, which keeps them crisp under
  // antialiasing.
  DrawDrive(P, QRectF(1.5, 9.5, 24, 15));
  // The block grid sits 3 pixels inside the drive box, which spans 1.5..25.5 by 9.5..24.5.
  DrawBlocks(P, QRectF(4.5, 12.5, 16, 6), 4, 2, 1);
  // A magnifying glass over the drive.
  P.setPen(QPen(QColor(0x33, 0x33, 0x33), 3, Qt::SolidLine, Qt::RoundCap));
  // The handle is drawn before the lens, so the lens's translucent fill covers the handle's inner
  // end.
  P.drawLine(QPointF(24, 24), QPointF(29.5, 29.5));
  P.setPen(QPen(QColor(0x2A, 0x5C, 0xAA), 2.2));
  // Alpha 0xB0 lets the drive and blocks show faintly through the lens.
  P.setBrush(QColor(0xD8, 0xE8, 0xFF, 0xB0));
  P.drawEllipse(QPointF(20, 20), 6, 6);
  return Picture;
}

QImage Results() {
  QImage Picture = Canvas(32, 32);
  QPainter P(&Picture);
  P.setRenderHint(QPainter::Antialiasing);
  DrawDrive(P, QRectF(1.5, 7.5, 29, 18));
  DrawBlocks(P, QRectF(4.5, 10.5, 20, 8), 5, 2, 0);
  // A green tick: the job is done.
  P.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QPointF Tick[] = {{17, 24}, {21, 28.5}, {29.5, 17.5}};
  P.drawPolyline(Tick, 3);
  P.setPen(QPen(QColor(0x22, 0x9A, 0x22), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  P.drawPolyline(Tick, 3);
  return Picture;
}

QImage Recommendations() {
  QImage Picture = Canvas(32, 32);
  QPainter P(&Picture);
  P.setRenderHint(QPainter::Antialiasing);
  // A light bulb: good advice.
  QRadialGradient Glow(QPointF(14, 11), 11);
  Glow.setColorAt(0, QColor(0xFF, 0xFB, 0xD0));
  Glow.setColorAt(1, QColor(0xF5, 0xC0, 0x20));
  P.setPen(QPen(QColor(0xA0, 0x78, 0x10), 1.2));
  P.setBrush(Glow);
  QPainterPath Bulb;
  // The outline starts at the bottom left of the glass and climbs around through four cubic curves
  // to (20.5, 22). closeSubpath then joins the ends straight across the base.
  Bulb.moveTo(11.5, 22);
  Bulb.cubicTo(11.5, 17, 6, 15.5, 6, 10.5);
  Bulb.cubicTo(6, 5.5, 10.5, 2, 16, 2);
  Bulb.cubicTo(21.5, 2, 26, 5.5, 26, 10.5);
  Bulb.cubicTo(26, 15.5, 20.5, 17, 20.5, 22);
  Bulb.closeSubpath();
  P.drawPath(Bulb);
  P.setPen(QPen(QColor(0x55, 0x5B, 0x63), 1));
  P.setBrush(QColor(0xB8, 0xBE, 0xC6));
  // The base starts just under the glass at y 22.5 and is 9 wide, matching the glass opening from
  // 11.5 to 20.5.
  P.drawRoundedRect(QRectF(11.5, 22.5, 9, 6), 1.5, 1.5);
  P.drawLine(QPointF(11.5, 25.5), QPointF(20.5, 25.5));
  P.setBrush(QColor(0x55, 0x5B, 0x63));
  P.drawRoundedRect(QRectF(13.5, 28.5, 5, 2.5), 1, 1);
  return Picture;
}

QImage Alert(int Size) {
  QImage Picture = Canvas(Size, Size);
  QPainter P(&Picture);
  P.setRenderHint(QPainter::Antialiasing);
  // The shape is laid out on a 16-unit grid scaled by S, so Alert(16) draws at S=1. The outline
  // pen stays 1 pixel at any size.
  const qreal S = Size / 16.0;
  QPainterPath Triangle;
  Triangle.moveTo(8 * S, 1 * S);
  Triangle.lineTo(15.2 * S, 14.5 * S);
  Triangle.lineTo(0.8 * S, 14.5 * S);
  Triangle.closeSubpath();
  P.setPen(QPen(QColor(0xB0, 0x80, 0x00), 1));
  P.setBrush(QColor(0xFC, 0xC8, 0x2C));
  P.drawPath(Triangle);
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(0x30, 0x30, 0x30));
  // The bar and the dot are centred on x = 8 units, under the triangle's apex.
  P.drawRoundedRect(QRectF(7.1 * S, 5 * S, 1.8 * S, 5.2 * S), 0.8 * S, 0.8 * S);
  P.drawEllipse(QPointF(8 * S, 12.2 * S), 1.05 * S, 1.05 * S);
  return Picture;
}

// The program's picture: a rounded blue tile holding a map being put in order.
QImage Program(int Size) {
  QImage Picture = Canvas(Size, Size);
  QPainter P(&Picture);
  P.setRenderHint(QPainter::Antialiasing);
  // Same scaling on a 64-unit grid: Program(64) uses S=1, Program(256) uses S=4, and Splash's
  // Program(128) uses S=2.
  const qreal S = Size / 64.0;
  QLinearGradient Tile(0, 0, 0, Size);
  Tile.setColorAt(0, QColor(0x2F, 0x74, 0xC8));
  Tile.setColorAt(1, QColor(0x0B, 0x2E, 0x63));
  P.setPen(QPen(QColor(0x08, 0x22, 0x4A), S));
  P.setBrush(Tile);
  P.drawRoundedRect(QRectF(2 * S, 2 * S, 60 * S, 60 * S), 12 * S, 12 * S);
  // Blocks: sorted green on the left, scattered red on the right.
  const qreal Cell = 9 * S, Left = 10 * S, Top = 12 * S;
  for (int Y = 0; Y < 4; ++Y)
    for (int X = 0; X < 5; ++X) {
      // Columns 0–1 and the top two cells of column 2 are green, the rest white. The two ifs below
      // then override single cells.
      QColor Fill = X < 2 || (X == 2 && Y < 2) ? QColor(0x3C, 0xD2, 0x3C) : Qt::white;
      if ((X == 3 && Y == 1) || (X == 4 && Y == 3) || (X == 3 && Y == 3)) Fill = QColor(0xF0, 0x30, 0x30);
      if (X == 4 && Y == 0) Fill = QColor(0x70, 0x70, 0xFF);
      P.setPen(QPen(QColor(0x08, 0x22, 0x4A), S));
      P.setBrush(Fill);
      P.drawRoundedRect(QRectF(Left + X * Cell, Top + Y * Cell, Cell - 1.5 * S, Cell - 1.5 * S), 1.5 * S,
                        1.5 * S);
    }
  // An arrow sweeping the blocks to the left.
  P.setPen(QPen(QColor(0xFF, 0xD4, 0x3C), 3 * S, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The shaft runs right to left at y=54, below the grid's bottom at 48, and the head is drawn at
  // its left end.
  P.drawLine(QPointF(48 * S, 54 * S), QPointF(16 * S, 54 * S));
  const QPointF Head[] = {{22 * S, 49 * S}, {15 * S, 54 * S}, {22 * S, 59 * S}};
  P.drawPolyline(Head, 3);
  return Picture;
}

QImage Splash() {
  QImage Picture(400, 250, QImage::Format_RGB32);
  QPainter P(&Picture);
  P.setRenderHint(QPainter::Antialiasing);
  QLinearGradient Back(0, 0, 0, 250);
  Back.setColorAt(0, QColor(0x1E, 0x5A, 0xA8));
  Back.setColorAt(1, QColor(0x07, 0x1F, 0x45));
  P.fillRect(Picture.rect(), Back);
  // A faint band of map blocks across the middle.
  P.setOpacity(0.22);
  // The band runs from -4.5 to 404.5, wider than the 400-pixel picture, so it bleeds off both
  // sides. 409/28 gives cells about 14.6 pixels wide.
  DrawBlocks(P, QRectF(-4.5, 126.5, 409, 30), 28, 2, 3);
  P.setOpacity(1);
  // The picture is drawn at 128 and scaled into a 64-pixel square.
  P.drawImage(QRectF(24, 40, 64, 64), Program(128));
  // The family is requested by name, and Qt substitutes another font if it is absent, so text
  // widths can change.
  QFont Title("DejaVu Sans");
  Title.setPixelSize(26);
  Title.setBold(true);
  P.setFont(Title);
  P.setPen(Qt::white);
  // The text boxes start at x=104, right of the logo, which ends at 24+64 = 88.
  P.drawText(QRectF(104, 44, 290, 32), Qt::AlignLeft | Qt::AlignVCenter, "Tarnwell");
  P.drawText(QRectF(104, 74, 290, 32), Qt::AlignLeft | Qt::AlignVCenter, "Dara Vudade");
  QFont Sub("DejaVu Sans");
  Sub.setPixelSize(12);
  P.setFont(Sub);
  P.setPen(QColor(0xBF, 0xD8, 0xF5));
  P.drawText(QRectF(104, 104, 290, 18), Qt::AlignLeft | Qt::AlignVCenter, "Disk defragmenter and optimizer");
  return Picture;
}

}  // namespace

int main(int argc, char** argv) {
  // The application object is created before any check because QPainter text and font use in
  // Splash needs it.
  QGuiApplication App(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: MakePictures <folder>\n");
    return 2;
  }
  Folder = QString::fromLocal8Bit(argv[1]);
  // mkpath also creates missing parent folders. Its result is not checked, so a failure surfaces
  // only through Save's messages.
  QDir().mkpath(Folder);
  Save(Banner(), "banner.png");
  Save(Condition(), "condition.png");
  Save(Results(), "results.png");
  Save(Recommendations(), "recommendations.png");
  Save(Alert(16), "alert.png");
  // The same drawing function yields both sizes because all its coordinates scale with S.
  Save(Program(64), "program.png");
  Save(Program(256), "program-256.png");
  Save(Splash(), "splash.png");
  return 0;
}
