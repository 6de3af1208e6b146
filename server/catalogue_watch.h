// Looks at the catalogue's paths every few seconds, so charts added,
// changed and removed while the server runs are shown, shown anew or
// dropped, and says what changed through `note`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "server/catalogue.h"

namespace tilechart::server {

class CatalogueWatch {
 public:
  CatalogueWatch(Catalogue &catalogue, std::chrono::milliseconds interval,
                 std::function<void(const std::string &)> note);
  // Stops looking (waits for a rescan under way).
  ~CatalogueWatch();
  CatalogueWatch(const CatalogueWatch &) = delete;
  CatalogueWatch &operator=(const CatalogueWatch &) = delete;

 private:
  void Loop();

  Catalogue &catalogue_;
  const std::chrono::milliseconds interval_;
  const std::function<void(const std::string &)> note_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tilechart::server
