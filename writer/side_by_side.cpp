/*
 * Deals out pieces from one counter under the mutex, so a worker that finishes early takes more.
 * Run publishes the work and raises generation_; each pool thread wakes in Loop, drains the
 * counter and lowers busy_, which Run waits on.
 */
#include "writer/side_by_side.h"

#include <algorithm>

namespace tilechart::writer {

SideBySide::SideBySide(unsigned threads) {
  threads = std::max(1u, threads);
  try {
    for (unsigned i = 1; i < threads; ++i) threads_.emplace_back([this, i] { Loop(i); });
  } catch (...) {
    // Fewer threads than asked: the pieces share those there are.
  }
}

SideBySide::~SideBySide() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread &thread : threads_) thread.join();
}

void SideBySide::Drain(unsigned worker) {
  for (;;) {
    size_t piece = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= count_) return;
      piece = next_++;
    }
    try {
      (*work_)(piece, worker);
    } catch (...) {
      // The other pieces still run after a failure; later exceptions are dropped.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }
}

void SideBySide::Loop(unsigned worker) {
  unsigned long long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Comparing generations also catches a round published before this thread waits: with seen 0
      // and generation_ 1 it goes straight on.
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    Drain(worker);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) done_.notify_all();
  }
}

void SideBySide::Run(size_t count, const std::function<void(size_t, unsigned)> &work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = &work;
    count_ = count;
    next_ = 0;
    busy_ = threads_.size();
    failure_ = nullptr;
    ++generation_;
  }
  wake_.notify_all();
  Drain(0);
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty counter is not enough: a thread may still be using work_, which points at the
  // caller's function.
  done_.wait(lock, [this] { return busy_ == 0; });
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace tilechart::writer
