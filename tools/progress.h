// A one-line progress bar on stderr, drawn only when stderr is a terminal,
// so that logs and pipes see nothing of it.
#pragma once

#include <cstdint>
#include <string>

namespace tilechart::tools {

class Progress {
 public:
  // `label` leads the line; `total` is the count that means done.
  Progress(std::string label, uint64_t total);
  // Clears the line, so messages printed afterwards start clean.
  ~Progress();
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  // Shows `done` of the total; redraws only when the shown percentage
  // changes. Call Clear() before printing anything else on stderr.
  void Update(uint64_t done);
  void Clear();

  bool enabled() const noexcept { return enabled_; }

 private:
  std::string label_;
  uint64_t total_;
  int shown_ = -1;
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace tilechart::tools
