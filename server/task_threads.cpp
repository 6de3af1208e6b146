/*
 * Threads started by the constructor take tasks from one mutex-guarded queue, oldest first, and
 * run them with the mutex released. Destruction wakes them all and joins them once the queue is
 * empty.
 */
#include "server/task_threads.h"

#include <algorithm>

namespace tilechart::server {

TaskThreads::TaskThreads(std::size_t count) {
  threads_.reserve(std::max<std::size_t>(count, 1));
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
    threads_.emplace_back([this] { Loop(); });
  }
}

TaskThreads::~TaskThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread &thread : threads_) thread.join();
}

void TaskThreads::Push(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskThreads::Loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // An empty queue gets past the wait only when stopping, so tasks already queued still run.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace tilechart::server
