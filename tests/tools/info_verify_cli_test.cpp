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
using tilechart::test::RunProgram;
using tilechart::test::RunResult;

// Case-sensitive substring check that gives only a bool, so the assertions built on it stream the
// program's output after << to show what was really printed. An empty part would match any text.
bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Builds a 3 x 2 chart of 16 x 16 pixel tiles, so the image is 48 x 32 pixels, and checks that the
// values given to the builder come back through the file and the JSON.
TEST(InfoCommand, JsonCarriesTheWritersCorners) {
  writer::ChartBuilder builder = tilechart::test::FixtureChart(3, 2);
  // The two bytes are reported apart: the low one, 4, as the scale denominator 25000 and the high
  // one, 3, as auxClass.
  builder.Header().mapClass = 0x0304;  // 1:25000, aux class 3
  const std::string path = tilechart::test::WriteFixture("cli-info.chart", builder.Build());
  const RunResult run =
      RunProgram(tilechart::test::CliPath(), {"info", path, "--json"}, "info-json");
  // ASSERT leaves the test here on failure, because json::parse below would throw on output that
  // is not JSON and hide the message in run.err.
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
  // A tile is 16 x 16 pixels at one byte each, 256 bytes unpacked, so six tiles make 1536.
  EXPECT_EQ(info["tiles"]["rawBytes"], 6 * 256);

  // The loop below pairs this table with the JSON array by index, so both must keep the order
  // top-left, bottom-left, top-right, bottom-right. Columns and rows count from 0 at the top-left
  // pixel: the last are 3 * 16 - 1 = 47 and 2 * 16 - 1 = 31.
  struct Corner {
    const char *name;
    double latitude, longitude;
    unsigned column, row;
  } corners[] = {{"top-left", tilechart::test::kNorth, tilechart::test::kWest, 0, 0},
                 {"bottom-left", tilechart::test::kSouth, tilechart::test::kWest, 0, 31},
                 {"top-right", tilechart::test::kNorth, tilechart::test::kEast, 47, 0},
                 {"bottom-right", tilechart::test::kSouth, tilechart::test::kEast, 47, 31}};
  // The loop indexes four entries, so the size has to be settled first.
  ASSERT_EQ(info["corners"].size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const nlohmann::json &c = info["corners"][i];
    SCOPED_TRACE(corners[i].name);
    EXPECT_EQ(c["corner"], corners[i].name);
    // Degrees pass through the chart file and JSON text and may be rounded on the way, so they get
    // a tolerance; pixel columns and rows are whole numbers and must match exactly.
    EXPECT_NEAR(c["latitude"].get<double>(), corners[i].latitude, 1e-9);
    EXPECT_NEAR(c["longitude"].get<double>(), corners[i].longitude, 1e-9);
    EXPECT_EQ(c["column"], corners[i].column);
    EXPECT_EQ(c["row"], corners[i].row);
  }
  // Entry 3 is the bottom-right corner: 7' 30" is 450/3600 = 0.125 of a degree, so the latitude is
  // 40.125. West shows as a letter here but as a negative number in the plain longitude.
  EXPECT_EQ(info["corners"][3]["latitudeDms"], "40d07'30.00\"N");
  EXPECT_EQ(info["corners"][3]["longitudeDms"], "105d07'30.00\"W");
}

TEST(InfoCommand, TextNamesScaleAndCorners) {
  writer::ChartBuilder builder = tilechart::test::FixtureChart(3, 2);
  // With a high byte of 0 and a low byte of 8 the scale is 1:100000.
  builder.Header().mapClass = 0x0008;
  const std::string path = tilechart::test::WriteFixture("cli-info-text.chart", builder.Build());
  const RunResult run = RunProgram(tilechart::test::CliPath(), {"info", path}, "info-text");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "1:100000")) << run.out;
  // The latitude of the top corners, 40.25 degrees, since 15' is a quarter of a degree.
  EXPECT_TRUE(Contains(run.out, "40d15'00.00\"N")) << run.out;
  EXPECT_TRUE(Contains(run.out, "Grid: 3 x 2 = 6 tiles")) << run.out;
}

