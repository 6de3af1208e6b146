// `tilechart info CHART [--json] [--colours]`: everything the module tells a
// host about a chart, as text for a person or as one JSON object with a
// fixed key order. Only the header and tables are read, so it takes the same
// time for any chart; --colours decodes every tile to count the colours the
// tiles use.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "host/formatting.h"
#include "host/georeference.h"
#include "host/tilechart_host.h"
#include "tools/commands.h"
#include "tools/progress.h"
#include "tools/text_escape.h"

namespace tilechart::tools {
namespace {

using Json = nlohmann::ordered_json;

struct InfoOptions {
  std::string chart;
  std::string module;
  bool json = false;
  bool colours = false;
};

// A double that JSON can carry (NaN and infinities become null).
Json Number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json PaletteColours(const PaletteEntry (&palette)[256]) {
  std::set<uint32_t> colours;
  for (const PaletteEntry &e : palette) {
    colours.insert(uint32_t{e.red} << 16 | uint32_t{e.green} << 8 | e.blue);
  }
  return colours.size();
}

Json GrayLevels(const PaletteEntry (&palette)[256]) {
  std::set<uint8_t> levels;
  for (const PaletteEntry &e : palette) levels.insert(e.fourth);
  return Json{{"min", *levels.begin()}, {"max", *levels.rbegin()}, {"distinct", levels.size()}};
}

// Colours the tiles use: the distinct pixel values over every tile, and the
// distinct colours they map to. Null, with the tile named on stderr, when a
// tile cannot be decoded.
Json ColoursUsed(const host::Chart &chart) {
  std::array<bool, 256> used{};
  host::Tile tile;
  Progress progress("colours", chart.tileCount());
  uint64_t done = 0;
  for (int32_t row = 0; row < chart.tilesDown(); ++row) {
    for (int32_t column = 0; column < chart.tilesAcross(); ++column) {
      const host::TileOutcome outcome = chart.CheckTile(column, row, &tile);
      if (!outcome.ok()) {
        progress.Clear();
        PrintError(outcome.Describe() + "; the colours used are not counted");
        return nullptr;
      }
      for (uint8_t pixel : tile.pixels) used[pixel] = true;
      progress.Update(++done);
    }
  }
  progress.Clear();
  std::set<uint32_t> colours;
  size_t values = 0;
  for (size_t i = 0; i < used.size(); ++i) {
    if (!used[i]) continue;
    ++values;
    const PaletteEntry &e = chart.info().tilePalette[i];
    colours.insert(uint32_t{e.red} << 16 | uint32_t{e.green} << 8 | e.blue);
  }
  return Json{{"pixelValues", values}, {"colours", colours.size()}};
}

Json TileStatistics(const host::Chart &chart) {
  const ChartInfo &info = chart.info();
  std::vector<uint32_t> lengths;
  lengths.reserve(static_cast<size_t>(chart.tileCount()));
  for (int32_t row = 0; row < chart.tilesDown(); ++row) {
    for (int32_t column = 0; column < chart.tilesAcross(); ++column) {
      lengths.push_back(chart.TileLength(chart.TileNumber(column, row)));
    }
  }
  const uint64_t raw = uint64_t{info.tileWidth} * info.tileHeight * lengths.size();
  Json stats{{"count", lengths.size()}, {"rawBytes", raw}};
  if (lengths.empty()) {
    stats["compressedBytes"] = nullptr;
    stats["ratio"] = nullptr;
    return stats;
  }
  std::sort(lengths.begin(), lengths.end());
  uint64_t total = 0;
  for (uint32_t length : lengths) total += length;
  const size_t middle = lengths.size() / 2;
  const double median = lengths.size() % 2 == 1
                            ? double(lengths[middle])
                            : (double(lengths[middle - 1]) + double(lengths[middle])) / 2.0;
  stats["compressedBytes"] =
      Json{{"min", lengths.front()}, {"median", median}, {"max", lengths.back()}, {"total", total}};
  stats["ratio"] = raw == 0 ? Json(nullptr) : Json(double(total) / double(raw));
  return stats;
}

// The cell code's fields only where the code stands for a place.
Json CellCodeJson(const host::ChartDescription &d) {
  const bool position = host::CellCodeHasPosition(d.info);
  Json cell{{"word", host::HexWord(d.cellCode)}, {"hasPosition", position}};
  if (position) {
    const host::CellCode decoded = host::DecodeCellCode(d.cellCode);
    cell["latitude"] = decoded.latitude;
    cell["westLongitude"] = decoded.westLongitude;
    cell["latitudeEighths"] = decoded.latitudeEighths;
    cell["longitudeEighths"] = decoded.longitudeEighths;
  }
  cell["text"] = host::CellCodeText(d);
  return cell;
}

Json PixelJson(const host::PixelPoint &p) { return Json::array({Number(p.x), Number(p.y)}); }

// Longitude first, as GeoJSON and WKT give points; continuous over the
// chart, so a ring across the antimeridian passes 180 rather than jumping.
Json LonLatJson(const host::GeoPoint &g) {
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
  std::optional<host::Georeference> geo;
  try {
    geo.emplace(info);
  } catch (const host::GeoreferenceError &e) {
    out["problem"] = e.what();
    return out;
  }
  out["problem"] = nullptr;
  out["mapping"] = host::MappingName(geo->mapping());
  const std::optional<host::AffineFit> fit = geo->affineFit();
  out["affineResidualPixels"] = fit ? Number(fit->maxResidualPixels) : Json(nullptr);
  const std::optional<host::Affine> transform = geo->geotransform();
  out["geotransform"] = transform ? Json::array() : Json(nullptr);
  if (transform) {
    for (double term : *transform) out["geotransform"].push_back(Number(term));
  }
  const std::optional<host::PixelRing> pixels = geo->NeatlinePixels();
  const std::optional<host::GeoRing> places = geo->NeatlineGeo();
  const std::optional<host::GeoBox> box = geo->NeatlineBox();
  if (!pixels || !places || !box) {
    out["neatline"] = nullptr;
    return out;
  }
  Json ringPixels = Json::array(), ringPlaces = Json::array();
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
  Json texts{{"primary", host::TextAsUtf8(primary)}, {"secondary", host::TextAsUtf8(secondary)}};
  if (!host::IsUtf8(primary)) texts["primaryHex"] = HexBytes(primary);
  if (!host::IsUtf8(secondary)) texts["secondaryHex"] = HexBytes(secondary);
  return texts;
}

// `usedByTiles` is counted only when `countColours` (null otherwise).
Json Describe(const host::Chart &chart, bool countColours) {
  const host::ChartDescription &d = chart.description();
  const ChartInfo &info = d.info;
  Json corners = Json::array();
  for (size_t i = 0; i < 4; ++i) {
    const double latitude = info.cornerDegrees[i].latitude;
    const double longitude = info.cornerDegrees[i].longitude;
    corners.push_back(Json{{"corner", host::CornerName(i)},
                           {"column", info.cornerPixels[i].pixelColumn},
                           {"row", info.cornerPixels[i].pixelRow},
                           {"latitude", Number(latitude)},
                           {"longitude", Number(longitude)},
                           {"latitudeDms", host::Dms(latitude, 'N', 'S')},
                           {"longitudeDms", host::Dms(longitude, 'E', 'W')}});
  }
  const uint32_t auxClass = info.auxClassBits >> 8;

  Json out;
  out["path"] = chart.path();
  out["file"] = Json{{"kind", info.fileKind}, {"version", info.formatVersion}};
  out["texts"] = Texts(host::FieldText(info.primaryText), host::FieldText(info.secondaryText));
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
                      {"text", host::ScaleText(info.scaleDenominator)},
                      {"classBits", host::HexWord(info.auxClassBits)},
                      {"auxClass", auxClass}};
  out["cellCode"] = CellCodeJson(d);
  out["georeference"] = GeoreferenceJson(info);
  out["words"] =
      Json{{"auxValue1", info.auxValue1},       {"auxValue2", info.auxValue2},
           {"packedLow", info.packedLow},       {"packedHigh", info.packedHigh},
           {"infoWord1", info.infoWord1},       {"infoWord2", info.infoWord2},
           {"infoWord3Low", info.infoWord3Low}, {"infoWord3Top", host::HexWord(info.infoWord3Top)}};
  out["tilePalette"] = Json{{"distinctColours", PaletteColours(info.tilePalette)},
                            {"usedByTiles", countColours ? ColoursUsed(chart) : Json(nullptr)}};
  out["altPalette"] = Json{{"distinctColours", PaletteColours(info.altPalette)},
                           {"grayLevels", GrayLevels(info.altPalette)}};
  out["tiles"] = TileStatistics(chart);
  return out;
}

std::string Show(const Json &value) {
  if (value.is_null()) return "n/a";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) {
    return host::DecimalText(value.get<double>());
  }
  return value.dump();
}

