// The host library: what a program needs to use the tilechart module the way
// a map viewer does, with every resource owned by an object.
//
// A Module loads the plug-in by path and initialises it; a Chart opens one
// chart file through the module's operation table, describes it, and hands
// out decoded tiles as plain pixel copies. Everything goes through the
// module's two exports and its table: this library never calls the module's
// internals. Calls into one module must not overlap (the module shares one
// scratch block between all its charts), so use a Module and its Charts from
// one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/error.h"
#include "tilechart/tilechart.h"

namespace tilechart::host {

// Failures of the host itself, beside the module's result codes (which are
// all 0 or positive).
// The module file cannot be loaded, or lacks SDK_Init or SDK_Exit.
inline constexpr ResultCode kErrModuleLoad = -1;
// The host cannot get memory for a tile buffer of the length the chart gives.
inline constexpr ResultCode kErrHostMemory = -2;

// ResultMessage gives a sentence a person understands for a result code
// (the module's or the host's own); unknown codes get a generic message.
const char *ResultMessage(ResultCode code);
// ResultName gives the code's constant name ("SDK_ERR_READ"), for logs and
// JSON; "unknown" for a code that has none.
const char *ResultName(ResultCode code);

// One way to fail, for the host library and every host built on it (the
// image library, the chart writer, the command line, the server, the GDAL
// driver): what fails throws host::Error (host/error.h), whose kind() says
// what went wrong for a caller to act on (a usage refusal, a missing
// chart, a damaged input, an output that cannot be written, ...) and whose
// what() is the sentence for a person, naming the file, tile or value
// concerned. std::bad_alloc stays itself. A subclass exists only where a
// caller must tell a failure apart and needs more than the kind: HostError
// (the module's result code), GeoreferenceError (host/georeference.h),
// ImageTooLarge (image/image_types.h: the limit to raise),
// writer::ChartTooLarge, the command line's UsageError and OutputError,
// the server's and the GDAL driver's refusals. Functions that answer a
// question whose "no" is an ordinary answer return an optional (or a
// problem sentence) instead of throwing.

// HostError is what the host library throws for the module: the result
// code and a message naming what was concerned (the module path, the chart
// path, the tile). Its kind is kModule.
class HostError : public Error {
 public:
  HostError(ResultCode code, const std::string &message);
  ResultCode code() const noexcept { return code_; }

 private:
  ResultCode code_;
};

// Where the module is looked for when the user names none, for a program
// or plug-in in `folder` (with or without a trailing slash): the
// TILECHART_MODULE environment variable when set and not empty; else the
// module beside it (tilechart.so on Linux, tilechart.dll on Windows) when
// that file exists; else the one in ../bin from it (a build puts plug-ins
// in a folder beside bin/) when that exists; else the path beside it, so a
// failure to load names the place it was expected.
std::string ModulePathFor(const std::string &folder);

// The folder of the running executable, with a trailing separator; empty
// when the system cannot tell.
std::string ExecutableFolder();

// The folder of the library or executable holding the code at `address`
// (a function of that library), with a trailing separator; empty when the
// system cannot tell.
std::string FolderOfCode(const void *address);

// ModulePathFor the running executable's folder: what `--module` defaults
// to in every command.
std::string DefaultModulePath();

class Chart;

// Whether the file at `path` begins as a chart file does (its kind word
// at offset 4), so that a file the module cannot open can be called "not a
// chart" rather than cut or damaged. False for a file shorter than that or
// unreadable.
bool BeginsAsChart(const std::string &path);

// Module loads the plug-in at `path`, resolves SDK_Init and SDK_Exit and
// initialises it with SDK_HANDSHAKE; throws HostError (kErrModuleLoad, or
// the module's code from SDK_Init) when any step fails, leaving nothing
// loaded. Its destructor closes every chart still open through it, calls
// SDK_Exit and unloads the library. Neither copyable nor movable: charts
// keep its address.
class Module {
 public:
  explicit Module(const std::string &path);
  ~Module();
  Module(const Module &) = delete;
  Module &operator=(const Module &) = delete;

  const std::string &path() const noexcept { return path_; }
  const OperationTable &table() const noexcept { return *table_; }
  // Charts open through this module right now.
  std::size_t openCharts() const noexcept { return charts_.size(); }

 private:
  friend class Chart;
  void Unload() noexcept;