// Plain info reads the header and tables only, so a damaged tile goes
// unnoticed; --colours decodes every tile and names one that fails.
// A title with a newline and an escape sequence cannot break the terminal;
// one that is not UTF-8 is shown escaped, and JSON keeps its bytes.
TEST(InfoCommand, TextsAreEscapedForTheTerminalAndKeptWholeInJson) {
  writer::ChartBuilder builder = tilechart::test::FixtureChart();
  // A hex escape in a C++ literal runs on while hex digits follow. Here '[' and 't' end it, so the
  // bytes are 1b and e9 as meant; a letter from a to f in that place would be swallowed.
  builder.SetTexts("Line\nbreak\x1b[31mred", "\xE9t\xE9");  // Latin-1 "ete"
  const std::string path = tilechart::test::WriteFixture("cli-info-texts.chart", builder.Build());
  const RunResult text = RunProgram(tilechart::test::CliPath(), {"info", path}, "info-texts");
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // The doubled backslashes stand for visible characters in the output, while the last \n is a
  // real line end, which pins down that nothing follows the text on its line.
  EXPECT_TRUE(Contains(text.out, "Primary text: Line\\nbreak\\x1b[31mred\n")) << text.out;
  EXPECT_TRUE(Contains(text.out, "Secondary text: \\xe9t\\xe9\n")) << text.out;
  // Searches the whole output, not just the title's line, for a raw escape byte.
  EXPECT_FALSE(Contains(text.out, "\x1b"));

  const RunResult json =
      RunProgram(tilechart::test::CliPath(), {"info", path, "--json"}, "info-texts-json");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json texts = nlohmann::json::parse(json.out)["texts"];
  // The parser undoes JSON's own escaping, so the string must equal the one given to SetTexts,
  // newline and escape byte included.
  EXPECT_EQ(texts["primary"], "Line\nbreak\x1b[31mred");
  // The hex field goes with a text that is not valid UTF-8. The primary text is plain ASCII, so it
  // has none.
  EXPECT_FALSE(texts.contains("primaryHex"));
  // Each byte e9 is read as Latin-1 and becomes U+00E9, which takes two bytes in UTF-8. The
  // original three bytes can then be had only from secondaryHex.
  EXPECT_EQ(texts["secondary"], "\u00e9t\u00e9");
  EXPECT_EQ(texts["secondaryHex"], "e974e9");
}

TEST(InfoCommand, ColoursAreCountedOnlyWhenAsked) {
  // The expected count comes from the fixture's own pixel function over all 6 * 256 = 1536 pixels,
  // not from the program under test. The set drops repeats, so its size is the number of distinct
  // values.
  std::set<uint8_t> values;
  for (uint32_t row = 0; row < 2; ++row) {
    for (uint32_t column = 0; column < 3; ++column) {
      for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x)
          values.insert(tilechart::test::FixturePixel(column, row, x, y));
      }
    }
  }
  const std::string sound = tilechart::test::WriteFixture(
      "cli-colours.chart", tilechart::test::FixtureChart(3, 2).Build());
  const std::string damaged = tilechart::test::WriteFixture(
      "cli-colours-damaged.chart",
      writer::WithDamagedBlock(tilechart::test::FixtureChart(3, 2).Build(), 3, 7));

  // The damaged chart is used on purpose with plain info: exit code 0 shows that the tile was not
  // decoded.
  const RunResult plain =
      RunProgram(tilechart::test::CliPath(), {"info", damaged, "--json"}, "colours-plain");
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_TRUE(nlohmann::json::parse(plain.out)["tilePalette"]["usedByTiles"].is_null());

  const RunResult counted = RunProgram(tilechart::test::CliPath(),
                                       {"info", sound, "--json", "--colours"}, "colours-counted");
  ASSERT_EQ(counted.exitCode, 0) << counted.err;
  // The value is copied out of the parsed document, which is a temporary and is gone at the end of
  // this statement.
  const nlohmann::json used = nlohmann::json::parse(counted.out)["tilePalette"]["usedByTiles"];
  // The fixture palette's colours are all distinct.
  EXPECT_EQ(used["pixelValues"], values.size());
  EXPECT_EQ(used["colours"], values.size());

  const RunResult failed =
      RunProgram(tilechart::test::CliPath(), {"info", damaged, "--colours"}, "colours-damaged");
  // Damage found in a readable chart gives 1; code 2 is for invocations that cannot be carried
  // out, as in BadInvocationsGiveOneLineAndExitTwo.
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_TRUE(Contains(failed.err, "tile 3 (column 0, row 0)")) << failed.err;
  // A count that stopped at a bad tile would be too low, so no summary may be printed at all.
  EXPECT_FALSE(Contains(failed.out, "tiles use")) << failed.out;
}

TEST(VerifyCommand, SoundChartExitsZero) {
  const std::string path =
      tilechart::test::WriteFixture("cli-sound.chart", tilechart::test::FixtureChart(3, 2).Build());
  const RunResult run = RunProgram(tilechart::test::CliPath(), {"verify", path}, "verify-sound");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "6 tiles checked, 6 sound, 0 failed")) << run.out;
}

