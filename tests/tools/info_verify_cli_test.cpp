// `tilechart info` and `tilechart verify` end to end through the built
// executable, and the C example host: the JSON description carries what the
// writer was given, verify names every damaged tile and exits 1, and every
// kind of bad invocation ends with one line on stderr and exit code 2.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "test_support.h"
#include "tool_fixtures.h"
#include "writer/chart_writer.h"

namespace {

namespace writer = tilechart::writer;
using tctest::RunProgram;
using tctest::RunResult;

bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

TEST(InfoCommand, JsonCarriesTheWritersCorners) {
  writer::ChartBuilder builder = tctest::FixtureChart(3, 2);
  builder.Header().mapClass = 0x0304;  // 1:25000, aux class 3
  const std::string path = tctest::WriteFixture("cli-info.chart", builder.Build());
  const RunResult run = RunProgram(tctest::CliPath(), {"info", path, "--json"}, "info-json");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const nlohmann::json info = nlohmann::json::parse(run.out);

  EXPECT_EQ(info["file"]["kind"], 3);
  EXPECT_EQ(info["file"]["version"], 10);
  EXPECT_EQ(info["texts"]["primary"], "Fixture chart");
  EXPECT_EQ(info["grid"]["across"], 3);
  EXPECT_EQ(info["grid"]["down"], 2);
  EXPECT_EQ(info["grid"]["tiles"], 6);
  EXPECT_EQ(info["scale"]["denominator"], 25000);
  EXPECT_EQ(info["scale"]["auxClass"], 3);
  EXPECT_EQ(info["cellCode"]["word"], "0x28349200");
  EXPECT_EQ(info["tiles"]["count"], 6);
  EXPECT_EQ(info["tiles"]["rawBytes"], 6 * 256);

  struct Corner {
    const char *name;
    double latitude, longitude;
    unsigned column, row;
  } corners[] = {{"top-left", tctest::kNorth, tctest::kWest, 0, 0},
                 {"bottom-left", tctest::kSouth, tctest::kWest, 0, 31},
                 {"top-right", tctest::kNorth, tctest::kEast, 47, 0},
                 {"bottom-right", tctest::kSouth, tctest::kEast, 47, 31}};
  ASSERT_EQ(info["corners"].size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const nlohmann::json &c = info["corners"][i];
    SCOPED_TRACE(corners[i].name);
    EXPECT_EQ(c["corner"], corners[i].name);
    EXPECT_NEAR(c["latitude"].get<double>(), corners[i].latitude, 1e-9);
    EXPECT_NEAR(c["longitude"].get<double>(), corners[i].longitude, 1e-9);
    EXPECT_EQ(c["column"], corners[i].column);
    EXPECT_EQ(c["row"], corners[i].row);
  }
  EXPECT_EQ(info["corners"][3]["latitudeDms"], "40d07'30.00\"N");
  EXPECT_EQ(info["corners"][3]["longitudeDms"], "105d07'30.00\"W");
}

TEST(InfoCommand, TextNamesScaleAndCorners) {
  writer::ChartBuilder builder = tctest::FixtureChart(3, 2);
  builder.Header().mapClass = 0x0008;
  const std::string path = tctest::WriteFixture("cli-info-text.chart", builder.Build());
  const RunResult run = RunProgram(tctest::CliPath(), {"info", path}, "info-text");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "1:100000")) << run.out;
  EXPECT_TRUE(Contains(run.out, "40d15'00.00\"N")) << run.out;
  EXPECT_TRUE(Contains(run.out, "Grid: 3 x 2 = 6 tiles")) << run.out;
}

