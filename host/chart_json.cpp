/*
 * Builds one ordered JSON object from an open chart. DescribeChartJson is the entry point: it
 * assigns the top-level keys one after another, and because ordered_json keeps insertion order,
 * the order of those assignments is the order of the output. The longer sections come from the
 * helpers above it, which share no state and each return a finished value. Coordinates and fitted
 * numbers pass through Number on the way. A value that cannot be given is mostly written as null,
 * so its key stays present for readers.
 */
#include "host/chart_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/formatting.h"
#include "host/georeference.h"

namespace tilechart::host {
namespace {

using Json = nlohmann::ordered_json;

// A double that JSON can carry (NaN and infinities become null).
Json Number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Counts distinct colours by packing each entry into one 24-bit key, so 1, 2, 3 becomes 0x010203,
// and letting the set drop repeats. The fourth byte is left out: entries that differ only there
// count as one colour. The result runs from 1 to 256.
Json PaletteColours(const PaletteEntry (&palette)[256]) {
  std::set<uint32_t> colours;
  for (const PaletteEntry &e : palette) {
    colours.insert(uint32_t{e.red} << 16 | uint32_t{e.green} << 8 | e.blue);
  }
  return colours.size();
}

// Works on the fourth byte of each entry alone. The set is sorted, so its first and last elements
// are the minimum and maximum, and with 256 entries it is never empty.
Json GrayLevels(const PaletteEntry (&palette)[256]) {
  std::set<uint8_t> levels;
  for (const PaletteEntry &e : palette) levels.insert(e.fourth);
  return Json{{"min", *levels.begin()}, {"max", *levels.rbegin()}, {"distinct", levels.size()}};
}

// Gathers the stored length of every tile, then derives the spread, the total and the ratio to the
// unpacked size. The file's size is read separately and may fail without affecting the other
// figures.
Json TileStatistics(const Chart &chart) {
  const ChartInfo &info = chart.info();
  std::vector<uint32_t> lengths;
  lengths.reserve(static_cast<size_t>(chart.tileCount()));
  // A cut file is told from the tile table alone: blocks that end past the
  // file's end, counted without decoding a tile.
  std::error_code error;
  // The overload with an error code does not throw. On failure its return value is meaningless, so
  // each use of fileBytes below is guarded by `error`, and both figures that depend on it become
  // null.
  const uintmax_t fileBytes = std::filesystem::file_size(chart.path(), error);
  uint64_t pastEnd = 0;
  for (int32_t row = 0; row < chart.tilesDown(); ++row) {
    for (int32_t column = 0; column < chart.tilesAcross(); ++column) {
      const int32_t number = chart.TileNumber(column, row);
      lengths.push_back(chart.TileLength(number));
      // A block that ends exactly at the file's size is complete; only an end beyond it counts.
      if (!error && chart.TileBlockEnd(number) > fileBytes) ++pastEnd;
    }
  }
  // One byte a pixel over whole tiles, padding included: 4 tiles of 256 x 256 give 262144. This is
  // therefore not the size of the image itself.
  const uint64_t raw = uint64_t{info.tileWidth} * info.tileHeight * lengths.size();
  Json stats{{"count", lengths.size()},
             {"rawBytes", raw},
             {"fileBytes", error ? Json(nullptr) : Json(fileBytes)},
             {"pastEndOfFile", error ? Json(nullptr) : Json(pastEnd)}};
  // With no tiles, front(), back() and the median's index would have nothing to read, so the
  // function leaves early with both keys set to null.
  if (lengths.empty()) {
    stats["compressedBytes"] = nullptr;
    stats["ratio"] = nullptr;
    return stats;
  }
  // Sorting serves the median as well as the smallest and largest lengths.
  std::sort(lengths.begin(), lengths.end());
  // Summed in 64 bits, since many 32-bit lengths together can pass 32 bits.
  uint64_t total = 0;
  for (uint32_t length : lengths) total += length;
  // For an odd count this is the middle element; for an even count the median is the mean of the
  // two around the middle. Lengths 10, 20, 40, 50 give middle = 2 and (20 + 40) / 2 = 30. They are
  // converted to double before the addition, so the sum cannot wrap.
  const size_t middle = lengths.size() / 2;
  const double median = lengths.size() % 2 == 1
                            ? double(lengths[middle])
                            : (double(lengths[middle - 1]) + double(lengths[middle])) / 2.0;
  stats["compressedBytes"] =
      Json{{"min", lengths.front()}, {"median", median}, {"max", lengths.back()}, {"total", total}};
  // Below 1 the streams are smaller than the pixels: 65536 bytes for 262144 pixels gives 0.25.
  // Null avoids a division by zero.
  stats["ratio"] = raw == 0 ? Json(nullptr) : Json(double(total) / double(raw));
  return stats;
}

// The cell code's fields only where the code stands for a place.
Json CellCodeJson(const ChartDescription &d) {
  // Readers must look at hasPosition first: when it is false the four decoded fields are absent
  // rather than null. The text is written either way, because CellCodeText has wording for both
  // cases.
  const bool position = CellCodeHasPosition(d.info);
  Json cell{{"word", HexWord(d.cellCode)}, {"hasPosition", position}};
  if (position) {
    const CellCode decoded = DecodeCellCode(d.cellCode);
    cell["latitude"] = decoded.latitude;
    cell["westLongitude"] = decoded.westLongitude;
    cell["latitudeEighths"] = decoded.latitudeEighths;
    cell["longitudeEighths"] = decoded.longitudeEighths;
  }
  cell["text"] = CellCodeText(d);
  return cell;
}

Json PixelJson(const PixelPoint &p) { return Json::array({Number(p.x), Number(p.y)}); }

// Longitude first, as GeoJSON and WKT give points; continuous over the
// chart, so a ring across the antimeridian passes 180 rather than jumping.
Json LonLatJson(const GeoPoint &g) {
  return Json::array({Number(g.longitude), Number(g.latitude)});
}

// The mapping between pixels and the globe, the geotransform where one
// fits, and the neatline; a chart whose corners cannot georeference gets
// the reason instead.
Json GeoreferenceJson(const ChartInfo &info) {
  Json out;
  out["pixelConvention"] =
      "pixel coordinates from the image's top-left edge; a corner ties the centre of its "
      "pixel (column + 0.5, row + 0.5)";
  std::optional<Georeference> geo;
  try {
    // Construction throws when the corners cannot be used. Catching GeoreferenceError here
    // confines the failure to this section, which then holds just the convention and the problem;
    // other exceptions pass through to the caller.
    geo.emplace(info);
  } catch (const GeoreferenceError &e) {
    out["problem"] = e.what();
    return out;
  }
  out["problem"] = nullptr;
  out["mapping"] = MappingName(geo->mapping());
  const std::optional<AffineFit> fit = geo->affineFit();
  out["affineResidualPixels"] = fit ? Number(fit->maxResidualPixels) : Json(nullptr);
  const std::optional<Affine> transform = geo->geotransform();
  // Null, not an empty array, tells a reader that no geotransform fits.
  out["geotransform"] = transform ? Json::array() : Json(nullptr);
  if (transform) {
    for (double term : *transform) out["geotransform"].push_back(Number(term));
  }
  const std::optional<PixelRing> pixels = geo->NeatlinePixels();
  const std::optional<GeoRing> places = geo->NeatlineGeo();
  const std::optional<GeoBox> box = geo->NeatlineBox();
  // The neatline is all or nothing: if the pixels, the places or the box is missing, the whole
  // entry is null.
  if (!pixels || !places || !box) {
    out["neatline"] = nullptr;
    return out;
  }
  Json ringPixels = Json::array(), ringPlaces = Json::array();
  // Both rings are filled with the same index, so entry k of "pixels" and entry k of "lonLat" are
  // the same vertex. The rings are left open: four points, with the first not repeated at the end.
  for (size_t k = 0; k < 4; ++k) {
    ringPixels.push_back(PixelJson((*pixels)[k]));
    ringPlaces.push_back(LonLatJson((*places)[k]));
  }
  out["neatline"] = Json{{"pixels", ringPixels},
                         {"lonLat", ringPlaces},
                         {"boundingBox", Json{{"south", Number(box->south)},
                                              {"north", Number(box->north)},
                                              {"west", Number(box->west)},
                                              {"east", Number(box->east)},
                                              {"crossesAntimeridian", box->crossesAntimeridian}}}};
  return out;
}

// The texts as JSON strings (UTF-8; other bytes read as Latin-1), and for
// a text that is not UTF-8 its bytes in hex as well, so nothing is lost.
Json Texts(const std::string &primary, const std::string &secondary) {
  Json texts{{"primary", TextAsUtf8(primary)}, {"secondary", TextAsUtf8(secondary)}};
  // The hex keys appear only for a text that needs them, so their presence also tells a reader
  // that the string beside them was read as Latin-1.
  if (!IsUtf8(primary)) texts["primaryHex"] = HexBytes(primary);
  if (!IsUtf8(secondary)) texts["secondaryHex"] = HexBytes(secondary);
  return texts;
}

}  // namespace

Json DescribeChartJson(const Chart &chart) {
  const ChartDescription &d = chart.description();
  const ChartInfo &info = d.info;
  Json corners = Json::array();
  // Corners are listed in the chart's stored order, not ring order, and each carries its name so
  // that readers need not rely on position.
  for (size_t i = 0; i < 4; ++i) {
    const double latitude = info.cornerDegrees[i].latitude;
    const double longitude = info.cornerDegrees[i].longitude;
    corners.push_back(Json{{"corner", CornerName(i)},
                           {"column", info.cornerPixels[i].pixelColumn},
                           {"row", info.cornerPixels[i].pixelRow},
                           {"latitude", Number(latitude)},
                           {"longitude", Number(longitude)},
                           {"latitudeDms", Dms(latitude, 'N', 'S')},
                           {"longitudeDms", Dms(longitude, 'E', 'W')}});
  }
  // Drops the low eight bits and keeps the rest: 0x00000300 gives 3. The full word is written
  // beside it as classBits.
  const uint32_t auxClass = info.auxClassBits >> 8;

  Json out;
  out["path"] = chart.path();
  out["file"] = Json{{"kind", info.fileKind}, {"version", info.formatVersion}};
  out["texts"] = Texts(FieldText(info.primaryText), FieldText(info.secondaryText));
  out["image"] = Json{{"width", info.imageWidth}, {"height", info.imageHeight}};
  out["tile"] = Json{{"width", info.tileWidth}, {"height", info.tileHeight}};
  out["grid"] = Json{{"across", info.tilesAcross},
                     {"down", info.tilesDown},
                     {"tiles", chart.tileCount()},
                     {"verticalPadding", d.verticalPadding}};
  out["corners"] = corners;
  out["margins"] = Json{{"left", info.insets[SDK_INSET_LEFT]},
                        {"top", info.insets[SDK_INSET_TOP]},
                        {"right", info.insets[SDK_INSET_RIGHT]},
                        {"bottom", info.insets[SDK_INSET_BOTTOM]}};
  out["scale"] = Json{{"denominator", info.scaleDenominator},
                      {"text", ScaleText(info.scaleDenominator)},
                      {"classBits", HexWord(info.auxClassBits)},
                      {"auxClass", auxClass}};
  out["cellCode"] = CellCodeJson(d);
  out["georeference"] = GeoreferenceJson(info);
  out["words"] =
      Json{{"auxValue1", info.auxValue1},       {"auxValue2", info.auxValue2},
           {"packedLow", info.packedLow},       {"packedHigh", info.packedHigh},
           {"infoWord1", info.infoWord1},       {"infoWord2", info.infoWord2},
           {"infoWord3Low", info.infoWord3Low}, {"infoWord3Top", HexWord(info.infoWord3Top)}};
  // The null reserves the key's place in the order, so a caller that assigns the count later does
  // not move it to the end.
  out["tilePalette"] =
      Json{{"distinctColours", PaletteColours(info.tilePalette)}, {"usedByTiles", nullptr}};
  out["altPalette"] = Json{{"distinctColours", PaletteColours(info.altPalette)},
                           {"grayLevels", GrayLevels(info.altPalette)}};
  out["tiles"] = TileStatistics(chart);
  return out;
}

}  // namespace tilechart::host