std::string Point(const Json &pair) { return Show(pair[0]) + ", " + Show(pair[1]); }

// A longitude, latitude pair for a person: the longitude in -180..180 (the
// JSON keeps the ring's continuous longitudes).
std::string Place(const Json &pair) {
  if (!pair[0].is_number()) return Point(pair);
  return Show(Json(std::remainder(pair[0].get<double>(), 360.0))) + ", " + Show(pair[1]);
}

void PrintGeoreference(const Json &g) {
  const auto line = [](const std::string &text) { std::printf("%s\n", text.c_str()); };
  if (!g["problem"].is_null()) {
    line("Georeference: none, " + Show(g["problem"]));
    return;
  }
  std::string mapping = "Georeference: " + Show(g["mapping"]) + " mapping, exact at the corners";
  if (!g["affineResidualPixels"].is_null()) {
    mapping += "; affine fit within " + Show(g["affineResidualPixels"]) + " pixels";
  }
  line(mapping);
  const Json &t = g["geotransform"];
  if (t.is_null()) {
    line("Geotransform: none (no affine transform meets the corners within 0.25 pixels)");
  } else {
    line("Geotransform: " + Show(t[0]) + ", " + Show(t[1]) + ", " + Show(t[2]) + ", " + Show(t[3]) +
         ", " + Show(t[4]) + ", " + Show(t[5]));
  }
  const Json &n = g["neatline"];
  if (n.is_null()) {
    line("Neatline: none (the margins leave no charted area)");
    return;
  }
  line("Neatline (pixel x, y; longitude, latitude):");
  for (size_t k = 0; k < 4; ++k) {
    line("  (" + Point(n["pixels"][k]) + ")  " + Place(n["lonLat"][k]));
  }
  const Json &b = n["boundingBox"];
  line("Bounding box: south " + Show(b["south"]) + ", north " + Show(b["north"]) + ", west " +
       Show(b["west"]) + ", east " + Show(b["east"]) +
       (b["crossesAntimeridian"].get<bool>() ? " (across the antimeridian)" : ""));
}

