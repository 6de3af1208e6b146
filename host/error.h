// The one way the host side fails: tilechart::host::Error, with a kind a
// caller acts on and a sentence a person reads. The rule is written in
// host/tilechart_host.h. Header-only, so that the image library and the
// chart writer throw it without linking the host library.
#pragma once

#include <stdexcept>
#include <string>

namespace tilechart::host {

enum class ErrorKind {
  kUsage,        // an argument, option or request is refused: the caller's mistake
  kNotFound,     // what was named does not exist (a chart id, a tile, a page file)
  kInput,        // an input is damaged, unsupported or beyond a limit (an image, corners)
  kTooLarge,     // the result would pass a fixed limit of the chart format
  kOutput,       // an output cannot be written
  kModule,       // the module cannot be loaded or refused an operation (HostError)
  kInterrupted,  // the user stopped the work
  kSystem,       // a library or the system failed (zlib, libpng, libimagequant)
};

// what() is the sentence: one line naming the file, tile or value concerned.
class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string &sentence) : std::runtime_error(sentence), kind_(kind) {}
  ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

}  // namespace tilechart::host
