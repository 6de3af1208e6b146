// Chart fixtures and command runs for the GDAL driver tests.
#include "gdal_test_support.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>

namespace tilechart::test::gdal {

namespace tw = tilechart::writer;

double LongitudeAt(const Affine &t, double pixel, double line) {
  return t[0] + t[1] * pixel + t[2] * line;
}
double LatitudeAt(const Affine &t, double pixel, double line) {
  return t[3] + t[4] * pixel + t[5] * line;
}

// Width and height must be at least 1, because the last column and row are found by unsigned
// subtraction and 0 would wrap to 4294967295.
Corners CornersThrough(const Affine &t, uint32_t width, uint32_t height) {
  return CornersAt(t, 0, 0, width - 1, height - 1);
}

Corners CornersAt(const Affine &t, uint32_t firstColumn, uint32_t firstRow, uint32_t lastColumn,
                  uint32_t lastRow) {
  // Order: top-left, bottom-left, top-right, bottom-right.
  const uint32_t columns[4] = {firstColumn, firstColumn, lastColumn, lastColumn};
  const uint32_t rows[4] = {firstRow, lastRow, firstRow, lastRow};
  Corners corners{};
  for (size_t i = 0; i < 4; ++i) {
    // Whole numbers are pixel edges in the affine map, so half a pixel is added to reach the
    // centre: at 0.0015 degrees a pixel from -106, column 0 lies at -105.99925.
    const double pixel = columns[i] + 0.5;
    const double line = rows[i] + 0.5;
    corners[i] = {LatitudeAt(t, pixel, line), LongitudeAt(t, pixel, line), rows[i], columns[i]};
  }
  return corners;
}

Affine BoundsAffine(double north, double south, double west, double east, uint32_t width,
                    uint32_t height) {
  // The line step is negative when north is above south, since rows run downwards: 41 to 40 over
  // 200 rows gives -0.005. The zero cross terms mean no rotation or shear.
  return {west, (east - west) / width, 0, north, 0, (south - north) / height};
}

tw::Palette DistinctPalette() {
  tw::Palette palette{};
  for (size_t i = 0; i < palette.size(); ++i) {
    // The first value alone keeps up to 256 entries distinct; the third wraps, so entry 37 gets
    // 259 - 256 = 3.
    palette[i] = PaletteEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                              static_cast<uint8_t>(i * 7), 0};
  }
  return palette;
}

std::vector<uint8_t> PatternImage(uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The x / 16 term is an integer division that adds a jump every 16 columns: x = 16, y = 1
      // gives 48 + 7 + 11 = 66.
      pixels[size_t{y} * width + x] = static_cast<uint8_t>((x * 3 + y * 7 + (x / 16) * 11) % 250);
    }
  }
  return pixels;
}

void Paint(std::vector<uint8_t> &pixels, uint32_t width, uint32_t left, uint32_t top,
           uint32_t right, uint32_t bottom, uint8_t value) {
  // Right and bottom are exclusive, and the rectangle must lie inside the image as nothing is
  // clipped here.
  for (uint32_t y = top; y < bottom; ++y) {
    for (uint32_t x = left; x < right; ++x) pixels[size_t{y} * width + x] = value;
  }
}

tw::ChartBuilder Builder(const ChartPlan &plan) {
  tw::ChartBuilder builder(plan.version);
  // Or-ing keeps any other layout bits already set in the header.
  builder.Header().layoutFlags |= 1u;
  builder.SetGeometry(plan.width, plan.height, plan.tileWidth, plan.tileHeight);
  builder.SetTilePalette(DistinctPalette());
  for (int i = 0; i < 4; ++i) {
    const Corner &c = plan.corners[static_cast<size_t>(i)];
    builder.SetCorner(i, tw::CornerFromDegrees(c.latitude, c.longitude, c.row, c.column));
  }
  builder.SetImage(plan.pixels);
  return builder;
}

std::string ScratchPath(const std::string &name) {
  return std::string(TC_GDAL_SCRATCH) + "/" + name;
}

std::string WriteScratch(const std::string &name, const tw::Bytes &bytes) {
  const std::string path = ScratchPath(name);
  // Throwing stops a test here instead of letting it go on with a path to a chart that was not
  // written.
  if (!tw::WriteFile(path, bytes)) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string Quote(const std::string &path) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

CommandResult RunCommand(const std::string &command) {
  CommandResult result;
  // popen captures stdout only, so stderr is joined to it. The redirection binds to the last
  // command in the string.
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, got);
  // The output is drained to its end first, so a command that prints a lot is not cut off by a
  // closed pipe.
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<uint8_t> ReadBand(const std::string &path, int *width, int *height) {
  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!dataset || dataset->GetRasterCount() < 1) return {};
  const int w = dataset->GetRasterXSize();
  const int h = dataset->GetRasterYSize();
  // Both sizes are widened before multiplying, so a large raster does not overflow int.
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
  if (dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, pixels.data(), w, h, GDT_Byte, 0,
                                          0) != CE_None) {
    return {};
  }
  // The sizes are set only on success; after a failure the caller's values are unchanged.
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return pixels;
}

void ExpectClean(const CommandResult &result, const std::string &what) {
  EXPECT_EQ(result.exitCode, 0) << what << ": " << result.output;
  // A GDAL tool can warn and still exit with 0, so the text is searched as well.
  EXPECT_EQ(result.output.find("Warning"), std::string::npos) << what << ": " << result.output;
  EXPECT_EQ(result.output.find("ERROR"), std::string::npos) << what << ": " << result.output;
}

}  // namespace tilechart::test::gdal
