/*
 * Draws a progress line over itself with carriage returns and blanks it when finished. Update()
 * redraws only when the whole percentage differs from shown_, and Clear() acts only if something
 * was drawn.
 */
#include "tools/progress.h"

#include <cstdio>
#include <string>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#define TC_ISATTY _isatty
#define TC_FILENO _fileno
#else
#include <unistd.h>
#define TC_ISATTY isatty
#define TC_FILENO fileno
#endif

namespace tilechart::tools {

namespace {
constexpr int kBarWidth = 30;
}

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)), total_(total), enabled_(TC_ISATTY(TC_FILENO(stderr)) != 0) {}

Progress::~Progress() { Clear(); }

void Progress::Update(uint64_t done) {
  if (!enabled_) return;
  const uint64_t capped = done < total_ ? done : total_;
  // A total of 0 counts as finished, which also avoids dividing by zero.
  const int percent = total_ == 0 ? 100 : static_cast<int>(capped * 100 / total_);
  if (percent == shown_) return;
  shown_ = percent;
  const int filled = percent * kBarWidth / 100;
  const std::string bar = std::string(static_cast<size_t>(filled), '#') +
                          std::string(static_cast<size_t>(kBarWidth - filled), '.');
  std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
  std::fflush(stderr);
  drawn_ = true;
}

// The 8 covers the spaces, brackets, three digits and percent sign around the label and bar.
// Resetting shown_ lets the next Update() draw even at an unchanged percentage.
void Progress::Clear() {
  if (!drawn_) return;
  // Blank the line and return to its start.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + kBarWidth + 8, "");
  std::fflush(stderr);
  drawn_ = false;
  shown_ = -1;
}

}  // namespace tilechart::tools
