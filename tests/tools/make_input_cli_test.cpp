// `tilechart make` and `render` under damaged, huge and hostile input and
// failing outputs: each is refused with one line naming the file and the
// reason, nothing is written, and an earlier output is left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "image_files.h"
#include "test_support.h"
#include "tilechart/tilechart.h"

namespace tilechart::test {
namespace {

namespace fs = std::filesystem;

std::string Scratch(const std::string &name) { return scratchPath("make-input-" + name); }

RunResult Tool(const std::vector<std::string> &args, const std::string &tag) {
  return RunProgram(CliPath(), args, "make-input-" + tag);
}

std::vector<uint8_t> Bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A smooth 64 x 48 RGB picture, the kind a photo gives.
std::vector<uint8_t> Picture(uint32_t width = 64, uint32_t height = 48) {
  std::vector<uint8_t> rgb;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 5),
                             static_cast<uint8_t>(128 + (x + y) % 64)});
    }
  }
  return rgb;
}

// Files beside `target` named ".<its name>.": the partial files an output
// leaves while it is being written.
std::vector<std::string> Leftovers(const std::string &target) {
  const fs::path path(target);
  std::vector<std::string> found;
  for (const auto &entry : fs::directory_iterator(path.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("." + path.filename().string() + ".", 0) == 0) found.push_back(name);
  }
  return found;
}

// make refuses: exit 2, one line on stderr that holds `says`, and an
// earlier file at the output is left as it was.
void ExpectMakeRefuses(const std::string &image, const std::vector<std::string> &extra,
                       const std::string &says, const std::string &tag) {
  const std::string chart = Scratch(tag + ".chart");
  const std::vector<uint8_t> before = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  writeFile(chart, before);
  std::vector<std::string> args = {"make", image, "-o", chart};
  if (extra.empty()) args.insert(args.end(), {"--bounds", "50,40,-10,10"});
  args.insert(args.end(), extra.begin(), extra.end());
  const RunResult made = Tool(args, tag);
  EXPECT_EQ(made.exitCode, 2) << made.out;
  ASSERT_EQ(made.errLines().size(), 1u) << made.err;
  EXPECT_NE(made.err.find(says), std::string::npos) << made.err;
  EXPECT_EQ(Bytes(chart), before);
  EXPECT_TRUE(Leftovers(chart).empty());
}

TEST(MakeDamagedImages, AreRefusedNamingTheFileAndTheReason) {
  const std::vector<uint8_t> rgb = Picture();
  const std::string jpeg = Scratch("sound.jpg");
  WriteJpeg(jpeg, 64, 48, rgb, 90);
  const std::vector<uint8_t> jpegBytes = Bytes(jpeg);
  const std::string png = Scratch("sound.png");
  WriteTrueColourPng(png, 64, 48, 3, rgb);
  const std::vector<uint8_t> pngBytes = Bytes(png);

  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *says;
  };
  // JPEG data has no checksum: the damage libjpeg can see is a marker
  // where entropy-coded data should be, halfway through the scan.
  std::vector<uint8_t> corruptJpeg = jpegBytes;
  size_t scan = 0;
  while (scan + 1 < corruptJpeg.size() &&
         !(corruptJpeg[scan] == 0xFF && corruptJpeg[scan + 1] == 0xDA))
    ++scan;
  const size_t middle = scan + (corruptJpeg.size() - scan) / 2;
  corruptJpeg[middle] = 0xFF;
  corruptJpeg[middle + 1] = 0xD5;
  std::vector<uint8_t> corruptPng = pngBytes;
  for (size_t i = 100; i < 140; ++i) corruptPng[i] ^= 0x5A;
  const std::vector<Case> cases = {
      {"jpeg_cut",
       std::vector<uint8_t>(jpegBytes.begin(), jpegBytes.begin() + jpegBytes.size() / 2),
       "cut short"},
      {"jpeg_corrupt", corruptJpeg, "damaged JPEG data"},
      {"png_cut", std::vector<uint8_t>(pngBytes.begin(), pngBytes.begin() + pngBytes.size() / 2),
       "cut short"},
      {"png_corrupt", corruptPng, "damaged"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Scratch(std::string(c.name) + ".img");
    writeFile(file, c.bytes);
    ExpectMakeRefuses(file, {}, file + ": ", c.name);
    ExpectMakeRefuses(file, {}, c.says, std::string(c.name) + "-reason");
  }
}

