// A fixed set of threads that run queued tasks in order of arrival. With one
// thread it is the module thread: every call into the module goes through
// it, so calls never overlap. With several it is the pool that reduces and
// encodes tiles.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace tilechart::server {

class TaskThreads {
 public:
  explicit TaskThreads(std::size_t count);
  // Runs what is queued, then joins the threads.
  ~TaskThreads();
  TaskThreads(const TaskThreads &) = delete;
  TaskThreads &operator=(const TaskThreads &) = delete;

  // Queues `task`; the future gives its result or rethrows what it threw.
  template <class Task>
  auto Run(Task task) -> std::future<std::invoke_result_t<Task>> {
    using Result = std::invoke_result_t<Task>;
    auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
    std::future<Result> result = packaged->get_future();
    Push([packaged] { (*packaged)(); });
    return result;
  }

  std::size_t size() const noexcept { return threads_.size(); }

 private:
  void Push(std::function<void()> task);
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tilechart::server
