// `tilechart locate CHART --latlon LAT,LON | --pixel X,Y ...`: where places
// lie on a chart and where its pixels lie on the globe.
//
// A place gives its pixel (continuous x, y from the image's top-left edge,
// and the column and row of the pixel holding it), the tile holding that
// pixel (grid column and row, the module's tile number, the pixel inside
// the tile) and whether it lies inside the neatline and the image. A pixel
// gives its latitude and longitude in decimal degrees and in degrees,
// minutes and seconds, and the same tile facts. Points come from repeated
// options, or one a line from standard input for `--latlon -` or
// `--pixel -`.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/formatting.h"
#include "host/georeference.h"
#include "host/locate_json.h"
#include "host/tilechart_host.h"
#include "tools/commands.h"

namespace tilechart::tools {
namespace {

using Json = nlohmann::ordered_json;

struct LocateOptions {
  std::string chart;
  std::string module;
  std::vector<std::string> places;  // "LAT,LON"
  std::vector<std::string> pixels;  // "X,Y"
  bool json = false;
};

// One point to locate, as given.
struct Query {
  bool fromPixel = false;
  double first = 0;   // latitude, or pixel x
  double second = 0;  // longitude, or pixel y
  std::string text;
};

// "A,B" as two finite numbers, spaces around either allowed.
std::optional<std::array<double, 2>> ParsePair(const std::string &text) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  std::array<double, 2> values{};
  const std::string parts[2] = {text.substr(0, comma), text.substr(comma + 1)};
  for (size_t i = 0; i < 2; ++i) {
    const char *start = parts[i].c_str();
    char *end = nullptr;
    errno = 0;
    values[i] = std::strtod(start, &end);
    if (end == start || errno == ERANGE || !std::isfinite(values[i])) return std::nullopt;
    while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
    if (*end != '\0') return std::nullopt;
  }
  return values;
}

Query ParseQuery(const std::string &text, bool fromPixel) {
  const auto pair = ParsePair(text);
  if (!pair) {
    throw UsageError(fromPixel
                         ? "--pixel needs X,Y in pixels, got '" + text + "'"
                         : "--latlon needs LATITUDE,LONGITUDE in degrees, got '" + text + "'");
  }
  return {fromPixel, (*pair)[0], (*pair)[1], text};
}

// The points of one option: each value, or for "-" every line of standard
// input that is not blank or a # comment.
void AddQueries(const std::vector<std::string> &values, bool fromPixel, bool *stdinUsed,
                std::vector<Query> &queries) {
  for (const std::string &value : values) {
    if (value != "-") {
      queries.push_back(ParseQuery(value, fromPixel));
      continue;
    }
    if (*stdinUsed) throw UsageError("standard input can be read for one option only");
    *stdinUsed = true;
    std::string line;
    while (std::getline(std::cin, line)) {
      const size_t first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos || line[first] == '#') continue;
      queries.push_back(ParseQuery(line.substr(first), fromPixel));
    }
  }
}

Json Locate(const host::Chart &chart, const host::Georeference &geo, const Query &q) {
  return host::LocateJson(chart, geo, host::LocateInput{q.fromPixel, q.first, q.second});
}

std::string Show(const Json &value) {
  if (value.is_number_float()) {
    return host::DecimalText(value.get<double>());
  }
  return value.is_string() ? value.get<std::string>() : value.dump();
}

