// `tilechart locate` and the georeference `tilechart info` shows, end to
// end through the built executable: places to pixels and tiles, pixels to
// places, charts across the antimeridian and in the eastern hemisphere, and
// corners that cannot georeference a chart.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "test_support.h"
#include "tool_fixtures.h"
#include "writer/chart_writer.h"

namespace {

namespace writer = tilechart::writer;
using nlohmann::json;
using tilechart::test::RunProgram;
using tilechart::test::RunResult;

// The fixture chart's place of a pixel point: 48 x 32 pixels, its corner
// pixels' centres on the fixture's bounds.
std::array<double, 2> FixturePlace(double x, double y) {
  // The 32 rows have 31 steps between their centres and the 48 columns have 47. So y = 0.5 gives
  // kNorth and y = 31.5 gives kSouth, x = 0.5 gives kWest and x = 47.5 gives kEast. The result is
  // latitude first, although the arguments are x, then y. Points outside the image follow the same
  // straight line.
  return {
      tilechart::test::kNorth -
          (y - 0.5) * (tilechart::test::kNorth - tilechart::test::kSouth) / 31,
      tilechart::test::kWest + (x - 0.5) * (tilechart::test::kEast - tilechart::test::kWest) / 47};
}

// Writes the "a,b" form that --latlon takes, without a space. Fifteen significant digits leave
// twelve decimals at 105 degrees; a pixel is about 0.0027 degrees wide, so the rounding is far
// below the 1e-6 pixel the tests allow.
std::string Pair(double a, double b) {
  char text[80];
  std::snprintf(text, sizeof text, "%.15g,%.15g", a, b);
  return text;
}

// The fixture's image with the four corners at the given places.
std::string ChartWithCorners(const std::string &name, const std::array<double, 8> &places) {
  // places holds latitude and longitude in turn for the top-left, bottom-left, top-right and
  // bottom-right corners, the same order as rows and columns below. Corner 2, for one, takes
  // places[4] and places[5] with row 0, column 47.
  writer::ChartBuilder builder = tilechart::test::FixtureChart(3, 2);
  const uint32_t rows[4] = {0, 31, 0, 31};
  const uint32_t columns[4] = {0, 0, 47, 47};
  for (int i = 0; i < 4; ++i) {
    builder.SetCorner(
        i, writer::CornerFromDegrees(places[2 * i], places[2 * i + 1], rows[i], columns[i]));
  }
  return tilechart::test::WriteFixture(name, builder.Build());
}

TEST(LocateCommand, PlacesFindTheirPixelAndTile) {
  const std::string path =
      tilechart::test::WriteFixture("locate.chart", tilechart::test::FixtureChart(3, 2).Build());
  const auto inside = FixturePlace(40.25, 20.75);
  // Three pixels left of the image, to get a place that has a pixel position but no tile.
  const auto outside = FixturePlace(-3, 10);
  const RunResult run =
      RunProgram(tilechart::test::CliPath(),
                 {"locate", path, "--json", "--latlon", Pair(inside[0], inside[1]), "--latlon",
                  Pair(outside[0], outside[1]), "--pixel", "0.5,31.5"},
                 "locate-json");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json points = json::parse(run.out);
  // The answers come in the order of the options, with places and pixels mixed.
  ASSERT_EQ(points.size(), 3u);

  const json &a = points[0];
  EXPECT_NEAR(a["pixel"]["x"].get<double>(), 40.25, 1e-6);
  EXPECT_NEAR(a["pixel"]["y"].get<double>(), 20.75, 1e-6);
  // The whole part of the point names the pixel, 40 and 20. With 16-pixel tiles 40 is 2 * 16 + 8
  // and 20 is 1 * 16 + 4, so the tile is column 2, row 1 with pixel 8, 4 inside it, and its number
  // is (2 - 1 - 1) * 3 + 2 = 2.
  EXPECT_EQ(a["pixel"]["column"], 40);
  EXPECT_EQ(a["pixel"]["row"], 20);
  // Column 2, row 1 from the top: the index holds the bottom row first.
  EXPECT_EQ(a["tile"], (json{{"column", 2}, {"row", 1}, {"number", 2}, {"x", 8}, {"y", 4}}));
  EXPECT_EQ(a["insideImage"], true);
  EXPECT_EQ(a["insideNeatline"], true);

  const json &b = points[1];
  EXPECT_NEAR(b["pixel"]["x"].get<double>(), -3, 1e-6);
  EXPECT_TRUE(b["tile"].is_null());
  EXPECT_EQ(b["insideImage"], false);
  EXPECT_EQ(b["insideNeatline"], false);

  // The bottom-left corner pixel's centre is the corner itself.
  const json &c = points[2];
  EXPECT_NEAR(c["latitude"].get<double>(), tilechart::test::kSouth, 1e-9);
  EXPECT_NEAR(c["longitude"].get<double>(), tilechart::test::kWest, 1e-9);
  EXPECT_EQ(c["latitudeDms"], "40d07'30.00\"N");
  EXPECT_EQ(c["longitudeDms"], "105d15'00.00\"W");
  // Row 31 lies in the bottom row of tiles, where numbering starts: (2 - 1 - 1) * 3 + 0 = 0.
  EXPECT_EQ(c["tile"]["number"], 0);
}

TEST(LocateCommand, TextAnswersAndPointsWithoutAnswer) {
  const std::string path = tilechart::test::WriteFixture(
      "locate-text.chart", tilechart::test::FixtureChart(3, 2).Build());
  // y = 16 lies exactly on the border between two rows of tiles and belongs to the lower one, as
  // its pixel 0: 24 is 16 + 8 and 16 is 16 + 0.
  const RunResult run =
      RunProgram(tilechart::test::CliPath(),
                 {"locate", path, "--pixel", "24,16", "--latlon", "91,0"}, "locate-text");
  // One point without an answer makes the status 1, yet the other is still answered. Arguments
  // that cannot be read at all give 2, as in the loop below.
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("no answer: latitude beyond the poles"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("tile       column 1, row 1 (from the top-left), number 1 (numbers count "
                         "rows from the bottom); pixel 8, 0 inside it"),
            std::string::npos)
      << run.out;

  // In turn no point at all, half a pair, and a second value that is not a number.
  const std::vector<std::string> bad[] = {
      {"locate", path}, {"locate", path, "--latlon", "40.2"}, {"locate", path, "--pixel", "1,two"}};
  for (size_t i = 0; i < std::size(bad); ++i) {
    const RunResult refused =
        RunProgram(tilechart::test::CliPath(), bad[i], "locate-bad-" + std::to_string(i));
    EXPECT_EQ(refused.exitCode, 2) << bad[i].back();
    EXPECT_EQ(refused.errLines().size(), 1u) << refused.err;
  }
}

TEST(LocateCommand, ReadsOnePointALineFromStandardInput) {
#if defined(_WIN32)
  GTEST_SKIP() << "piping into the program is tried on the native build";
#else
  const std::string path = tilechart::test::WriteFixture(
      "locate-stdin.chart", tilechart::test::FixtureChart(3, 2).Build());
  const auto place = FixturePlace(10.5, 5.5);
  // Blank lines and # comments are skipped.
  const std::string command = "printf '# places\\n\\n%s\\n  %s\\n' '" + Pair(place[0], place[1]) +
                              "' '" + Pair(place[0], place[1]) + "' | '" +
                              tilechart::test::CliPath() + "' locate '" + path +
                              "' --latlon - --json";
  // The command runs through a shell, so the paths stand in single quotes. The doubled backslashes
  // leave \n for printf to turn into line ends.
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  // Reads to the end of the output before pclose; closing early could stop the program while it
  // still writes.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // The shell gives the status of the last command in the pipeline, which is locate and not
  // printf.
  ASSERT_EQ(pclose(pipe), 0) << out;
  const json points = json::parse(out);
  // Of the four lines sent, the comment and the blank one give no answer. The second place has
  // leading spaces, which must not matter.
  ASSERT_EQ(points.size(), 2u);
  for (const json &p : points) {
    EXPECT_NEAR(p["pixel"]["x"].get<double>(), 10.5, 1e-6);
    EXPECT_NEAR(p["pixel"]["y"].get<double>(), 5.5, 1e-6);
  }
#endif
}

TEST(LocateCommand, ChartAcrossTheAntimeridian) {
  // The west side is at 170 and the east side at -170, so the chart spans 20 degrees through 180
  // and not 340 the other way.
  const std::string path =
      ChartWithCorners("locate-antimeridian.chart", {20, 170, 10, 170, 20, -170, 10, -170});
  // Any turn of the longitude finds the same pixel; answers are in -180..180.
  const RunResult run =
      RunProgram(tilechart::test::CliPath(),
                 {"locate", path, "--json", "--latlon", "15,-175", "--latlon", "15,185"},
                 "locate-antimeridian");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json points = json::parse(run.out);
  // 185 and -175 are the same meridian, 15 of the 20 degrees east of 170, so x = 0.5 + 35.25 =
  // 35.75.
  const double x = 0.5 + 15.0 / 20 * 47;
  EXPECT_NEAR(points[0]["pixel"]["x"].get<double>(), x, 1e-6);
  EXPECT_NEAR(points[1]["pixel"]["x"].get<double>(), x, 1e-6);
  EXPECT_EQ(points[1]["longitude"], -175.0);

  const RunResult info =
      RunProgram(tilechart::test::CliPath(), {"info", path, "--json"}, "info-antimeridian");
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const json g = json::parse(info.out)["georeference"];
  EXPECT_EQ(g["mapping"], "affine");
  // 20 degrees over 47 pixels, the far edge at 190 rather than -170.
  EXPECT_NEAR(g["geotransform"][1].get<double>(), 20.0 / 47, 1e-9);
  // Entry 0 is the longitude at x = 0, half a pixel west of the first centre, and entry 1 the
  // degrees per pixel. At x = 47.5 that gives 170 + 47 * 20 / 47 = 190, so longitudes run on past
  // 180 within one chart.
  EXPECT_NEAR(g["geotransform"][0].get<double>() + 47.5 * g["geotransform"][1].get<double>(), 190,
              1e-9);
  EXPECT_EQ(g["neatline"]["boundingBox"]["crossesAntimeridian"], true);
}

TEST(InfoCommand, GeoreferenceAndCellCodeInWords) {
  const std::string fixture =
      tilechart::test::WriteFixture("info-geo.chart", tilechart::test::FixtureChart(3, 2).Build());
  const RunResult text = RunProgram(tilechart::test::CliPath(), {"info", fixture}, "info-geo-text");
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // One eighth of a degree is 7' 30", so 40 and 105 with eighths 1/1 give the position shown.
  EXPECT_NE(text.out.find("Cell code: 0x28349200: the 1/8-degree cell at 40d07'30.00\"N "
                          "105d07'30.00\"W (40N 105W, eighths 1/1)"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("Georeference: affine mapping"), std::string::npos) << text.out;

  // East of the prime meridian and south of the equator the word means
  // nothing: no degrees are made up from it.
  const std::string east =
      ChartWithCorners("info-east.chart", {-33, 151, -34, 151, -33, 152, -34, 152});
  const RunResult run =
      RunProgram(tilechart::test::CliPath(), {"info", east, "--json"}, "info-east");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json cell = json::parse(run.out)["cellCode"];
  // The exit code stays 0, as the rest of the report holds; only the fields that depend on a
  // position are left out.
  EXPECT_EQ(cell["hasPosition"], false);
  EXPECT_FALSE(cell.contains("westLongitude"));
  EXPECT_NE(cell["text"].get<std::string>().find("carries no position"), std::string::npos);
}

TEST(InfoCommand, CornersThatCannotGeoreferenceAreNamed) {
  // All four corners at one place.
  const std::string path =
      ChartWithCorners("info-degenerate.chart", {40, -105, 40, -105, 40, -105, 40, -105});
  const RunResult info =
      RunProgram(tilechart::test::CliPath(), {"info", path, "--json"}, "info-degen");
  // info can still describe the file, so it succeeds and puts the trouble in the georeference
  // part.
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(json::parse(info.out)["georeference"]["problem"].get<std::string>().find(
                "four corners are at one place"),
            std::string::npos);
  const RunResult locate =
      RunProgram(tilechart::test::CliPath(), {"locate", path, "--pixel", "1,1"}, "locate-degen");
  // locate has nothing to compute with, so it fails with 1; the invocation itself is well formed,
  // which rules out 2.
  EXPECT_EQ(locate.exitCode, 1);
  EXPECT_NE(locate.err.find("four corners are at one place"), std::string::npos) << locate.err;
}

}  // namespace
