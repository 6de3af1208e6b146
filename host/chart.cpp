// Opening, describing and closing a chart through the module's table.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "host/tilechart_host.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tilechart::host {
namespace {

// How long Windows' file-open call finds the path once it is made absolute:
// it refuses 128 characters or more. Elsewhere the platform layer has no
// such limit, and 0 says so.
size_t RefusedPathLength(const std::string &path) {
#if defined(_WIN32)
  char full[1024];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  const size_t used = length == 0 ? path.size() : length;
  return used >= OFS_MAXPATHNAME ? used : 0;
#else
  (void)path;
  return 0;
#endif
}

// Why an open failed, in more words than the result code gives.
std::string OpenFailure(ResultCode code, const std::string &path, const ChartHandle *handle) {
  std::string message = "cannot open the chart " + path + ": ";
  // A file that opened but is no chart at all (a text file, an image) is
  // said to be none, not to be cut or damaged.
  if (code != SDK_ERR_OPEN && !BeginsAsChart(path)) {
    return message + "not a chart (the file does not begin as a chart file does)";
  }
  message += ResultMessage(code);
  if (code == SDK_ERR_OPEN) {
    const size_t length = RefusedPathLength(path);
    if (length != 0) {
      message += "; its full path has " + std::to_string(length) +
                 " characters and the file-open call takes at most " +
                 std::to_string(OFS_MAXPATHNAME - 1);
    } else if (handle != nullptr && handle->openFileRecord.nErrCode != 0) {
      message += " (system error " + std::to_string(handle->openFileRecord.nErrCode) + ")";
    }
  }
  return message;
}

}  // namespace

bool BeginsAsChart(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[8] = {};
  if (!in.read(reinterpret_cast<char *>(head), sizeof head)) return false;
  const uint32_t kind = uint32_t{head[4]} | uint32_t{head[5]} << 8 | uint32_t{head[6]} << 16 |
                        uint32_t{head[7]} << 24;
  return kind == SDK_FILE_KIND;
}

CellCode DecodeCellCode(uint32_t cellCode) {
  CellCode cell;
  cell.latitude = cellCode >> 24;
  cell.westLongitude = (cellCode >> 15) & 0x1FFu;
  cell.latitudeEighths = (cellCode >> 12) & 0x7u;
  cell.longitudeEighths = (cellCode >> 9) & 0x7u;
  return cell;
}

Chart::Chart(Module &module, const std::string &path) : module_(&module), path_(path) {
  const OperationTable &table = module.table();
  ChartHandle *handle = nullptr;
  const ResultCode result = table.OpenChart(&table, &handle, path.c_str());
  if (result != SDK_OK) {
    // The handle is published even when the open fails, and only
    // CloseChart releases it.
    const std::string message = OpenFailure(result, path, handle);
    if (handle != nullptr) table.CloseChart(handle);
    throw HostError(result, message);
  }
  handle_ = handle;
  module.charts_.push_back(this);
  table.GetChartInfo(handle_, &description_.info);
  description_.cellCode = handle_->cellCode;
  description_.verticalPadding = handle_->verticalPadding;
}

Chart::~Chart() { Close(); }

void Chart::Close() noexcept {
  if (handle_ == nullptr) return;
  module_->table().CloseChart(handle_);
  handle_ = nullptr;
  auto &charts = module_->charts_;
  charts.erase(std::remove(charts.begin(), charts.end(), this), charts.end());
}

ChartHandle *Chart::live() const {
  if (handle_ == nullptr) {
    throw HostError(SDK_ERR_OPEN,
                    "the chart " + path_ + " was closed when its module was unloaded");
  }
  return handle_;
}

const ChartHandle &Chart::handle() const { return *live(); }

uint64_t Chart::tileCount() const noexcept {
  return uint64_t{info().tilesAcross} * uint64_t{info().tilesDown};
}

int32_t Chart::TileNumber(int32_t column, int32_t row) const {
  int32_t number = -1;
  const ResultCode result = module_->table().GetTileNumber(live(), column, row, &number);
  if (result != SDK_OK) {
    throw HostError(result, path_ + ": column " + std::to_string(column) + ", row " +
                                std::to_string(row) + ": " + ResultMessage(result) + " (" +
                                std::to_string(info().tilesAcross) + " x " +
                                std::to_string(info().tilesDown) + ")");
  }
  return number;
}

uint64_t Chart::TileBlockEnd(int32_t number) const {
  const ChartHandle &h = handle();
  if (number < 0 || static_cast<uint64_t>(number) >= tileCount() || h.tileTable == nullptr)
    return 0;
  const TileEntry &entry = h.tileTable[number];
  return uint64_t{entry.blockOffset} + entry.blockLength;
}

uint32_t Chart::TileLength(int32_t number) const {
  uint32_t length = 0;
  module_->table().GetTileLength(live(), number, &length);
  return length;
}

}  // namespace tilechart::host
