#pragma once

#include <cstdint>

namespace dorozov {

// The count of looks at the disk. Within one look each directory is
// compared with the disk once, and the answers rest on that comparison; a
// new look compares again. Each public call of the file services is one
// look: it holds a Guard for its whole length, so that none can forget to
// begin its look. Within a batch the whole batch is one look: the calls of
// a script rest on one comparison of each directory, and what the layer's
// own calls answer (a name gone, a name taken) is what tells a change by
// others; such an answer begins a new look (Renew).
class LookEpoch {
 public:
  // Begins a new look for as long as it is held, unless a batch is open.
  class Guard {
   public:
    explicit Guard(LookEpoch& epoch) {
      if (epoch.batch_depth_ == 0) epoch.Renew();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  };

  std::uint64_t now() const { return look_; }
  // Begins a new look within the present call: another program may have
  // moved a file meanwhile, and the call looks again.
  void Renew() { ++look_; }

  // Batches nest; the outermost begins the batch's one look.
  void BeginBatch() {
    if (batch_depth_++ == 0) Renew();
  }
  void EndBatch() {
    if (batch_depth_ > 0) --batch_depth_;
  }
  bool in_batch() const { return batch_depth_ > 0; }

 private:
  std::uint64_t look_ = 1;
  int batch_depth_ = 0;
};

}  // namespace dorozov
