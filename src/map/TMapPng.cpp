/*
 * Saves and loads the map raster as PNG through libpng's simplified interface. Saving repacks each
 * 0x00BBGGRR pixel into the three bytes R, G, B in row order. Loading has libpng convert any input
 * into that same layout, then unpacks it pixel by pixel. Errors carry the path and libpng's
 * message, and TPngControl's destructor frees the control block on every return.
 */
#include "map/TMapPng.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace {
// The simplified libpng interface keeps its state in a control block that must
// be freed on every path.
struct TPngControl {
  png_image Image;
  TPngControl() {
    // The simplified API requires a zeroed structure with its version set before any begin or
    // write call.
    std::memset(&Image, 0, sizeof(Image));
    Image.version = PNG_IMAGE_VERSION;
  }
  ~TPngControl() { png_image_free(&Image); }
  TPngControl(const TPngControl&) = delete;
  TPngControl& operator=(const TPngControl&) = delete;
};

bool Fail(std::string* Error, const std::string& Text) {
  if (Error) *Error = Text;
  return false;
}
}  // namespace

bool SaveMapPng(const TMapImage& Image, const std::string& Path, std::string* Error) {
  if (Image.Width() <= 0 || Image.Height() <= 0) return Fail(Error, "empty map image");
  std::vector<png_byte> Rgb;
  Rgb.reserve(Image.Pixels().size() * 3);
  for (const TColor C : Image.Pixels()) {
    Rgb.push_back(RedOf(C));
    Rgb.push_back(GreenOf(C));
    Rgb.push_back(BlueOf(C));
  }
  TPngControl Png;
  Png.Image.width = static_cast<png_uint_32>(Image.Width());
  Png.Image.height = static_cast<png_uint_32>(Image.Height());
  Png.Image.format = PNG_FORMAT_RGB;
  // A row stride of 0 lets libpng compute the packed stride, width times three bytes.
  if (!png_image_write_to_file(&Png.Image, Path.c_str(), 0, Rgb.data(), 0, nullptr))
    return Fail(Error, Path + ": " + Png.Image.message);
  return true;
}

bool LoadMapPng(const std::string& Path, TMapImage& Image, std::string* Error) {
  TPngControl Png;
  if (!png_image_begin_read_from_file(&Png.Image, Path.c_str()))
    return Fail(Error, Path + ": " + Png.Image.message);
  // Setting the format after begin_read asks libpng to convert to 8-bit RGB, dropping alpha and
  // expanding grey or palette images.
  Png.Image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> Rgb(PNG_IMAGE_SIZE(Png.Image));
  if (!png_image_finish_read(&Png.Image, nullptr, Rgb.data(), 0, nullptr))
    return Fail(Error, Path + ": " + Png.Image.message);
  const auto Width = static_cast<std::int32_t>(Png.Image.width);
  const auto Height = static_cast<std::int32_t>(Png.Image.height);
  Image.SetSize(Width, Height);
  std::size_t At = 0;
  for (std::int32_t Y = 0; Y < Height; ++Y)
    for (std::int32_t X = 0; X < Width; ++X, At += 3)
      Image.SetPixel(X, Y, RGBColor(Rgb[At], Rgb[At + 1], Rgb[At + 2]));
  return true;
}