TEST(VerifyCommand, NamesEveryDamagedTile) {
  // Each helper returns a changed chart that is fed to the next, so the three kinds of damage add
  // up in one file. They hit different tiles, which lets each message be tied to one cause.
  writer::Bytes chart = tilechart::test::FixtureChart(3, 2).Build();
  chart = writer::WithWrongChecksum(chart, 1);
  chart = writer::WithDamagedBlock(chart, 3, 7);
  chart = writer::WithBlockPastEnd(chart, 5);
  const std::string path = tilechart::test::WriteFixture("cli-damaged.chart", chart);
  const RunResult run = RunProgram(tilechart::test::CliPath(), {"verify", path}, "verify-damaged");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  // Tile number = (rows - 1 - row) x columns + column.
  EXPECT_TRUE(Contains(run.out, "tile 1 (column 1, row 1): checksum mismatch")) << run.out;
  // Worked through for two rows of three: tile 1 is (2 - 1 - 1) * 3 + 1, tile 3 is (2 - 1 - 0) * 3
  // + 0 and tile 5 is (2 - 1 - 0) * 3 + 2.
  EXPECT_TRUE(Contains(run.out, "tile 3 (column 0, row 0): damaged stream")) << run.out;
  EXPECT_TRUE(Contains(run.out, "tile 5 (column 2, row 0): short read")) << run.out;
  // A sound tile gets no line of its own and shows only in the totals.
  EXPECT_FALSE(Contains(run.out, "tile 0 ")) << run.out;
  EXPECT_TRUE(Contains(run.out, "6 tiles checked, 3 sound, 3 failed")) << run.out;
}

// A file cut inside its tile blocks: info tells it from the tile table
// alone, counting the tiles whose blocks end past the file's end.
TEST(InfoCommand, CutChartIsToldFromTheTileTable) {
  // One missing byte is enough: it belongs to the tile whose block ends the file, so exactly one
  // of six tiles reaches past the end.
  const writer::Bytes whole = tilechart::test::FixtureChart(3, 2).Build();
  const std::string cut =
      tilechart::test::WriteFixture("cli-info-cut.chart", writer::CutAt(whole, whole.size() - 1));
  const RunResult text = RunProgram(tilechart::test::CliPath(), {"info", cut}, "info-cut");
  // The header and tables are still whole, so the report is printed in full on stdout, with the
  // complaint on stderr and exit code 1 rather than 2.
  EXPECT_EQ(text.exitCode, 1) << text.out << text.err;
  EXPECT_TRUE(Contains(text.out, "Cut: 1 of 6 tiles lie past the end of the file")) << text.out;
  EXPECT_TRUE(Contains(text.err, "1 tile(s) lie past the end of the file")) << text.err;
  const RunResult json =
      RunProgram(tilechart::test::CliPath(), {"info", cut, "--json"}, "info-cut-json");
  EXPECT_EQ(json.exitCode, 1);
  const nlohmann::json tiles = nlohmann::json::parse(json.out)["tiles"];
  EXPECT_EQ(tiles["pastEndOfFile"], 1);
  EXPECT_EQ(tiles["fileBytes"], whole.size() - 1);

  // The uncut chart is the counterpart: a block that ends exactly at the end of the file must not
  // be counted as past it.
  const std::string sound = tilechart::test::WriteFixture("cli-info-whole.chart", whole);
  const RunResult fine =
      RunProgram(tilechart::test::CliPath(), {"info", sound, "--json"}, "info-whole");
  EXPECT_EQ(fine.exitCode, 0) << fine.err;
  EXPECT_EQ(nlohmann::json::parse(fine.out)["tiles"]["pastEndOfFile"], 0);
}

