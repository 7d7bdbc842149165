/*
 * Draws the map raster as terminal text by sampling the centre pixel of each BlockSize square. In
 * colour mode, two block rows share one text line: the upper-half block character takes the upper
 * block as its foreground and the lower block as its background, both as 24-bit escape codes. In
 * plain mode, each block becomes the character of the state whose palette colour matches exactly.
 * WriteMapToTerminal picks the mode from NO_COLOR and whether the stream is a terminal, then
 * appends a legend built from the same state table.
 */
#include "map/TMapTerminal.h"

#include <unistd.h>

#include <cstdlib>

#include "map/TWunit_Painter.h"

namespace {
const char* const UpperHalf = "\u2580";
const char* const FullBlock = "\u2588";

void AppendRgb(std::string& Out, const char* Kind, TColor C) {
  Out += "\x1b[";
  Out += Kind;
  Out += ";2;" + std::to_string(RedOf(C)) + ";" + std::to_string(GreenOf(C)) + ";" +
         std::to_string(BlueOf(C)) + "m";
}

const char* const Reset = "\x1b[0m";

// The seven states in the order of the settings: colour, plain character, caption.
struct TStateInfo {
  // A pointer to member, so one table serves any TMapColors palette.
  TColor TMapColors::*Color;
  char Char;
  const char* Caption;
};
constexpr TStateInfo States[] = {{&TMapColors::FreeColor, '.', "Free Space"},
                                 {&TMapColors::FileColor, '#', "Files"},
                                 {&TMapColors::DirectoryColor, 'D', "Directories"},
                                 {&TMapColors::FragmentedColor, 'F', "Fragmented"},
                                 {&TMapColors::MovedColor, '*', "Moved"},
                                 {&TMapColors::LockedColor, 'L', "Locked"},
                                 {&TMapColors::MftColor, 'M', "Master File Table (MFT)"}};
}  // namespace

TColor BlockColor(const TMapImage& Image, std::int32_t BlockSize, std::int32_t Row, std::int32_t Column) {
  // With BlockSize 4, the block at row 1, column 2 samples pixel (10, 6).
  return Image.Pixel(Column * BlockSize + BlockSize / 2, Row * BlockSize + BlockSize / 2);
}

char PlainMapChar(TColor Color, const TMapColors& Palette) {
  for (const auto& State : States)
    if (Palette.*State.Color == Color) return State.Char;
  // '?' marks a sampled colour that matches no state exactly.
  return '?';
}

std::string RenderMapColor(const TMapImage& Image, std::int32_t BlockSize) {
  if (BlockSize <= 0) return {};
  // Integer division drops partial blocks at the right and bottom edges; for example, width 10
  // with BlockSize 4 gives 2 columns.
  const std::int32_t Columns = Image.Width() / BlockSize, Rows = Image.Height() / BlockSize;
  std::string Out;
  for (std::int32_t Row = 0; Row < Rows; Row += 2) {
    for (std::int32_t Column = 0; Column < Columns; ++Column) {
      const TColor Upper = BlockColor(Image, BlockSize, Row, Column);
      AppendRgb(Out, "38", Upper);
      // With an odd row count the last line has no lower block, so code 49 restores the terminal's
      // default background instead of painting one.
      if (Row + 1 < Rows) {
        AppendRgb(Out, "48", BlockColor(Image, BlockSize, Row + 1, Column));
      } else {
        Out += "\x1b[49m";
      }
      Out += UpperHalf;
    }
    // Resetting at each line end keeps the background colour from running into the rest of the
    // line or into later output.
    Out += Reset;
    Out += '\n';
  }
  return Out;
}

std::string RenderMapPlain(const TMapImage& Image, std::int32_t BlockSize, const TMapColors& Palette) {
  if (BlockSize <= 0) return {};
  const std::int32_t Columns = Image.Width() / BlockSize, Rows = Image.Height() / BlockSize;
  std::string Out;
  for (std::int32_t Row = 0; Row < Rows; ++Row) {
    for (std::int32_t Column = 0; Column < Columns; ++Column)
      Out += PlainMapChar(BlockColor(Image, BlockSize, Row, Column), Palette);
    Out += '\n';
  }
  return Out;
}

std::string RenderMapLegend(bool Color, const TMapColors& Palette, bool WithMft) {
  std::string Out;
  for (const auto& State : States) {
    // The MFT entry is left out when WithMft is false.
    if (!WithMft && State.Color == &TMapColors::MftColor) continue;
    if (!Out.empty()) Out += "  ";
    if (Color) {
      AppendRgb(Out, "38", Palette.*State.Color);
      Out += FullBlock;
      Out += Reset;
    } else {
      Out += State.Char;
    }
    Out += ' ';
    Out += State.Caption;
  }
  Out += '\n';
  return Out;
}

bool MapColorWanted(int Fd) {
  const char* NoColor = std::getenv("NO_COLOR");
  // An empty NO_COLOR leaves colour on; any non-empty value turns it off.
  if (NoColor && *NoColor) return false;
  return ::isatty(Fd) == 1;
}

void WriteMapToTerminal(const TMapImage& Image, std::int32_t BlockSize, std::FILE* Out, bool WithMft) {
  const bool Color = MapColorWanted(::fileno(Out));
  const TMapColors Palette = CurrentMapColors();
  const std::string Text =
      (Color ? RenderMapColor(Image, BlockSize) : RenderMapPlain(Image, BlockSize, Palette)) +
      RenderMapLegend(Color, Palette, WithMft);
  std::fwrite(Text.data(), 1, Text.size(), Out);
  // Flushed at once so the whole map and legend are out before this returns.
  std::fflush(Out);
}
