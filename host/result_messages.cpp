// Result codes and tile steps in words.
#include "host/tilechart_host.h"

namespace tilechart::host {

const char *ResultMessage(ResultCode code) {
  switch (code) {
    case SDK_OK:
      return "no error";
    case SDK_ERR_READ:
      return "the file is shorter than its tables say (cut or damaged)";
    case SDK_ERR_DATA:
      return "the tile data is damaged (checksum mismatch or broken compressed stream)";
    case SDK_ERR_MEMORY:
      return "the module ran out of memory";
    case SDK_ERR_OPEN:
      return "the file cannot be opened (missing, unreadable, or its path is too long)";
    case SDK_ERR_FORMAT:
      return "not a chart file of a supported kind and version, or its tile grid is too large";
    case SDK_ERR_TABLE:
      return "the module did not recognise the operation table it was given";
    case SDK_ERR_HANDSHAKE:
      return "the module refused the host's handshake (host and module do not match)";
    case SDK_ERR_RANGE:
      return "the tile position lies outside the chart's grid";
    case kErrModuleLoad:
      return "the module cannot be loaded (missing file, wrong architecture, or missing exports)";
    case kErrHostMemory:
      return "not enough memory for the tile's buffer";
    default:
      return "the module reported an unknown result";
  }
}

const char *ResultName(ResultCode code) {
  switch (code) {
    case SDK_OK:
      return "SDK_OK";
    case SDK_ERR_READ:
      return "SDK_ERR_READ";
    case SDK_ERR_DATA:
      return "SDK_ERR_DATA";
    case SDK_ERR_MEMORY:
      return "SDK_ERR_MEMORY";
    case SDK_ERR_OPEN:
      return "SDK_ERR_OPEN";
    case SDK_ERR_FORMAT:
      return "SDK_ERR_FORMAT";
    case SDK_ERR_TABLE:
      return "SDK_ERR_TABLE";
    case SDK_ERR_HANDSHAKE:
      return "SDK_ERR_HANDSHAKE";
    case SDK_ERR_RANGE:
      return "SDK_ERR_RANGE";
    case kErrModuleLoad:
      return "module-load";
    case kErrHostMemory:
      return "host-memory";
    default:
      return "unknown";
  }
}

const char *TileStepName(TileStep step) {
  switch (step) {
    case TileStep::kNone:
      return "sound";
    case TileStep::kNumber:
      return "position";
    case TileStep::kRead:
      return "short read";
    case TileStep::kChecksum:
      return "checksum mismatch";
    case TileStep::kDecode:
      return "damaged stream";
    case TileStep::kTooLong:
      return "block too long";
    case TileStep::kMemory:
      return "out of memory";
  }
  return "unknown";
}

HostError::HostError(ResultCode code, const std::string &message)
    : std::runtime_error(message), code_(code) {}

}  // namespace tilechart::host