// A fraction as a percentage with one decimal: "40.4%".
std::string Percent(const Json &fraction) {
  if (!fraction.is_number()) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", fraction.get<double>() * 100.0);
  return text;
}

void PrintText(const Json &d, const ChartInfo &info) {
  const auto line = [](const std::string &text) { std::printf("%s\n", text.c_str()); };
  line("Chart: " + EscapeForTerminal(Show(d["path"])));
  line("File kind " + Show(d["file"]["kind"]) + ", version " + Show(d["file"]["version"]));
  // Texts are shown escaped: a newline or an escape sequence in a chart's
  // text must not act on the terminal.
  line("Primary text: " + EscapeForTerminal(host::FieldText(info.primaryText)));
  line("Secondary text: " + EscapeForTerminal(host::FieldText(info.secondaryText)));
  line("Image size: " + Show(d["image"]["width"]) + " x " + Show(d["image"]["height"]));
  line("Tile size: " + Show(d["tile"]["width"]) + " x " + Show(d["tile"]["height"]));
  line("Grid: " + Show(d["grid"]["across"]) + " x " + Show(d["grid"]["down"]) + " = " +
       Show(d["grid"]["tiles"]) + " tiles, " + Show(d["grid"]["verticalPadding"]) +
       " rows of padding below the image");
  line("Corner coordinates (column, row; latitude, longitude):");
  for (const Json &c : d["corners"]) {
    char name[16];
    std::snprintf(name, sizeof name, "%-13s", c["corner"].get<std::string>().c_str());
    line(std::string("  ") + name + "(" + Show(c["column"]) + ", " + Show(c["row"]) + ")  " +
         Show(c["latitude"]) + ", " + Show(c["longitude"]) + "  (" + Show(c["latitudeDms"]) + ", " +
         Show(c["longitudeDms"]) + ")");
  }
  const Json &m = d["margins"];
  line("Margins: left " + Show(m["left"]) + ", top " + Show(m["top"]) + ", right " +
       Show(m["right"]) + ", bottom " + Show(m["bottom"]));
  const Json &s = d["scale"];
  line("Scale: " + Show(s["text"]) + ", class bits " + Show(s["classBits"]) + " (aux class " +
       Show(s["auxClass"]) + ")");
  line("Cell code: " + Show(d["cellCode"]["text"]));
  PrintGeoreference(d["georeference"]);
  const Json &w = d["words"];
  line("Aux values: " + Show(w["auxValue1"]) + ", " + Show(w["auxValue2"]) + "; packed " +
       Show(w["packedLow"]) + "/" + Show(w["packedHigh"]));
  line("Info words: " + Show(w["infoWord1"]) + ", " + Show(w["infoWord2"]) + ", " +
       Show(w["infoWord3Low"]) + " (top byte " + Show(w["infoWord3Top"]) + ")");
  const Json &used = d["tilePalette"]["usedByTiles"];
  line("Tile palette: " + Show(d["tilePalette"]["distinctColours"]) + " distinct colours" +
       (used.is_null() ? std::string()
                       : "; tiles use " + Show(used["pixelValues"]) + " pixel values, " +
                             Show(used["colours"]) + " colours"));
  const Json &gray = d["altPalette"]["grayLevels"];
  line("Alt palette: " + Show(d["altPalette"]["distinctColours"]) + " distinct colours; gray " +
       Show(gray["min"]) + " to " + Show(gray["max"]) + ", " + Show(gray["distinct"]) +
       " distinct levels");
  const Json &t = d["tiles"];
  if (t["compressedBytes"].is_null()) {
    line("Tiles: none");
  } else {
    const Json &c = t["compressedBytes"];
    line("Tile blocks: " + Show(c["min"]) + " / " + Show(c["median"]) + " / " + Show(c["max"]) +
         " bytes (min / median / max), " + Show(c["total"]) + " in all; " + Percent(t["ratio"]) +
         " of the raw " + Show(t["rawBytes"]) + " bytes");
  }
}

