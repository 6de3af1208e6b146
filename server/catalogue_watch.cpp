/*
 * One background thread rescans the catalogue, first a whole interval after construction, and
 * passes each resulting line to the callback on that thread.
 */
#include "server/catalogue_watch.h"

#include <exception>
#include <vector>

namespace tilechart::server {

CatalogueWatch::CatalogueWatch(Catalogue &catalogue, std::chrono::milliseconds interval,
                               std::function<void(const std::string &)> note)
    : catalogue_(catalogue), interval_(interval), note_(std::move(note)) {
  thread_ = std::thread([this] { Loop(); });
}

CatalogueWatch::~CatalogueWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CatalogueWatch::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
    // Unlocked during the scan, so the destructor can set the flag meanwhile; the next wait checks
    // it first and ends the loop without sleeping.
    lock.unlock();
    std::vector<std::string> notes;
    try {
      catalogue_.Rescan(notes);
    } catch (const std::exception &e) {
      notes.push_back(std::string("cannot look at the charts again: ") + e.what());
    }
    for (const std::string &line : notes) note_(line);
    lock.lock();
  }
}

}  // namespace tilechart::server
