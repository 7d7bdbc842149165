// The raster's canvas operations: edges, brush styles, lines and copies.

#include <gtest/gtest.h>

#include <string>

#include "map/TMapImage.h"

namespace {

// The three test colours differ from each other and from white, so every pixel that Picture reads
// maps to exactly one character.
constexpr TColor P = 0x0000FF;  // pen
constexpr TColor B = 0x00FF00;  // brush
constexpr TColor W = clWhite;

// The raster as rows of characters: P pen, B brush, . white, ? other.
std::string Picture(const TMapImage& Image) {
  // Rows run top to bottom and each ends in a newline, so a 6 x 5 canvas gives five lines of six
  // characters.
  std::string Out;
  for (std::int32_t Y = 0; Y < Image.Height(); ++Y) {
    for (std::int32_t X = 0; X < Image.Width(); ++X) {
      const TColor C = Image.Pixel(X, Y);
      Out += C == P ? 'P' : C == B ? 'B' : C == W ? '.' : '?';
    }
    Out += '\n';
  }
  return Out;
}

// The tests expect a fresh image to be white, so untouched pixels print as '.'; assigning a new
// Canvas() resets both the pixels and the brush style.
TMapImage Canvas() {
  TMapImage Image(6, 5);
  Image.PenColor = P;
  Image.BrushColor = B;
  return Image;
}

// Rectangle(1, 1, 5, 5) covers X 1..4 and Y 1..4: the outline is in the pen colour and the inside
// in the brush colour.
TEST(MapImageTest, RectangleExcludesRightAndBottomEdges) {
  TMapImage Image = Canvas();
  Image.Rectangle(1, 1, 5, 5);
  EXPECT_EQ(Picture(Image),
            "......\n"
            ".PPPP.\n"
            ".PBBP.\n"
            ".PBBP.\n"
            ".PPPP.\n");
  Image = Canvas();
  // With bsClear only the outline is drawn and the inside keeps its white.
  Image.BrushStyle = TBrushStyle::bsClear;
  Image.Rectangle(0, 0, 3, 3);
  EXPECT_EQ(Picture(Image),
            "PPP...\n"
            "P.P...\n"
            "PPP...\n"
            "......\n"
            "......\n");
}

TEST(MapImageTest, FillRectHasNoOutlineAndClips) {
  TMapImage Image = Canvas();
  // The first rectangle is clipped to X 4..5 and Y 3..4; the second keeps only pixel 0,0.
  Image.FillRect(4, 3, 9, 9);
  Image.FillRect(-3, -3, 1, 1);
  EXPECT_EQ(Picture(Image),
            "B.....\n"
            "......\n"
            "......\n"
            "....BB\n"
            "....BB\n");
}

TEST(MapImageTest, LinesLeaveOutTheirEndPoint) {
  TMapImage Image = Canvas();
  // Each LineTo starts where the last one ended: (4,0) is drawn by the second line, and (4,3) and
  // (3,1) are left out.
  Image.MoveTo(0, 0);
  Image.LineTo(4, 0);
  Image.LineTo(4, 3);
  Image.MoveTo(0, 4);
  Image.LineTo(3, 1);  // diagonal
  EXPECT_EQ(Picture(Image),
            "PPPPP.\n"
            "....P.\n"
            "..P.P.\n"
            ".P....\n"
            "P.....\n");
}

TEST(MapImageTest, DrawCopiesClippedAtEveryEdge) {
  TMapImage Source(3, 3);
  for (std::int32_t Y = 0; Y < 3; ++Y)
    for (std::int32_t X = 0; X < 3; ++X) Source.SetPixel(X, Y, (X + Y) % 2 ? P : B);
  TMapImage Image = Canvas();
  // Source is B wherever X + Y is even; at -1,-1 only its lower right 2 x 2 lands, and at 100,-100
  // nothing lands.
  Image.Draw(-1, -1, Source);
  Image.Draw(4, 3, Source);
  Image.Draw(100, -100, Source);
  EXPECT_EQ(Picture(Image),
            "BP....\n"
            "PB....\n"
            "......\n"
            "....BP\n"
            "....PB\n");
}

TEST(MapImageTest, ColourValuesKeepRedInTheLowestByte) {
  EXPECT_EQ(RGBColor(96, 96, 255), 0xFF6060u);
  EXPECT_EQ(RedOf(0xFF6060), 96);
  EXPECT_EQ(GreenOf(0x00A000), 160);
  EXPECT_EQ(BlueOf(0xFF0000), 255);
  TMapImage Image(2, 2);
  // Reading outside the raster gives 0, and a negative width leaves an empty raster.
  EXPECT_EQ(Image.Pixel(2, 0), 0u);  // outside
  Image.SetSize(-1, 3);
  EXPECT_EQ(Image.Width(), 0);
  EXPECT_TRUE(Image.Pixels().empty());
}

}  // namespace
