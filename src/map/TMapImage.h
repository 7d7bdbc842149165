#pragma once
// The map raster: 32-bit pixels holding Windows colour values (0x00BBGGRR),
// with the handful of canvas operations the drive map draws with. Rectangles
// exclude their right and bottom edges and lines their end point, so blocks
// that share a border line line up exactly as on the desktop canvas.

#include <cstdint>
#include <vector>

// A Windows colour value: red in the lowest byte, blue in the third.
using TColor = std::uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSilver = 0xC0C0C0;

constexpr std::uint8_t RedOf(TColor C) {
  return static_cast<std::uint8_t>(C & 0xFF);
}
constexpr std::uint8_t GreenOf(TColor C) {
  return static_cast<std::uint8_t>((C >> 8) & 0xFF);
}
constexpr std::uint8_t BlueOf(TColor C) {
  return static_cast<std::uint8_t>((C >> 16) & 0xFF);
}
constexpr TColor RGBColor(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
  return static_cast<TColor>(R) | (static_cast<TColor>(G) << 8) | (static_cast<TColor>(B) << 16);
}

enum class TBrushStyle { bsSolid, bsClear };

class TMapImage {
 public:
  TMapImage() = default;
  // A raster of the given size, every pixel white.
  TMapImage(std::int32_t Width, std::int32_t Height);

  std::int32_t Width() const { return W; }
  std::int32_t Height() const { return H; }
  // Resizes and paints every pixel white; negative sizes count as 0.
  void SetSize(std::int32_t Width, std::int32_t Height);

  TColor PenColor = clBlack;
  TColor BrushColor = clWhite;
  TBrushStyle BrushStyle = TBrushStyle::bsSolid;

  // Pixel at (X, Y); 0 outside the raster.
  TColor Pixel(std::int32_t X, std::int32_t Y) const;
  void SetPixel(std::int32_t X, std::int32_t Y, TColor Color);

  // Outline in the pen, interior in the brush (none when the brush is clear);
  // covers X1..X2-1 by Y1..Y2-1.
  void Rectangle(std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2);
  // Brush only, no outline; same extent as Rectangle.
  void FillRect(std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2);
  // Pen position and a line in the pen from it to (X, Y), the end point excluded.
  void MoveTo(std::int32_t X, std::int32_t Y);
  void LineTo(std::int32_t X, std::int32_t Y);
  // Copies Source with its top-left corner at (X, Y), clipped.
  void Draw(std::int32_t X, std::int32_t Y, const TMapImage& Source);

  const std::vector<TColor>& Pixels() const { return Data; }
  bool operator==(const TMapImage& Other) const { return W == Other.W && H == Other.H && Data == Other.Data; }

 private:
  void FillSpan(std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2, TColor Color);

  std::int32_t W = 0;
  std::int32_t H = 0;
  std::int32_t PenX = 0;
  std::int32_t PenY = 0;
  std::vector<TColor> Data;
};
