#pragma once

#include <cstdint>

namespace dorozov {

// The count of looks at the disk. Within one look each directory is
// compared with the disk once, and the answers rest on that comparison; a
// new look compares again. Each public call of the file services is one
// look: it holds a Guard for its whole length, so that none can forget to
// begin its look.
class LookEpoch {
 public:
  // Begins a new look for as long as it is held.
  class Guard {
   public:
    explicit Guard(LookEpoch& epoch) { epoch.Renew(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  };

  std::uint64_t now() const { return look_; }
  // Begins a new look within the present call: another program may have
  // moved a file meanwhile, and the call looks again.
  void Renew() { ++look_; }

 private:
  std::uint64_t look_ = 1;
};

}  // namespace dorozov