TEST(MakeHugeImages, AreRefusedFromTheHeaderBeforeAnyPixelIsRead) {
  // Headers that claim far more than the few rows the files hold.
  const std::vector<uint8_t> row(3 * 100000, 0);
  const std::string claimsPng = Scratch("claims.png");
  WriteTrueColourPng(claimsPng, 100000, 100000, 3, row, PngExtras{{}, 0, 1});
  ExpectMakeRefuses(claimsPng, {}, "image too large: 100000 x 100000", "claims-png");

  // The limit is the flag's: a 64 x 48 image is refused below 3072 pixels.
  const std::string small = Scratch("small.png");
  WriteTrueColourPng(small, 64, 48, 3, Picture());
  ExpectMakeRefuses(small, {"--bounds", "50,40,-10,10", "--max-pixels", "3071"},
                    "more than the limit of 3071; raise it with --max-pixels", "limit");
  const std::string chart = Scratch("limit-ok.chart");
  EXPECT_EQ(Tool({"make", small, "-o", chart, "--bounds", "50,40,-10,10", "--max-pixels", "3072"},
                 "limit-ok")
                .exitCode,
            0);
}

TEST(MakeTileCounts, AreCheckedBeforeTheImageIsRead) {
  // 20000 x 12000 claimed, one row present: the refusal comes from the
  // numbers alone.
  const std::vector<uint8_t> row(20000, 0);
  const std::string image = Scratch("wide.png");
  PaletteImage header{20000, 12000, row, {{0, 0, 0}, {255, 255, 255}}};
  WritePalettePng(image, header, 8, PngExtras{{}, 0, 1});
  ExpectMakeRefuses(image, {"--bounds", "50,40,-10,10", "--tile", "1x1"}, "240000000 tiles",
                    "tile-1x1");
  ExpectMakeRefuses(image, {"--bounds", "50,40,-10,10", "--tile", "1x64000"}, "MiB", "tile-tall");
  // Tiles whose index entry, checksum and shortest stream outweigh their
  // pixels, in the words CreateCopy uses for BLOCKXSIZE and BLOCKYSIZE.
  ExpectMakeRefuses(image, {"--bounds", "50,40,-10,10", "--tile", "4x5"},
                    "tiles of 4 x 5 pixels are too small", "tile-tiny");
}

// Colours of a rendered chart, by pixel.
std::vector<Colour> RenderColours(const std::string &chart, const std::string &tag) {
  const std::string out = Scratch(tag + "-render.png");
  const RunResult rendered = Tool({"render", chart, "-o", out}, tag + "-render");
  EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
  const PaletteImage back = ReadPalettePng(out);
  std::vector<Colour> colours;
  for (uint8_t index : back.indices) colours.push_back(back.palette[index]);
  return colours;
}

std::string Make(const std::string &image, const std::string &tag) {
  const std::string chart = Scratch(tag + ".chart");
  const RunResult made =
      Tool({"make", image, "-o", chart, "--bounds", "50,40,-10,10", "--tile", "16x16"}, tag);
  EXPECT_EQ(made.exitCode, 0) << made.err;
  return chart;
}

int Distance(const Colour &a, const Colour &b) {
  return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
}

