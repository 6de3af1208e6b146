// Shared pieces of the GDAL driver tests: charts made by the writer, and the
// GDAL command-line tools run as a user runs them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "writer/chart_writer.h"

namespace tilechart::test::gdal {

// GDAL's command-line tools, as CMake found them.
inline const std::string kGdalInfo = TC_GDALINFO;
inline const std::string kGdalTranslate = TC_GDAL_TRANSLATE;
inline const std::string kGdalWarp = TC_GDALWARP;
inline const std::string kGdalAddo = TC_GDALADDO;
inline const std::string kGdalBuildVrt = TC_GDALBUILDVRT;
inline const std::string kGdalTransform = TC_GDALTRANSFORM;

// A corner as `make` writes it: the centre of pixel (row, column) at a
// latitude and longitude.
struct Corner {
  double latitude = 0;
  double longitude = 0;
  uint32_t row = 0;
  uint32_t column = 0;
};
using Corners = std::array<Corner, 4>;  // top-left, bottom-left, top-right, bottom-right

// An affine map from GDAL pixel/line (0 at the outer edge of the top-left
// pixel) to longitude/latitude, in GDAL's geotransform order.
using Affine = std::array<double, 6>;
double LongitudeAt(const Affine &t, double pixel, double line);
double LatitudeAt(const Affine &t, double pixel, double line);

// The corner pixels of a width x height image, their centres placed by `t`.
Corners CornersThrough(const Affine &t, uint32_t width, uint32_t height);
// Corners at the given first and last columns and rows (a charted area
// inside a collar), their centres placed by `t`.
Corners CornersAt(const Affine &t, uint32_t firstColumn, uint32_t firstRow, uint32_t lastColumn,
                  uint32_t lastRow);

// The affine map of an image whose outer edges are the given bounds.
Affine BoundsAffine(double north, double south, double west, double east, uint32_t width,
                    uint32_t height);

// A palette whose entries all differ: red 7i, green 255 - i, blue i.
tilechart::writer::Palette DistinctPalette();

// Image pixels, top row first, in a pattern that differs from tile to tile
// and row to row, using values below 250 only.
std::vector<uint8_t> PatternImage(uint32_t width, uint32_t height);

// Paints a rectangle of `value` into an image.
void Paint(std::vector<uint8_t> &pixels, uint32_t width, uint32_t left, uint32_t top,
           uint32_t right, uint32_t bottom, uint8_t value);

// What the tests build a chart from.
struct ChartPlan {
  uint32_t version = 10;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tileWidth = 0;
  uint32_t tileHeight = 0;
  Corners corners{};
  std::vector<uint8_t> pixels;  // width x height, top row first
};

// A builder with the plan's geometry, corners, image and DistinctPalette,
// margins following from the corners (layoutFlags bit 0), as `make` does.
tilechart::writer::ChartBuilder Builder(const ChartPlan &plan);

// A file in the test's scratch folder, written from `bytes`.
std::string WriteScratch(const std::string &name, const tilechart::writer::Bytes &bytes);
std::string ScratchPath(const std::string &name);

// A command's exit status and everything it printed (stdout and stderr).
struct CommandResult {
  int exitCode = -1;
  std::string output;
};
// Runs `command` through the shell; -1 when it did not exit normally.
CommandResult RunCommand(const std::string &command);
// A path quoted for the shell.
std::string Quote(const std::string &path);
// Fails the test when a command failed or printed a warning or an error.
void ExpectClean(const CommandResult &result, const std::string &what);

// The pixels of band 1 of a raster GDAL can open, top row first; empty when
// it cannot be opened or read.
std::vector<uint8_t> ReadBand(const std::string &path, int *width = nullptr, int *height = nullptr);

}  // namespace tilechart::test::gdal
