// A few threads kept for the life of a pass, to run the pieces of a band
// side by side: Run(count, work) calls work(piece, worker) for every piece
// below count, on the calling thread (worker 0) and the pool's threads, and
// returns when all are done, rethrowing the first failure. Each worker can
// keep scratch memory of its own from band to band.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tilechart::writer {

class SideBySide {
 public:
  // `threads` workers in all, the caller's included (at least one).
  explicit SideBySide(unsigned threads);
  ~SideBySide();
  SideBySide(const SideBySide &) = delete;
  SideBySide &operator=(const SideBySide &) = delete;

  unsigned workers() const noexcept { return static_cast<unsigned>(threads_.size()) + 1; }
  void Run(size_t count, const std::function<void(size_t piece, unsigned worker)> &work);

 private:
  void Drain(unsigned worker);
  void Loop(unsigned worker);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(size_t, unsigned)> *work_ = nullptr;
  size_t count_ = 0;
  size_t next_ = 0;
  size_t busy_ = 0;
  unsigned long long generation_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
};

}  // namespace tilechart::writer