TEST(MakeColourModels, CmykJpegsBecomeTheirRgbColours) {
  // Adobe's inverted CMYK: cyan, magenta, yellow ink and a gray from black.
  const uint32_t width = 32;
  const uint32_t height = 16;
  const uint8_t inks[4][4] = {
      {0, 255, 255, 255}, {255, 0, 255, 255}, {255, 255, 0, 255}, {255, 255, 255, 128}};
  const Colour expected[4] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {128, 128, 128}};
  std::vector<uint8_t> cmyk;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) cmyk.insert(cmyk.end(), inks[x / 8], inks[x / 8] + 4);
  }
  const std::string jpeg = Scratch("cmyk.jpg");
  WriteAdobeCmykJpeg(jpeg, width, height, cmyk, 95);
  const std::vector<Colour> got = RenderColours(Make(jpeg, "cmyk"), "cmyk");
  ASSERT_EQ(got.size(), size_t{width} * height);
  for (uint32_t band = 0; band < 4; ++band) {
    // The middle of each band, away from JPEG's ringing at the edges.
    const Colour &c = got[8 * width + band * 8 + 4];
    EXPECT_LE(Distance(c, expected[band]), 24)
        << "band " << band << ": " << int(c.red) << "," << int(c.green) << "," << int(c.blue);
  }
}

// Adam7 spreads rows over the file; read whole, it must give the chart the
// same image saved plainly gives.
TEST(MakeInterlacedPng, GivesTheChartOfTheSameImageNotInterlaced) {
  const std::vector<uint8_t> rgb = Picture(70, 50);
  const std::string plain = Scratch("plain.png");
  const std::string interlaced = Scratch("interlaced.png");
  WriteTrueColourPng(plain, 70, 50, 3, rgb);
  PngExtras adam7;
  adam7.interlaced = true;
  WriteTrueColourPng(interlaced, 70, 50, 3, rgb, adam7);
  EXPECT_EQ(RenderColours(Make(interlaced, "interlaced"), "interlaced"),
            RenderColours(Make(plain, "plain"), "plain"));
}

TEST(MakeTransparency, IsLaidOverWhiteInTheFilesOwnValuesForEveryKind) {
  // Half-transparent (2, 2, 26) over white is (128, 128, 140), with a gAMA
  // chunk or without; a palette entry with the same alpha the same.
  const Colour expected{128, 128, 140};
  for (const double gamma : {0.0, 1.0 / 2.2}) {
    SCOPED_TRACE(gamma);
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 16 * 16; ++i) rgba.insert(rgba.end(), {2, 2, 26, 128});
    const std::string png = Scratch("half-alpha.png");
    WriteTrueColourPng(png, 16, 16, 4, rgba, PngExtras{{}, gamma});
    for (const Colour &c : RenderColours(Make(png, "half-alpha"), "half-alpha")) {
      ASSERT_LE(Distance(c, expected), 3)
          << int(c.red) << "," << int(c.green) << "," << int(c.blue);
    }
  }
  PaletteImage image{16, 16, std::vector<uint8_t>(256, 1), {{0, 0, 0}, {2, 2, 26}}};
  const std::string png = Scratch("palette-alpha.png");
  WritePalettePng(png, image, 8, PngExtras{{255, 128}});
  for (const Colour &c : RenderColours(Make(png, "palette-alpha"), "palette-alpha")) {
    ASSERT_EQ(c, expected) << int(c.red) << "," << int(c.green) << "," << int(c.blue);
  }
}