// Plain info reads the header and tables only, so a damaged tile goes
// unnoticed; --colours decodes every tile and names one that fails.
// A title with a newline and an escape sequence cannot break the terminal;
// one that is not UTF-8 is shown escaped, and JSON keeps its bytes.
TEST(InfoCommand, TextsAreEscapedForTheTerminalAndKeptWholeInJson) {
  writer::ChartBuilder builder = tctest::FixtureChart();
  builder.SetTexts("Line\nbreak\x1b[31mred", "\xE9t\xE9");  // Latin-1 "ete"
  const std::string path = tctest::WriteFixture("cli-info-texts.chart", builder.Build());
  const RunResult text = RunProgram(tctest::CliPath(), {"info", path}, "info-texts");
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_TRUE(Contains(text.out, "Primary text: Line\\nbreak\\x1b[31mred\n")) << text.out;
  EXPECT_TRUE(Contains(text.out, "Secondary text: \\xe9t\\xe9\n")) << text.out;
  EXPECT_FALSE(Contains(text.out, "\x1b"));

  const RunResult json = RunProgram(tctest::CliPath(), {"info", path, "--json"}, "info-texts-json");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json texts = nlohmann::json::parse(json.out)["texts"];
  EXPECT_EQ(texts["primary"], "Line\nbreak\x1b[31mred");
  EXPECT_FALSE(texts.contains("primaryHex"));
  EXPECT_EQ(texts["secondary"], "\u00e9t\u00e9");
  EXPECT_EQ(texts["secondaryHex"], "e974e9");
}

TEST(InfoCommand, ColoursAreCountedOnlyWhenAsked) {
  std::set<uint8_t> values;
  for (uint32_t row = 0; row < 2; ++row) {
    for (uint32_t column = 0; column < 3; ++column) {
      for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) values.insert(tctest::FixturePixel(column, row, x, y));
      }
    }
  }
  const std::string sound =
      tctest::WriteFixture("cli-colours.chart", tctest::FixtureChart(3, 2).Build());
  const std::string damaged =
      tctest::WriteFixture("cli-colours-damaged.chart",
                           writer::WithDamagedBlock(tctest::FixtureChart(3, 2).Build(), 3, 7));

  const RunResult plain =
      RunProgram(tctest::CliPath(), {"info", damaged, "--json"}, "colours-plain");
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_TRUE(nlohmann::json::parse(plain.out)["tilePalette"]["usedByTiles"].is_null());

  const RunResult counted =
      RunProgram(tctest::CliPath(), {"info", sound, "--json", "--colours"}, "colours-counted");
  ASSERT_EQ(counted.exitCode, 0) << counted.err;
  const nlohmann::json used = nlohmann::json::parse(counted.out)["tilePalette"]["usedByTiles"];
  // The fixture palette's colours are all distinct.
  EXPECT_EQ(used["pixelValues"], values.size());
  EXPECT_EQ(used["colours"], values.size());

  const RunResult failed =
      RunProgram(tctest::CliPath(), {"info", damaged, "--colours"}, "colours-damaged");
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_TRUE(Contains(failed.err, "tile 3 (column 0, row 0)")) << failed.err;
  EXPECT_FALSE(Contains(failed.out, "tiles use")) << failed.out;
}

TEST(VerifyCommand, SoundChartExitsZero) {
  const std::string path =
      tctest::WriteFixture("cli-sound.chart", tctest::FixtureChart(3, 2).Build());
  const RunResult run = RunProgram(tctest::CliPath(), {"verify", path}, "verify-sound");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "6 tiles checked, 6 sound, 0 failed")) << run.out;
}

TEST(VerifyCommand, NamesEveryDamagedTile) {
  writer::Bytes chart = tctest::FixtureChart(3, 2).Build();
  chart = writer::WithWrongChecksum(chart, 1);
  chart = writer::WithDamagedBlock(chart, 3, 7);
  chart = writer::WithBlockPastEnd(chart, 5);
  const std::string path = tctest::WriteFixture("cli-damaged.chart", chart);
  const RunResult run = RunProgram(tctest::CliPath(), {"verify", path}, "verify-damaged");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  // Tile number = (rows - 1 - row) x columns + column.
  EXPECT_TRUE(Contains(run.out, "tile 1 (column 1, row 1): checksum mismatch")) << run.out;
  EXPECT_TRUE(Contains(run.out, "tile 3 (column 0, row 0): damaged stream")) << run.out;
  EXPECT_TRUE(Contains(run.out, "tile 5 (column 2, row 0): short read")) << run.out;
  EXPECT_FALSE(Contains(run.out, "tile 0 ")) << run.out;
  EXPECT_TRUE(Contains(run.out, "6 tiles checked, 3 sound, 3 failed")) << run.out;
}