// Several charts: one report each, the exit status the worst of them.
TEST(VerifyCommand, SeveralChartsGiveOneReportEachAndTheWorstStatus) {
  const std::string sound = tilechart::test::WriteFixture(
      "cli-many-sound.chart", tilechart::test::FixtureChart(3, 2).Build());
  const std::string damaged = tilechart::test::WriteFixture(
      "cli-many-damaged.chart",
      writer::WithDamagedBlock(tilechart::test::FixtureChart(3, 2).Build(), 3, 7));
  // Only the path is made; no file is written there.
  const std::string missing = tilechart::test::scratchPath("cli-many-missing.chart");
  const RunResult two =
      RunProgram(tilechart::test::CliPath(), {"verify", sound, damaged}, "verify-two");
  // The statuses are 0 for the sound chart and 1 for the damaged one, and the larger wins.
  EXPECT_EQ(two.exitCode, 1) << two.out << two.err;
  EXPECT_TRUE(Contains(two.out, sound + ": 6 tiles checked, 6 sound, 0 failed")) << two.out;
  EXPECT_TRUE(Contains(two.out, damaged + ": 6 tiles checked, 5 sound, 1 failed")) << two.out;
  EXPECT_TRUE(Contains(two.out, "tile numbers count rows from the bottom")) << two.out;
  // The missing chart comes first, so the two reports checked below show that a chart that cannot
  // be opened does not stop the ones after it. The statuses 2, 0 and 1 give 2.
  const RunResult three =
      RunProgram(tilechart::test::CliPath(), {"verify", missing, sound, damaged}, "verify-three");
  EXPECT_EQ(three.exitCode, 2) << three.out << three.err;
  EXPECT_TRUE(Contains(three.out, sound + ": 6 tiles checked")) << three.out;
  EXPECT_TRUE(Contains(three.out, damaged + ": 6 tiles checked")) << three.out;
}

TEST(VerifyCommand, TheReportOnEveryCoreIsTheReportOnOne) {
  // 12 x 10 tiles; tile number n lies at column n % 12, row 9 - n / 12.
  writer::Bytes chart = tilechart::test::FixtureChart(12, 10).Build();
  // Four damaged streams here and one wrong checksum below hit five different tiles, hence 120 - 5
  // = 115 sound ones. Using the same number twice would change those totals.
  for (uint32_t number : {5u, 100u, 57u, 31u}) chart = writer::WithDamagedBlock(chart, number, 7);
  chart = writer::WithWrongChecksum(chart, 64);
  const std::string path = tilechart::test::WriteFixture("cli-threads.chart", chart);
  // The single-threaded report is the reference that the runs below are compared with.
  const RunResult one = RunProgram(tilechart::test::CliPath(), {"verify", path, "--threads", "1"},
                                   "verify-threads-1");
  EXPECT_EQ(one.exitCode, 1) << one.err;
  EXPECT_TRUE(Contains(one.out, "120 tiles checked, 115 sound, 5 failed")) << one.out;
  for (const char *threads : {"4", "0"}) {
    const RunResult many =
        RunProgram(tilechart::test::CliPath(), {"verify", path, "--threads", threads},
                   std::string("verify-threads-") + threads);
    EXPECT_EQ(many.exitCode, 1) << many.err;
    // Compares the whole output byte for byte, so the order of the lines counts too: tiles may
    // finish in any order, but must not be reported in that order.
    EXPECT_EQ(many.out, one.out) << "--threads " << threads;
  }
  // --colours stops at the first damaged tile in grid order (tile 100, on
  // row 1), however many threads decode.
  for (const char *threads : {"1", "4"}) {
    // Tile 5 has the lowest number but lies on the bottom row, 9 - 5 / 12 = 9. Tile 100 lies at
    // column 100 % 12 = 4, row 9 - 100 / 12 = 1, and row 0 has no damage, so going from the top
    // reaches tile 100 first.
    const RunResult colours =
        RunProgram(tilechart::test::CliPath(), {"info", path, "--colours", "--threads", threads},
                   std::string("colours-threads-") + threads);
    EXPECT_EQ(colours.exitCode, 1);
    EXPECT_TRUE(Contains(colours.err, "tile 100 (column 4, row 1)")) << colours.err;
  }
}