TEST(MakeAndRenderOutputs, RefuseToWriteOverTheirInputByAnyName) {
  const std::string png = Scratch("own.png");
  WriteTrueColourPng(png, 64, 48, 3, Picture());
  const std::string link = Scratch("own-link.png");
  fs::remove(link);
  fs::create_hard_link(png, link);
  const std::vector<uint8_t> image = Bytes(png);
  for (const std::string &output : {png, link}) {
    const RunResult made =
        Tool({"make", png, "-o", output, "--bounds", "50,40,-10,10"}, "own-make");
    EXPECT_EQ(made.exitCode, 2);
    EXPECT_NE(made.err.find("is the input"), std::string::npos) << made.err;
    EXPECT_EQ(Bytes(png), image);
  }

  // render writes only names ending in .png; the chart under such a name
  // (a symbolic or a hard link) is still the input.
  const std::string chart = Make(png, "own-chart");
  const std::string symlink = Scratch("own-symlink.png");
  const std::string hardLink = Scratch("own-hard-link.png");
  fs::remove(symlink);
  fs::remove(hardLink);
  fs::create_symlink(chart, symlink);
  fs::create_hard_link(chart, hardLink);
  const std::vector<uint8_t> chartBytes = Bytes(chart);
  for (const std::string &output : {symlink, hardLink}) {
    const RunResult rendered = Tool({"render", chart, "-o", output}, "own-render");
    EXPECT_EQ(rendered.exitCode, 2);
    EXPECT_NE(rendered.err.find("is the input"), std::string::npos) << rendered.err;
    EXPECT_EQ(Bytes(chart), chartBytes);
  }
  const RunResult named = Tool({"render", chart, "-o", chart}, "own-render-name");
  EXPECT_EQ(named.exitCode, 2);
  EXPECT_NE(named.err.find("render writes PNG only"), std::string::npos) << named.err;
  EXPECT_EQ(Bytes(chart), chartBytes);
}

// render names its output for what it writes: a PNG under another format's
// name is refused, as is a PNG sent to a terminal.
TEST(MakeAndRenderOutputs, RenderRefusesNamesThatAreNotPng) {
  const std::string png = Scratch("names.png");
  WriteTrueColourPng(png, 64, 48, 3, Picture());
  const std::string chart = Make(png, "names-chart");
  for (const char *name : {"x.jpg", "x.PNG.txt", "x"}) {
    SCOPED_TRACE(name);
    const std::string target = Scratch(name);
    fs::remove(target);
    const RunResult run = Tool({"render", chart, "-o", target}, "names");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("give a name ending in .png"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(target));
  }
  const std::string upper = Scratch("names-upper.PNG");
  EXPECT_EQ(Tool({"render", chart, "-o", upper}, "names-upper").exitCode, 0);
  // A terminal on standard output (script gives the program one).
  const RunResult terminal = RunProgram(
      std::string("script -qec '") + CliPath() + " render " + chart + " -o -' /dev/null </dev/null",
      {}, "names-terminal");
  EXPECT_NE(terminal.out.find("standard output, which is a terminal"), std::string::npos)
      << terminal.out << terminal.err;
}

// A path the system would write but the module could not open again.
TEST(MakeAndRenderOutputs, MakeRefusesAnOutputPathTheModuleCannotOpen) {
  const std::string png = Scratch("long-path.png");
  WriteTrueColourPng(png, 64, 48, 3, Picture());
  const std::string folder = Scratch(std::string(200, 'd')) + "/" + std::string(200, 'e');
  fs::create_directories(folder);
  const std::string chart = folder + "/x.chart";
  ASSERT_GE(chart.size(), size_t{SDK_PATH_FIELD_SIZE});
  const RunResult made = Tool({"make", png, "-o", chart, "--bounds", "50,40,-10,10"}, "long-out");
  EXPECT_EQ(made.exitCode, 2);
  EXPECT_NE(made.err.find("paths of at most 387"), std::string::npos) << made.err;
  EXPECT_FALSE(fs::exists(chart));
}

// Past a file-size limit (as on a full disk) the write fails with the
// system's reason; the earlier file stays and no partial file is left.
TEST(MakeAndRenderOutputs, AFailedWriteLeavesTheEarlierFileAndNoPartialOne) {
  const std::string png = Scratch("limit.png");
  std::vector<uint8_t> noise;
  for (uint32_t i = 0; i < 256 * 256 * 3; ++i)
    noise.push_back(static_cast<uint8_t>(i * 2654435761u >> 13));
  WriteTrueColourPng(png, 256, 256, 3, noise);
  const std::string chart = Make(png, "limit-chart");
  const std::vector<uint8_t> earlier = {'o', 'l', 'd'};

  struct Case {
    const char *name;
    std::vector<std::string> args;
  };
  const std::string target = Scratch("limited.png");
  const std::vector<Case> cases = {
      {"make", {"make", png, "-o", target, "--bounds", "50,40,-10,10"}},
      {"render", {"render", chart, "-o", target}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(target, earlier);
    // ulimit -f counts 512-byte blocks: 1 KiB, less than either output.
    const RunResult run = RunProgram(std::string("ulimit -f 2; ") + CliPath(), c.args,
                                     std::string("ulimit-") + c.name);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.err.find(target + ": cannot write: File too large"), std::string::npos)
        << run.err;
    EXPECT_EQ(Bytes(target), earlier);
    EXPECT_TRUE(Leftovers(target).empty());
  }
}

