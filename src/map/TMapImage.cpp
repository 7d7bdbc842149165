/*
 * Implements the map raster as a row-major vector of colours, W by H, with pixel access that
 * ignores writes outside the raster and reads them as 0. Rectangle and FillRect put their corners
 * in order and draw through FillSpan, which clips to the raster and fills whole row slices. The
 * outline is four one-pixel spans drawn after the interior. LineTo steps a Bresenham line from the
 * pen position set by MoveTo and leaves the pen at its end, so chained LineTo calls join without
 * plotting a shared point twice.
 */
#include "map/TMapImage.h"

#include <algorithm>
#include <cstdlib>

TMapImage::TMapImage(std::int32_t Width, std::int32_t Height) {
  SetSize(Width, Height);
}

void TMapImage::SetSize(std::int32_t Width, std::int32_t Height) {
  W = std::max(Width, 0);
  H = std::max(Height, 0);
  // The product is taken in size_t so large sizes cannot overflow int32, and assign repaints an
  // existing raster white as well.
  Data.assign(static_cast<std::size_t>(W) * static_cast<std::size_t>(H), clWhite);
}

TColor TMapImage::Pixel(std::int32_t X, std::int32_t Y) const {
  if (X < 0 || Y < 0 || X >= W || Y >= H) return 0;
  return Data[static_cast<std::size_t>(Y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(X)];
}

void TMapImage::SetPixel(std::int32_t X, std::int32_t Y, TColor Color) {
  if (X < 0 || Y < 0 || X >= W || Y >= H) return;
  Data[static_cast<std::size_t>(Y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(X)] = Color;
}

// Fills X1..X2-1 by Y1..Y2-1, clipped to the raster.
void TMapImage::FillSpan(std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2, TColor Color) {
  X1 = std::max(X1, 0);
  Y1 = std::max(Y1, 0);
  X2 = std::min(X2, W);
  Y2 = std::min(Y2, H);
  if (X1 >= X2 || Y1 >= Y2) return;
  for (std::int32_t Y = Y1; Y < Y2; ++Y) {
    auto Row = Data.begin() + static_cast<std::ptrdiff_t>(Y) * W;
    std::fill(Row + X1, Row + X2, Color);
  }
}

void TMapImage::Rectangle(std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2) {
  if (X1 > X2) std::swap(X1, X2);
  if (Y1 > Y2) std::swap(Y1, Y2);
  // A rectangle of zero width or height draws nothing, not even its outline; for example (5,5,5,9)
  // returns here.
  if (X1 == X2 || Y1 == Y2) return;
  // The interior excludes the one-pixel border: for (0,0,4,4) this fills columns 1..2 by rows
  // 1..2, and the four edge spans below cover the rest.
  if (BrushStyle == TBrushStyle::bsSolid) FillSpan(X1 + 1, Y1 + 1, X2 - 1, Y2 - 1, BrushColor);
  FillSpan(X1, Y1, X2, Y1 + 1, PenColor);
  FillSpan(X1, Y2 - 1, X2, Y2, PenColor);
  FillSpan(X1, Y1, X1 + 1, Y2, PenColor);
  FillSpan(X2 - 1, Y1, X2, Y2, PenColor);
}

void TMapImage::FillRect(std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2) {
  if (X1 > X2) std::swap(X1, X2);
  if (Y1 > Y2) std::swap(Y1, Y2);
  FillSpan(X1, Y1, X2, Y2, BrushColor);
}

void TMapImage::MoveTo(std::int32_t X, std::int32_t Y) {
  PenX = X;
  PenY = Y;
}

void TMapImage::LineTo(std::int32_t X, std::int32_t Y) {
  // Bresenham from the pen position; the end point is left for the next line.
  std::int64_t X0 = PenX, Y0 = PenY;
  // Dy is kept negative so that Err = Dx + Dy is the usual combined error term, and 64-bit
  // arithmetic keeps differences between extreme int32 values from overflowing.
  const std::int64_t Dx = std::llabs(X - X0), Dy = -std::llabs(Y - Y0);
  const int Sx = X0 < X ? 1 : -1, Sy = Y0 < Y ? 1 : -1;
  std::int64_t Err = Dx + Dy;
  // From (0,0) to (3,1), with Dx 3, Dy -1 and Err 2, this plots (0,0), (1,0) and (2,1) and stops
  // on reaching (3,1).
  while (X0 != X || Y0 != Y) {
    SetPixel(static_cast<std::int32_t>(X0), static_cast<std::int32_t>(Y0), PenColor);
    const std::int64_t E2 = 2 * Err;
    if (E2 >= Dy) {
      Err += Dy;
      X0 += Sx;
    }
    if (E2 <= Dx) {
      Err += Dx;
      Y0 += Sy;
    }
  }
  MoveTo(X, Y);
}

void TMapImage::Draw(std::int32_t X, std::int32_t Y, const TMapImage& Source) {
  // 64-bit bounds so that far-off positions cannot overflow.
  const std::int64_t FromX = std::max<std::int64_t>(0, -std::int64_t{X});
  const std::int64_t FromY = std::max<std::int64_t>(0, -std::int64_t{Y});
  const std::int64_t ToX = std::min<std::int64_t>(Source.W, std::int64_t{W} - X);
  const std::int64_t ToY = std::min<std::int64_t>(Source.H, std::int64_t{H} - Y);
  // FromX..ToX and FromY..ToY are the visible columns and rows of Source, and each lands X and Y
  // further on in this raster; an empty range copies nothing.
  if (FromX >= ToX) return;
  for (std::int64_t Sy = FromY; Sy < ToY; ++Sy) {
    auto From = Source.Data.begin() + static_cast<std::ptrdiff_t>(Sy) * Source.W;
    auto To = Data.begin() + static_cast<std::ptrdiff_t>(Sy + Y) * W + X;
    std::copy(From + FromX, From + ToX, To + FromX);
  }
}
