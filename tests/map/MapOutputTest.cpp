// The map as a PNG file (against a golden picture) and in a terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "MapFixture.h"
#include "map/TMapPng.h"
#include "map/TMapTerminal.h"
#include "map/TWunit_MapRefresh.h"

namespace {

// The path comes from the TWDV_SOURCE_DIR macro, so the golden picture is read from, and on update
// written into, the source tree.
const std::string GoldenPath = std::string(TWDV_SOURCE_DIR) + "/tests/map/data/refreshed_volume.png";

class MapOutputTest : public TMapFixture {};

// A 20 x 10 block map of 3200 clusters (16 per block): files, a half-free
// region, the MFT and its zone, then a fragmented file and a folder painted
// over the refresh, and one outlined extent.
TEST_F(MapOutputTest, RefreshedVolumeMatchesTheGoldenPicture) {
  // A 161 x 81 image holds 20 x 10 blocks, and 3200 clusters over 200 blocks gives 16 per block,
  // so the MFT and its zone begin at block 100.
  TSimGeometry G;
  G.TotalClusters = 3200;
  G.MftStartLcn = 1600;
  G.MftValidDataLength = 64 * 4096;
  G.MftZoneStart = 1600;
  G.MftZoneEnd = 1800;
  G.Mft2StartLcn = 2;
  auto& Vol = UseVolume(G);
  Vol.AddFile("system.dat", 300 * 4096, {{0, 300}});
  Vol.AddFile("photos\\a.jpg", 500 * 4096, {{400, 500}});
  for (std::int64_t K = 1000; K < 1500; K += 4) Vol.MarkUsed(K, 3);  // a quarter free: shown free
  for (std::int64_t K = 2000; K < 2400; K += 8) Vol.MarkUsed(K, 7);  // an eighth free: shown used
  Vol.AddFile("big.iso", 400 * 4096, {{2600, 200}, {2900, 200}});
  Bind(161, 81);
  ASSERT_EQ(Painter->ClustersPerBlock, 16);
  RefreshMap(Analyzer);
  // Extents are (Lcn, Vcn) pairs ending at Vcn 400, giving two runs of 200 clusters that repaint
  // big.iso as fragmented.
  TChain Fragmented({{2600, 0}, {2900, 200}}, 400, efFragmented);
  Painter->PaintChain(Fragmented.First);
  // The folder covers clusters 320..367, which is blocks 20..22 at the start of the second row,
  // and FrameExtent outlines it in black.
  TChain Folder({{320, 0}}, 48, efDirectory);
  Painter->PaintChain(Folder.First);
  Painter->FrameExtent(Folder.First, clBlack);

  TTempDir Dir;
  const std::string Written = Dir.File("map.png");
  std::string Error;
  ASSERT_TRUE(SaveMapPng(Image, Written, &Error)) << Error;
  // A non-empty TWDV_UPDATE_GOLDEN copies the new PNG over the golden one before the comparison,
  // so that run passes and records the new picture.
  if (const char* Update = std::getenv("TWDV_UPDATE_GOLDEN"); Update && *Update) {
    std::ifstream In(Written, std::ios::binary);
    std::ofstream(GoldenPath, std::ios::binary) << In.rdbuf();
  }
  TMapImage Golden;
  ASSERT_TRUE(LoadMapPng(GoldenPath, Golden, &Error)) << Error;
  ASSERT_EQ(Golden.Width(), Image.Width());
  ASSERT_EQ(Golden.Height(), Image.Height());
  std::int32_t Different = 0;
  for (std::int32_t Y = 0; Y < Image.Height(); ++Y)
    for (std::int32_t X = 0; X < Image.Width(); ++X)
      if (Golden.Pixel(X, Y) != Image.Pixel(X, Y) && Different++ < 5)
        ADD_FAILURE() << "pixel " << X << "," << Y << ": " << std::hex << Image.Pixel(X, Y) << " golden "
                      << Golden.Pixel(X, Y);
  EXPECT_EQ(Different, 0);
}

TEST(MapPngTest, PixelsAreWrittenAsRgbAndReadBack) {
  TMapImage Image(3, 2);
  // TColor keeps red in the lowest byte, so 0x0000FF must come out of the file as 255, 0, 0.
  Image.SetPixel(0, 0, 0x0000FF);  // red in a Windows colour value
  Image.SetPixel(1, 0, 0xFF6060);
  Image.SetPixel(2, 1, 0x123456);
  TTempDir Dir;
  const std::string Path = Dir.File("m.png");
  ASSERT_TRUE(SaveMapPng(Image, Path));

  png_image Png;
  std::memset(&Png, 0, sizeof(Png));
  Png.version = PNG_IMAGE_VERSION;
  // The file is read with libpng's own simplified API rather than LoadMapPng, and setting format
  // after begin_read makes libpng give three bytes per pixel.
  ASSERT_TRUE(png_image_begin_read_from_file(&Png, Path.c_str()));
  Png.format = PNG_FORMAT_RGB;
  std::vector<png_byte> Rgb(PNG_IMAGE_SIZE(Png));
  ASSERT_TRUE(png_image_finish_read(&Png, nullptr, Rgb.data(), 0, nullptr));
  EXPECT_EQ((std::vector<int>{Rgb[0], Rgb[1], Rgb[2]}), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ((std::vector<int>{Rgb[3], Rgb[4], Rgb[5]}), (std::vector<int>{0x60, 0x60, 0xFF}));
  // Pixel 2,1 starts at byte (1 * 3 + 2) * 3 = 15.
  EXPECT_EQ((std::vector<int>{Rgb[15], Rgb[16], Rgb[17]}), (std::vector<int>{0x56, 0x34, 0x12}));

  TMapImage Back;
  ASSERT_TRUE(LoadMapPng(Path, Back));
  EXPECT_TRUE(Back == Image);
}

TEST(MapPngTest, FailuresAreReportedNotHidden) {
  TTempDir Dir;
  std::string Error;
  // A missing folder makes the save fail with an error that names the path, and an empty image is
  // refused as well.
  EXPECT_FALSE(SaveMapPng(TMapImage(4, 4), Dir.File("missing/folder/m.png"), &Error));
  EXPECT_NE(Error.find("missing/folder"), std::string::npos) << Error;
  EXPECT_FALSE(SaveMapPng(TMapImage(), Dir.File("empty.png"), &Error));
  Dir.Write("not.png", "plain text");
  TMapImage Image(2, 2);
  EXPECT_FALSE(LoadMapPng(Dir.File("not.png"), Image, &Error));
  EXPECT_FALSE(Error.empty());
  // A failed load leaves the target image unchanged.
  EXPECT_EQ(Image.Width(), 2);  // left as it was
}

// A 3 x 3 block map with every state and a colour the palette does not know.
TMapImage SmallMap(const TMapColors& P) {
  // Each 9-pixel rectangle ends one pixel past its 8-pixel block, so neighbours share a silver
  // edge and the middle pixel of each block carries the brush colour.
  TMapImage Image(25, 25);
  const TColor Blocks[9] = {P.FreeColor,   P.FileColor, P.DirectoryColor, P.FragmentedColor, P.MovedColor,
                            P.LockedColor, P.MftColor,  0x123456,         P.FileColor};
  for (std::int32_t K = 0; K < 9; ++K) {
    Image.BrushColor = Blocks[K];
    Image.PenColor = clSilver;
    Image.Rectangle(K % 3 * 8, K / 3 * 8, K % 3 * 8 + 9, K / 3 * 8 + 9);
  }
  return Image;
}

TEST(MapTerminalTest, PlainMapHasOneCharacterPerBlock) {
  const TMapColors P = DefaultMapColors;
  // One character per block in row order: the unknown colour becomes '?', and each block row ends
  // its own line.
  EXPECT_EQ(RenderMapPlain(SmallMap(P), 8, P), ".#D\nF*L\nM?#\n");
  EXPECT_EQ(
      RenderMapLegend(false, P),
      ". Free Space  # Files  D Directories  F Fragmented  * Moved  L Locked  M Master File Table (MFT)\n");
}

TEST(MapTerminalTest, ColourMapPairsTwoBlockRowsPerLine) {
  // Three block rows make two lines: the upper-half glyph takes its foreground from the upper row
  // and its background from the lower row, and the odd last row gets the default background.
  TMapImage Image(9, 25);  // one column, three rows
  const TColor Rows[3] = {0x0000FF, 0x00FF00, 0xFF0000};
  for (std::int32_t R = 0; R < 3; ++R) {
    Image.BrushColor = Rows[R];
    Image.Rectangle(0, R * 8, 9, R * 8 + 9);
  }
  EXPECT_EQ(RenderMapColor(Image, 8),
            "\x1b[38;2;255;0;0m\x1b[48;2;0;255;0m\u2580\x1b[0m\n"
            "\x1b[38;2;0;0;255m\x1b[49m\u2580\x1b[0m\n");
}

TEST(MapTerminalTest, ColourOnlyForATerminalWithoutNoColor) {
  // The pseudo-terminal gives a descriptor that is a terminal and the pipe gives one that is not,
  // to test both sides of the check.
  const int Master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(Master, 0);
  ASSERT_EQ(::grantpt(Master), 0);
  ASSERT_EQ(::unlockpt(Master), 0);
  const int Tty = ::open(::ptsname(Master), O_RDWR | O_NOCTTY);
  ASSERT_GE(Tty, 0);
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);

  struct TCase {
    int Fd;
    const char* NoColor;  // nullptr: unset
    bool Wanted;
  };
  // A non-empty NO_COLOR turns colour off, while an empty one counts as unset.
  const TCase Cases[] = {{Tty, nullptr, true}, {Tty, "1", false}, {Tty, "", true}, {Pipe[1], nullptr, false}};
  for (const auto& Case : Cases) {
    if (Case.NoColor)
      ::setenv("NO_COLOR", Case.NoColor, 1);
    else
      ::unsetenv("NO_COLOR");
    EXPECT_EQ(MapColorWanted(Case.Fd), Case.Wanted)
        << Case.Fd << " " << (Case.NoColor ? Case.NoColor : "unset");
  }
  ::unsetenv("NO_COLOR");
  ::close(Pipe[0]);
  ::close(Pipe[1]);
  ::close(Tty);
  ::close(Master);
}

TEST_F(MapOutputTest, WritingToAFileGivesThePlainMapAndLegend) {
  const TMapColors P = CurrentMapColors();
  const TMapImage Map = SmallMap(P);
  std::FILE* Out = std::tmpfile();
  ASSERT_NE(Out, nullptr);
  // A temporary file is not a terminal, so only the plain map and its legend are written, with no
  // escape sequences.
  WriteMapToTerminal(Map, 8, Out);
  std::rewind(Out);
  std::string Text(4096, '\0');
  Text.resize(std::fread(Text.data(), 1, Text.size(), Out));
  std::fclose(Out);
  EXPECT_EQ(Text, RenderMapPlain(Map, 8, P) + RenderMapLegend(false, P));
  EXPECT_EQ(Text.find('\x1b'), std::string::npos);
}

}  // namespace