  std::string path_;
  void *library_ = nullptr;
  SDK_ExitFn exit_ = nullptr;
  OperationTable *table_ = nullptr;
  std::vector<Chart *> charts_;
};

// What a host learns about an open chart: the module's ChartInfo record and
// the handle fields a host reads directly.
struct ChartDescription {
  ChartInfo info{};
  // Packed code of the 1/8-degree cell at the bottom-right corner.
  uint32_t cellCode = 0;
  // Rows of the tile grid below the image: tileHeight x tilesDown -
  // imageHeight.
  int32_t verticalPadding = 0;
};

// The four fields of a cell code.
struct CellCode {
  uint32_t latitude = 0;       // whole degrees north
  uint32_t westLongitude = 0;  // whole degrees west
  uint32_t latitudeEighths = 0;
  uint32_t longitudeEighths = 0;
};
CellCode DecodeCellCode(uint32_t cellCode);

// One decoded tile: the bitmap block's header and a copy of its pixels,
// tileWidth x tileHeight bytes, bottom row first as the bitmap holds them
// (pixel (x, y from the top) is pixels[(tileHeight - 1 - y) * tileWidth + x]).
struct Tile {
  int32_t number = 0;
  int32_t column = 0;
  int32_t row = 0;
  BITMAPINFOHEADER header{};
  std::vector<uint8_t> pixels;
};

// The step at which getting a tile failed.
enum class TileStep {
  kNone,      // the tile is sound
  kNumber,    // GetTileNumber refused the position
  kRead,      // ReadTile got fewer bytes than the tile's length
  kChecksum,  // ReadTile: the stored checksum does not match the block
  kDecode,    // DecodeTile: the stream is damaged or does not fit a tile
  kTooLong,   // the block is longer than a bitmap block; it cannot be decoded
  kMemory,    // no memory for the tile buffer or the bitmap block
};
// A short name of the step: "read", "checksum", "decode", "block too long"...
const char *TileStepName(TileStep step);

// Part of a tile and where its pixels go: `height` rows of `width` pixels
// from column `left` and row `top` of the tile (top row first), copied to
// `out` top row first, rows `stride` bytes apart.
struct TileRegion {
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t *out = nullptr;
  size_t stride = 0;
};

// The outcome of getting one tile, for a caller that goes on after a
// failure (verify).
struct TileOutcome {
  int32_t number = -1;  // -1 when the position gave none
  int32_t column = 0;
  int32_t row = 0;
  uint32_t length = 0;  // the tile's block length, once known
  TileStep failedStep = TileStep::kNone;
  ResultCode code = SDK_OK;
  bool ok() const noexcept { return failedStep == TileStep::kNone; }
  // "tile 5 (column 2, row 0): checksum: <message>"; "tile 5 (column 2,
  // row 0): sound" when ok.
  std::string Describe() const;
};

// Chart opens `path` through `module` and describes it; throws HostError
// naming the path when OpenChart fails, after closing the handle OpenChart
// published. The destructor closes the chart (unless its module closed it
// first, on its own destruction). Neither copyable nor movable; hold it in
// a std::optional or a std::unique_ptr to choose its lifetime.
class Chart {
 public:
  Chart(Module &module, const std::string &path);
  ~Chart();
  Chart(const Chart &) = delete;
  Chart &operator=(const Chart &) = delete;

  const std::string &path() const noexcept { return path_; }
  const ChartDescription &description() const noexcept { return description_; }
  const ChartInfo &info() const noexcept { return description_.info; }
  // The module's handle, for reading its fields. Throws HostError once the
  // chart was closed by its module.
  const ChartHandle &handle() const;

  int32_t tilesAcross() const noexcept { return static_cast<int32_t>(info().tilesAcross); }
  int32_t tilesDown() const noexcept { return static_cast<int32_t>(info().tilesDown); }
  // tilesAcross x tilesDown, in 64 bits.
  uint64_t tileCount() const noexcept;

  // The tile number of a grid position (column from the left, row from the
  // top); throws HostError for a position outside the grid.
  int32_t TileNumber(int32_t column, int32_t row) const;
  // The length of a tile's block in bytes (a number from TileNumber).
  uint32_t TileLength(int32_t number) const;
  // Where a tile's block ends in the file: its offset plus its length, as
  // the handle's tile table holds them (nothing is read). 0 for a number
  // outside 0 to tileCount() - 1.
  uint64_t TileBlockEnd(int32_t number) const;

  // Reads and decodes the tile at a grid position; throws HostError naming
  // the path and the tile on any failure.
  Tile ReadTile(int32_t column, int32_t row) const;
  // The same without throwing: the outcome says which step failed. `tile`,
  // when given, receives the tile on success.
  TileOutcome CheckTile(int32_t column, int32_t row, Tile *tile = nullptr) const noexcept;
  // The same, copying the pixels straight from the bitmap block into `out`
  // top row first, rows `stride` bytes apart (tileHeight rows of tileWidth
  // bytes): no Tile in between. `out` is left as it was unless the outcome
  // is ok.
  TileOutcome CheckTileTopDown(int32_t column, int32_t row, uint8_t *out,
                               size_t stride) const noexcept;
  // The same for part of the tile: the rectangle `region` names (in the
  // tile's pixels, top row first) goes to region.out, its rows
  // region.stride bytes apart. A rectangle that is not inside the tile
  // fails as a bitmap block that cannot hold the tile (TileStep::kMemory).
  TileOutcome CheckTileRegion(int32_t column, int32_t row, const TileRegion &region) const noexcept;

  // Copies a locked bitmap block's bytes out; false when it cannot.
  using CopyOut = bool (*)(const uint8_t *bitmap, uint32_t tileWidth, uint32_t tileHeight,
                           void *context);

 private:
  friend class Module;
  TileOutcome Check(int32_t column, int32_t row, CopyOut copy, void *context) const noexcept;
  ChartHandle *live() const;
  void Close() noexcept;

  Module *module_;
  std::string path_;
  ChartHandle *handle_ = nullptr;
  ChartDescription description_;
};

}  // namespace tilechart::host