TEST(Cli, BadInvocationsGiveOneLineAndExitTwo) {
  const std::string sound =
      tilechart::test::WriteFixture("cli-args.chart", tilechart::test::FixtureChart().Build());
  // Serves twice below, as a file that is no chart and as a module that is no library.
  const std::string text =
      tilechart::test::WriteFixture("cli-text.chart", {'h', 'e', 'l', 'l', 'o', '\n'});
  const std::string empty = tilechart::test::WriteFixture("cli-empty.chart", {});
  // This cut falls inside the header, so there is no tile table to report on and the code is 2,
  // unlike a cut inside the tile blocks, which gives 1.
  const std::string cut = tilechart::test::WriteFixture(
      "cli-cut.chart", writer::CutAt(tilechart::test::FixtureChart().Build(), 1000));
  const std::string missing = tilechart::test::scratchPath("cli-missing.chart");
  struct Case {
    const char *name;
    std::vector<std::string> args;
  } cases[] = {
      {"no arguments", {}},
      {"unknown subcommand", {"frobnicate"}},
      {"info without a chart", {"info"}},
      {"unknown option", {"info", sound, "--bogus"}},
      {"missing file", {"info", missing}},
      {"missing file, verify", {"verify", missing}},
      {"a folder", {"info", tilechart::test::scratchPath("")}},
      {"not a chart", {"info", text}},
      {"empty file", {"verify", empty}},
      {"cut header", {"info", cut, "--json"}},
      {"missing module", {"info", sound, "--module", missing}},
      {"module that is no library", {"verify", sound, "--module", text}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives each case its own run name, from bad-0 to bad-11.
    const RunResult run =
        RunProgram(tilechart::test::CliPath(), c.args, "bad-" + std::to_string(n++));
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    // Holds for the --json case too: a refused run prints no half-made document.
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = run.errLines();
    // Guards lines[0] below. A failed ASSERT leaves the whole test, so the cases after this one
    // are not run.
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // rfind with start 0 can match only at position 0, so this asks whether the line starts with
    // the program's name.
    EXPECT_EQ(lines[0].rfind("tilechart: ", 0), 0u) << lines[0];
  }
}

// Options refused with a plain sentence; the American spelling of
// --colours is taken too.
TEST(Cli, OptionMessagesAreSentencesWithTheRealRange) {
  const std::string sound =
      tilechart::test::WriteFixture("cli-msg.chart", tilechart::test::FixtureChart().Build());
#if !defined(_WIN32)  // serve and make are native only
  // The port has to be refused before serving starts, since an exit code can be had only from a
  // program that ends.
  const RunResult port =
      RunProgram(tilechart::test::CliPath(), {"serve", sound, "--port", "abc"}, "port");
  EXPECT_EQ(port.exitCode, 2);
  EXPECT_TRUE(Contains(port.err, "'abc' is not a port number: give a whole number from 0 to 65535"))
      << port.err;
  // 0 is just below the lowest value allowed, so this tries the edge of the range.
  const RunResult pixels =
      RunProgram(tilechart::test::CliPath(),
                 {"make", sound, "-o", tilechart::test::scratchPath("cli-msg-out.chart"),
                  "--bounds", "50,40,-10,10", "--max-pixels", "0"},
                 "max-pixels");
  EXPECT_EQ(pixels.exitCode, 2);
  EXPECT_TRUE(Contains(pixels.err, "--max-pixels: must be at least 1")) << pixels.err;
  // Bounds the length so that the answer stays a short sentence and not the full usage text.
  EXPECT_LT(pixels.err.size(), 200u) << pixels.err;
#endif
  const RunResult colors =
      RunProgram(tilechart::test::CliPath(), {"info", sound, "--colors", "--json"}, "colors");
  EXPECT_EQ(colors.exitCode, 0) << colors.err;
  // The field is null unless counting was asked for, so a filled one shows that the other spelling
  // had the same effect.
  EXPECT_FALSE(nlohmann::json::parse(colors.out)["tilePalette"]["usedByTiles"].is_null());
}

TEST(Cli, AnUnknownCommandIsNamedWithTheCommandsThereAre) {
  const RunResult run = RunProgram(tilechart::test::CliPath(), {"bogus"}, "unknown-command");
  EXPECT_EQ(run.exitCode, 2);
  // Checks only the start of the list, because serve and make exist in native builds alone.
  EXPECT_TRUE(Contains(run.err, "unknown command 'bogus'; the commands are info, verify"))
      << run.err;
}

TEST(Cli, HelpOfEverySubcommand) {
  // Help that was asked for is a success: it goes to stdout with exit code 0.
  for (const char *command : {"info", "verify"}) {
    const RunResult run =
        RunProgram(tilechart::test::CliPath(), {command, "--help"}, std::string("help-") + command);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "--module")) << run.out;
  }
}

TEST(ExampleHost, PrintsTheGridAndDecodesTheFirstTile) {
  const std::string path = tilechart::test::WriteFixture(
      "cli-example.chart", tilechart::test::FixtureChart(3, 2).Build());
  // The host takes the module's path first and the chart second.
  const RunResult run = RunProgram(tilechart::test::ExampleHostPath(),
                                   {tilechart::test::modulePath(), path}, "example");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "grid: 3 x 2 tiles of 16 x 16 pixels")) << run.out;
  // Tile (0, 0) is tile 3; its top-left pixel is FixturePixel(0, 0, 0, 0).
  EXPECT_TRUE(Contains(run.out, "tile 3: 16 x 16 pixels, top-left pixel 0")) << run.out;
}

}  // namespace