TEST(MakeAndRenderOutputs, RenderWritesStandardOutputWhenAskedTo) {
  const std::string png = Scratch("stdout.png");
  WriteTrueColourPng(png, 64, 48, 3, Picture());
  const RunResult rendered = Tool({"render", Make(png, "stdout"), "-o", "-"}, "stdout-render");
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
  // The runner's file of standard output, as written (RunResult::out drops
  // carriage returns).
  const PaletteImage back = ReadPalettePng(scratchPath("run-make-input-stdout-render.out"));
  EXPECT_EQ(back.width, 64u);
  EXPECT_EQ(back.height, 48u);
  EXPECT_NE(rendered.err.find("wrote -"), std::string::npos) << rendered.err;
}

TEST(MakeBounds, AcrossTheAntimeridianRunEastFromWest) {
  const std::string png = Scratch("dateline.png");
  WriteTrueColourPng(png, 64, 48, 3, Picture());
  const std::string chart = Scratch("dateline.chart");
  const RunResult made = Tool({"make", png, "-o", chart, "--bounds", "10,0,170,-170"}, "dateline");
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const RunResult info = Tool({"info", chart, "--json"}, "dateline-info");
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const auto corners = nlohmann::json::parse(info.out)["corners"];
  // 20 degrees over 64 columns: the corner pixels' centres 10/64 degree
  // inside the edges.
  const double half = 20.0 / 64 / 2;
  EXPECT_NEAR(corners[0]["longitude"].get<double>(), 170 + half, 1e-6);
  EXPECT_NEAR(corners[2]["longitude"].get<double>(), -170 - half, 1e-6);
}

// --bounds WEST,EAST runs eastwards, as wide as the user says, up to a whole
// turn, whatever the image's shape; info and locate read the chart back the
// same way round.
TEST(MakeBounds, TakeTheWidthTheUserGives) {
  const std::string png = Scratch("wide-bounds.png");
  WriteTrueColourPng(png, 64, 48, 3, Picture());
  const struct {
    const char *bounds;
    double west, span;
  } cases[] = {{"60,40,-100,100", -100, 200}, {"60,40,-150,150", -150, 300},
               {"60,40,-10,180", -10, 190},   {"60,40,80,-80", 80, 200},
               {"90,-90,20,20", 20, 360},     {"90,-90,-180,180", -180, 360},
               {"60,40,-175,175", -175, 350}, {"30,-30,170,-170", 170, 20}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bounds);
    const std::string chart = Scratch("wide-bounds.chart");
    const RunResult made = Tool({"make", png, "-o", chart, "--bounds", c.bounds}, "wide-bounds");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const RunResult info = Tool({"info", chart, "--json"}, "wide-bounds-info");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const auto ring = nlohmann::json::parse(info.out)["georeference"]["neatline"]["lonLat"];
    // The neatline runs through the corner pixels' centres, half a pixel in.
    const double half = c.span / 64 / 2;
    EXPECT_NEAR(ring[3][0].get<double>() - ring[0][0].get<double>(), c.span - 2 * half, 1e-6);
    const RunResult located =
        Tool({"locate", chart, "--pixel", "32,24", "--json"}, "wide-bounds-locate");
    ASSERT_EQ(located.exitCode, 0) << located.err;
    const double middle = nlohmann::json::parse(located.out)[0]["longitude"].get<double>();
    EXPECT_NEAR(std::remainder(middle - (c.west + c.span / 2), 360.0), 0, 1e-6);
  }
}