TEST(VerifyCommand, TheReportOnEveryCoreIsTheReportOnOne) {
  // 12 x 10 tiles; tile number n lies at column n % 12, row 9 - n / 12.
  writer::Bytes chart = tctest::FixtureChart(12, 10).Build();
  for (uint32_t number : {5u, 100u, 57u, 31u}) chart = writer::WithDamagedBlock(chart, number, 7);
  chart = writer::WithWrongChecksum(chart, 64);
  const std::string path = tctest::WriteFixture("cli-threads.chart", chart);
  const RunResult one =
      RunProgram(tctest::CliPath(), {"verify", path, "--threads", "1"}, "verify-threads-1");
  EXPECT_EQ(one.exitCode, 1) << one.err;
  EXPECT_TRUE(Contains(one.out, "120 tiles checked, 115 sound, 5 failed")) << one.out;
  for (const char *threads : {"4", "0"}) {
    const RunResult many = RunProgram(tctest::CliPath(), {"verify", path, "--threads", threads},
                                      std::string("verify-threads-") + threads);
    EXPECT_EQ(many.exitCode, 1) << many.err;
    EXPECT_EQ(many.out, one.out) << "--threads " << threads;
  }
  // --colours stops at the first damaged tile in grid order (tile 100, on
  // row 1), however many threads decode.
  for (const char *threads : {"1", "4"}) {
    const RunResult colours =
        RunProgram(tctest::CliPath(), {"info", path, "--colours", "--threads", threads},
                   std::string("colours-threads-") + threads);
    EXPECT_EQ(colours.exitCode, 1);
    EXPECT_TRUE(Contains(colours.err, "tile 100 (column 4, row 1)")) << colours.err;
  }
}

TEST(Cli, BadInvocationsGiveOneLineAndExitTwo) {
  const std::string sound = tctest::WriteFixture("cli-args.chart", tctest::FixtureChart().Build());
  const std::string text = tctest::WriteFixture("cli-text.chart", {'h', 'e', 'l', 'l', 'o', '\n'});
  const std::string empty = tctest::WriteFixture("cli-empty.chart", {});
  const std::string cut =
      tctest::WriteFixture("cli-cut.chart", writer::CutAt(tctest::FixtureChart().Build(), 1000));
  const std::string missing = tctest::scratchPath("cli-missing.chart");
  struct Case {
    const char *name;
    std::vector<std::string> args;
  } cases[] = {
      {"no arguments", {}},
      {"unknown subcommand", {"frobnicate"}},
      {"info without a chart", {"info"}},
      {"unknown option", {"info", sound, "--bogus"}},
      {"two charts", {"verify", sound, sound}},
      {"missing file", {"info", missing}},
      {"missing file, verify", {"verify", missing}},
      {"a folder", {"info", tctest::scratchPath("")}},
      {"not a chart", {"info", text}},
      {"empty file", {"verify", empty}},
      {"cut header", {"info", cut, "--json"}},
      {"missing module", {"info", sound, "--module", missing}},
      {"module that is no library", {"verify", sound, "--module", text}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunProgram(tctest::CliPath(), c.args, "bad-" + std::to_string(n++));
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = run.errLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("tilechart: ", 0), 0u) << lines[0];
  }
}

TEST(Cli, AnUnknownCommandIsNamedWithTheCommandsThereAre) {
  const RunResult run = RunProgram(tctest::CliPath(), {"bogus"}, "unknown-command");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(Contains(run.err, "unknown command 'bogus'; the commands are info, verify"))
      << run.err;
}

TEST(Cli, HelpOfEverySubcommand) {
  for (const char *command : {"info", "verify"}) {
    const RunResult run =
        RunProgram(tctest::CliPath(), {command, "--help"}, std::string("help-") + command);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "--module")) << run.out;
  }
}

TEST(ExampleHost, PrintsTheGridAndDecodesTheFirstTile) {
  const std::string path =
      tctest::WriteFixture("cli-example.chart", tctest::FixtureChart(3, 2).Build());
  const RunResult run =
      RunProgram(tctest::ExampleHostPath(), {tctest::modulePath(), path}, "example");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "grid: 3 x 2 tiles of 16 x 16 pixels")) << run.out;
  // Tile (0, 0) is tile 3; its top-left pixel is FixturePixel(0, 0, 0, 0).
  EXPECT_TRUE(Contains(run.out, "tile 3: 16 x 16 pixels, top-left pixel 0")) << run.out;
}

}  // namespace