void PrintText(const Query &q, const Json &r) {
  std::printf("%s %s\n", q.fromPixel ? "pixel" : "latitude,longitude", q.text.c_str());
  if (!r["problem"].is_null()) {
    std::printf("  no answer: %s\n", r["problem"].get<std::string>().c_str());
    return;
  }
  std::printf("  latitude   %s  (%s)\n", Show(r["latitude"]).c_str(),
              Show(r["latitudeDms"]).c_str());
  std::printf("  longitude  %s  (%s)\n", Show(r["longitude"]).c_str(),
              Show(r["longitudeDms"]).c_str());
  const Json &p = r["pixel"];
  std::printf("  pixel      x %s, y %s", Show(p["x"]).c_str(), Show(p["y"]).c_str());
  if (p.contains("column")) {
    std::printf(" (column %s, row %s)", Show(p["column"]).c_str(), Show(p["row"]).c_str());
  }
  std::printf("\n");
  const Json &t = r["tile"];
  if (t.is_null()) {
    std::printf("  tile       none (outside the image)\n");
  } else {
    std::printf(
        "  tile       column %s, row %s (from the top-left), number %s (numbers count rows "
        "from the bottom); pixel %s, %s inside it\n",
        Show(t["column"]).c_str(), Show(t["row"]).c_str(), Show(t["number"]).c_str(),
        Show(t["x"]).c_str(), Show(t["y"]).c_str());
  }
  std::printf("  neatline   %s\n", r["insideNeatline"].get<bool>() ? "inside" : "outside");
  std::printf("  image      %s\n", r["insideImage"].get<bool>() ? "inside" : "outside");
}

int RunLocate(const LocateOptions &options) {
  std::vector<Query> queries;
  bool stdinUsed = false;
  AddQueries(options.places, false, &stdinUsed, queries);
  AddQueries(options.pixels, true, &stdinUsed, queries);
  if (options.places.empty() && options.pixels.empty()) {
    throw UsageError(
        "give points with --latlon LAT,LON or --pixel X,Y (or - to read them "
        "from standard input)");
  }

  std::optional<OpenedChart> opened = OpenChartForCommand(options.module, options.chart);
  if (!opened) return kExitUsageOrIo;
  const host::Chart &chart = *opened->chart;
  std::optional<host::Georeference> geo;
  try {
    geo.emplace(chart.info());
  } catch (const host::GeoreferenceError &e) {
    PrintError(options.chart + ": the corners cannot georeference the chart: " + e.what());
    return kExitChartProblems;
  }

  bool unanswered = false;
  Json all = Json::array();
  for (const Query &q : queries) {
    const Json result = Locate(chart, *geo, q);
    unanswered = unanswered || !result["problem"].is_null();
    if (options.json) {
      all.push_back(result);
    } else {
      PrintText(q, result);
    }
  }
  if (options.json) std::printf("%s\n", all.dump(2).c_str());
  return unanswered ? kExitChartProblems : kExitOk;
}

}  // namespace

void AddLocateCommand(CLI::App &app, int &exitCode) {
  auto options = std::make_shared<LocateOptions>();
  CLI::App *command = app.add_subcommand(
      "locate",
      "Find places on a chart and its pixels on the globe: a place's pixel, tile, tile number "
      "and pixel in the tile, and whether it is inside the neatline and the image; a pixel's "
      "latitude and longitude. Pixels are counted from the image's top-left edge, so pixel "
      "(column c, row r) covers c..c+1, r..r+1 and a chart corner ties its centre. Longitudes "
      "may be given in any turn (190 is -170). Exits 0 when every point has an answer, 1 when "
      "some has none (beyond the poles or the mapping's horizon) or the chart's corners "
      "cannot georeference it, 2 for usage errors and charts that cannot be opened.");
  command->add_option("chart", options->chart, "The chart file")->required();
  command
      ->add_option("--latlon", options->places,
                   "LATITUDE,LONGITUDE in decimal degrees (north and east positive); "
                   "repeatable; - reads one a line from standard input")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  command
      ->add_option("--pixel", options->pixels,
                   "X,Y in pixels from the image's top-left edge; repeatable; - reads one a "
                   "line from standard input")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  command->add_flag("--json", options->json, "Print a JSON array, one object a point");
  AddModuleOption(*command, options->module);
  command->callback(
      [options, &exitCode] { exitCode = RunReportingErrors([&] { return RunLocate(*options); }); });
}

}  // namespace tilechart::tools