// make says the scale the module reports for the chart it wrote (5, 6, 7, 9
// and 255 all give 1:24000, which the help once denied), as info reads it.
TEST(MakeScaleClass, SaysTheScaleTheModuleReports) {
  const std::string png = Scratch("scale.png");
  WriteTrueColourPng(png, 64, 48, 3, Picture());
  const struct {
    const char *version, *scaleClass;
    int denominator;  // 0: no scale
  } cases[] = {{"10", "5", 24000}, {"10", "7", 24000},  {"10", "9", 24000}, {"10", "255", 24000},
               {"10", "4", 25000}, {"10", "8", 100000}, {"10", "16", 0},    {"1", "16", 24000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("version ") + c.version + ", class " + c.scaleClass);
    const std::string chart = Scratch("scale.chart");
    const RunResult made = Tool({"make", png, "-o", chart, "--bounds", "50,40,-10,10", "--version",
                                 c.version, "--scale-class", c.scaleClass},
                                "scale");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const RunResult info = Tool({"info", chart, "--json"}, "scale-info");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(nlohmann::json::parse(info.out)["scale"]["denominator"], c.denominator);
    const std::string says = c.denominator == 0
                                 ? std::string("gives no scale")
                                 : "the chart reports 1:" + std::to_string(c.denominator);
    EXPECT_NE(made.out.find(says), std::string::npos) << made.out;
  }
}

TEST(MakeGeoreference, RefusesCornersThatCannotPlaceTheImage) {
  const std::string png = Scratch("corners.png");
  WriteTrueColourPng(png, 64, 48, 3, Picture());
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *says;
  };
  const std::vector<Case> cases = {
      {"north_below_south", {"--bounds", "40,50,-10,10"}, "must lie north of SOUTH"},
      {"identical", {"--corners", "0,0,45,5;0,47,45,5;63,0,45,5;63,47,45,5"}, "at one place"},
      // Every corner given the same longitude, as a slip of the pen would.
      {"one_line",
       {"--corners", "0,0,40.25,-105.25;0,47,40.125,-105.25;63,0,40.2,-105.25;63,47,40.1,-105.25"},
       "one line"},
      {"crossing",
       {"--corners", "0,0,50,-10;0,47,40,-10;63,47,40,10;63,0,50,10"},
       "taken as top-left, bottom-left, top-right and bottom-right"},
      {"same_pixel", {"--corners", "0,0,50,-10;0,0,40,-10;63,0,50,10;63,47,40,10"}, "on one pixel"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectMakeRefuses(png, c.args, c.says, std::string("corners-") + c.name);
  }
}

TEST(CommandInputs, ThatAreNotRegularFilesAreNamedSo) {
  const RunResult dir = Tool({"info", fs::temp_directory_path().string()}, "dir");
  EXPECT_EQ(dir.exitCode, 2);
  EXPECT_NE(dir.err.find("is a directory"), std::string::npos) << dir.err;
  const std::string fifo = Scratch("fifo");
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const RunResult pipe = Tool({"verify", fifo}, "fifo");
  EXPECT_EQ(pipe.exitCode, 2);
  EXPECT_NE(pipe.err.find("is not a regular file"), std::string::npos) << pipe.err;
  const RunResult longName = Tool({"info", "/tmp/" + std::string(300, 'n') + ".chart"}, "long");
  EXPECT_EQ(longName.exitCode, 2);
  EXPECT_NE(longName.err.find("the path is too long: a name in it may have at most 255"),
            std::string::npos)
      << longName.err;
  const RunResult stdinImage =
      Tool({"make", "-", "-o", Scratch("stdin.chart"), "--bounds", "50,40,-10,10"}, "stdin");
  EXPECT_EQ(stdinImage.exitCode, 2);
  EXPECT_NE(stdinImage.err.find("standard input"), std::string::npos) << stdinImage.err;
}

}  // namespace
}  // namespace tilechart::test
