#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/screen_model.h"

namespace dorozov {

// The echo of a line being typed: characters go to the screen model under
// the window rules, and the last one can be taken back, also when it wrapped
// or the window scrolled since it was written.
class LineEcho {
 public:
  LineEcho(ScreenModel& screen, std::size_t max_bytes, TextAttribute attribute);

  // Appends one Shift-JIS character and echoes it. False, with nothing
  // changed, when it would exceed the byte limit.
  bool Add(std::string_view character);
  // Removes the last character (a double-byte one as a unit) from the text
  // and the screen; the cursor returns to where it stood before it.
  void RemoveLast();

  const std::string& text() const { return text_; }

 private:
  struct Placed {
    std::size_t bytes;
    int width;
    ScreenModel::Cursor before;
    std::uint64_t scrolls_before;
    ScreenModel::Cursor after;
    std::uint64_t scrolls_after;
  };
  // The row a recorded position is on now, after the scrolls since.
  int CurrentRow(int row, std::uint64_t scrolls_then) const;

  ScreenModel& screen_;
  std::size_t max_bytes_;
  TextAttribute attribute_;
  std::string text_;
  std::vector<Placed> placed_;
};

}  // namespace dorozov