int RunInfo(const InfoOptions &options) {
  std::optional<OpenedChart> opened = OpenChartForCommand(options.module, options.chart);
  if (!opened) return kExitUsageOrIo;
  const std::unique_ptr<host::Chart> &chart = opened->chart;
  const Json description = Describe(*chart, options.colours);
  if (options.json) {
    // Texts are UTF-8 by now (Texts); a path need not be.
    std::printf("%s\n", description.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  } else {
    PrintText(description, chart->info());
  }
  // A tile that could not be decoded for the count is a problem of the chart.
  if (options.colours && description["tilePalette"]["usedByTiles"].is_null()) {
    return kExitChartProblems;
  }
  return kExitOk;
}

}  // namespace

nlohmann::ordered_json DescribeChartJson(const host::Chart &chart) {
  return Describe(chart, false);
}

void AddInfoCommand(CLI::App &app, int &exitCode) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App *command = app.add_subcommand(
      "info",
      "Describe a chart: file, texts, sizes, grid, corners, margins, scale, cell code, "
      "georeference (mapping, geotransform, neatline, bounding box), palettes and tile "
      "statistics. Exit codes: 0 described, 1 a tile could not be decoded for --colours, 2 "
      "the chart cannot be opened.");
  command->add_option("chart", options->chart, "The chart file")->required();
  command->add_flag("--json", options->json, "Print one JSON object instead of text");
  command->add_flag("--colours", options->colours,
                    "Also count the colours the tiles use; this decodes every tile, so it takes "
                    "as long as verify");
  AddModuleOption(*command, options->module);
  command->callback(
      [options, &exitCode] { exitCode = RunReportingErrors([&] { return RunInfo(*options); }); });
}

}  // namespace tilechart::tools
