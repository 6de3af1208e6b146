// A fault armed for the Nth call from now.
#pragma once

namespace tilechart::platform {

class Countdown {
 public:
  // 1 fires on the next call; 0 disarms.
  void arm(unsigned nth) { remaining_ = nth; }

  // Counts one call; true for the call the fault was armed for.
  bool fires() {
    if (remaining_ == 0) return false;
    --remaining_;
    return remaining_ == 0;
  }

 private:
  unsigned remaining_ = 0;
};

}  // namespace tilechart::platform
