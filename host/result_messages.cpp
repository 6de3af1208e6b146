// Result codes and tile steps in words.
#include "host/tilechart_host.h"
#include "tilechart/result_text.h"

namespace tilechart::host {

// The module's own codes in the words every host shares; the host's two
// beside them.
const char *ResultMessage(ResultCode code) {
  // The default passes every other code on unchanged, so a further host code needs its own case
  // both here and in ResultName.
  switch (code) {
    case kErrModuleLoad:
      return "the module cannot be loaded (missing file, wrong architecture, or missing exports)";
    case kErrHostMemory:
      return "not enough memory for the tile's buffer";
    default:
      return tilechart_result_sentence(code);
  }
}

const char *ResultName(ResultCode code) {
  switch (code) {
    case kErrModuleLoad:
      return "module-load";
    case kErrHostMemory:
      return "host-memory";
    default:
      return tilechart_result_name(code);
  }
}

// TileOutcome::Describe takes its wording from here only for kNumber and kMemory, as in "position:
// " followed by ResultMessage; it words the other steps itself.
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
  // Reached only by a value outside the enum, since each listed step returns above.
  return "unknown";
}

// The message is passed on as given, with no text added for the code, so the thrower supplies the
// wording, as Chart::ReadTile does with its path and Describe().
HostError::HostError(ResultCode code, const std::string &message)
    : Error(ErrorKind::kModule, message), code_(code) {}

}  // namespace tilechart::host
