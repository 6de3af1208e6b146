// The table the signal handler reads holds fixed-size paths in slots that
// are claimed and released with atomics, so the handler needs no lock and
// calls only unlink, sigaction and raise, which are async-signal-safe.
#include "writer/partial_files.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace tilechart::writer {

namespace {

constexpr int kSlots = 16;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// 0 free, 1 being filled or emptied, 2 holds a path.
std::array<std::atomic<int>, kSlots> gState{};
std::array<std::array<char, PATH_MAX>, kSlots> gPaths{};

void RemovePartialsAndStop(int signal) {
  for (int i = 0; i < kSlots; ++i) {
    if (gState[static_cast<size_t>(i)].load() == 2) unlink(gPaths[static_cast<size_t>(i)].data());
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : kStopSignals) {
      struct sigaction current {};
      if (sigaction(signal, nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction handler {};
      handler.sa_handler = RemovePartialsAndStop;
      sigemptyset(&handler.sa_mask);
      for (int other : kStopSignals) sigaddset(&handler.sa_mask, other);
      sigaction(signal, &handler, nullptr);
    }
  });
}

}  // namespace

PartialFile::PartialFile(const std::string &path) {
  if (path.size() >= PATH_MAX) return;
  InstallOnce();
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!gState[static_cast<size_t>(i)].compare_exchange_strong(expected, 1)) continue;
    std::memcpy(gPaths[static_cast<size_t>(i)].data(), path.c_str(), path.size() + 1);
    gState[static_cast<size_t>(i)].store(2);
    slot_ = i;
    return;
  }
}

PartialFile::~PartialFile() { Release(); }

void PartialFile::Release() {
  if (slot_ < 0) return;
  gState[static_cast<size_t>(slot_)].store(0);
  slot_ = -1;
}

}  // namespace tilechart::writer
