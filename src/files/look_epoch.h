#pragma once

#include <cstdint>

namespace dorozov {

// The count of looks at the disk. Within one look each directory is
// compared with the disk once, and the answers rest on that comparison; a
// new look compares again. Each public call of the file services is one
// look: it holds a Guard for its whole length, so that none can forget to
// begin its look. Within a batch the whole batch is one look: the calls of
// a script rest on one comparison of each directory, and what the layer's
// own calls answer (a name gone) is what tells a change by others. Such an
// answer begins a new look (Renew), and from then on the batch's calls each
// begin their own look again, as outside a batch: another program is
// changing the directories.
class LookEpoch {
 public:
  // Begins a new look for as long as it is held, unless the batch's one
  // look holds.
  class Guard {
   public:
    explicit Guard(LookEpoch& epoch) {
      if (!epoch.one_look()) epoch.Renew();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  };

  std::uint64_t now() const { return look_; }
  // Begins a new look within the present call: another program may have
  // moved a file meanwhile, and the call looks again.
  void Renew() {
    ++look_;
    Surprise();
  }
  // Another program is changing what the batch works on: the rest of the
  // batch looks as outside one.
  void Surprise() {
    if (batch_depth_ > 0) surprised_ = true;
  }

  // Batches nest; the outermost begins the batch's one look.
  void BeginBatch() {
    if (batch_depth_++ == 0) {
      ++look_;
      surprised_ = false;
    }
  }
  void EndBatch() {
    if (batch_depth_ > 0) --batch_depth_;
  }
  // True while a batch is open and nothing has surprised it: its calls
  // rest on its one look.
  bool one_look() const { return batch_depth_ > 0 && !surprised_; }

 private:
  std::uint64_t look_ = 1;
  int batch_depth_ = 0;
  bool surprised_ = false;
};

}  // namespace dorozov
