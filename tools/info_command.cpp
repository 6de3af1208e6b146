// `tilechart info CHART [--json] [--colours]`: everything the module tells a
// host about a chart, as text for a person or as one JSON object with a
// fixed key order. Only the header and tables are read, so it takes the same
// time for any chart; --colours decodes every tile (on every core) to count
// the colours the tiles use.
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

#include "host/chart_json.h"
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
  unsigned threads = 0;
};

// Colours the tiles use: the distinct pixel values over every tile, and the
// distinct colours they map to. Null, with the tile named on stderr, when a
// tile cannot be decoded.
Json ColoursUsed(const host::PoolChart &chart) {
  // Stops the decoding at the first tile that fails, the one a single
  // thread would have met first.
  struct Failed {};
  std::array<bool, 256> used{};
  Progress progress("colours", chart.tileCount());
  uint64_t done = 0;
  const auto across = static_cast<uint64_t>(chart.tilesAcross());
  try {
    host::DecodeInOrder(
        chart, chart.tileCount(),
        [across](uint64_t i) {
          return host::TilePosition{static_cast<int32_t>(i % across),
                                    static_cast<int32_t>(i / across)};
        },
        [&](uint64_t, host::DecodedTile &decoded) {
          if (!decoded.outcome.ok()) {
            progress.Clear();
            PrintError(decoded.outcome.Describe() + "; the colours used are not counted");
            throw Failed{};
          }
          for (uint8_t pixel : decoded.tile.pixels) used[pixel] = true;
          progress.Update(++done);
        });
  } catch (const Failed &) {
    return nullptr;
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
  // Only --colours decodes: otherwise one instance is all it needs.
  std::optional<PooledChart> opened = OpenPooledChartForCommand(
      options.module, options.chart, options.colours ? options.threads : 1);
  if (!opened) return kExitUsageOrIo;
  const host::PoolChart &chart = *opened->chart;
  Json description;
  {
    const host::ModulePool::Lease lease = opened->pool->Acquire();
    description = host::DescribeChartJson(lease.chart(chart));
  }
  if (options.colours) description["tilePalette"]["usedByTiles"] = ColoursUsed(chart);
  if (options.json) {
    // Texts are UTF-8 by now (Texts); a path need not be.
    std::printf("%s\n", description.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  } else {
    PrintText(description, chart.info());
  }
  // A tile that could not be decoded for the count is a problem of the chart.
  if (options.colours && description["tilePalette"]["usedByTiles"].is_null()) {
    return kExitChartProblems;
  }
  return kExitOk;
}

}  // namespace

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
  AddThreadsOption(*command, options->threads, "only with --colours");
  AddModuleOption(*command, options->module);
  command->callback(
      [options, &exitCode] { exitCode = RunReportingErrors([&] { return RunInfo(*options); }); });
}

}  // namespace tilechart::tools
