#pragma once

#include <string>
#include <vector>

#include "console/display_encoding.h"

namespace dorozov {

// What a byte typed at the terminal means for the line input.
struct Key {
  enum class Kind { kCharacter, kEnter, kBackspace, kBreak };
  Kind kind = Kind::kCharacter;
  std::string sjis;  // the character for kCharacter, in Shift-JIS
};

// Turns the bytes of the terminal's keyboard into keys: a complete
// character in the display encoding becomes its Shift-JIS form; CR and LF
// are Enter, DEL and BS Backspace, 03h the break; escape sequences and
// other control bytes are dropped; a malformed sequence or a character
// without a counterpart becomes kReplacementSjis.
class KeyDecoder {
 public:
  explicit KeyDecoder(DisplayEncoding encoding) : encoding_(encoding) {}

  // Appends to `keys` the keys that `byte` completes: none while a
  // sequence is incomplete, two when it breaks a sequence and is a key
  // itself.
  void Feed(unsigned char byte, std::vector<Key>& keys);

 private:
  enum class State { kGround, kEscape, kControlSequence, kSingleShift, kCharacter };

  void Ground(unsigned char byte, std::vector<Key>& keys);

  DisplayEncoding encoding_;
  State state_ = State::kGround;
  std::string pending_;
  std::size_t needed_ = 0;
};

}  // namespace dorozov
