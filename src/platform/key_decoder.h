#pragma once

#include <string>

#include "platform/display_encoding.h"

namespace dorozov {

// What a byte typed at the terminal means for the line input.
struct Key {
  enum class Kind { kNone, kCharacter, kEnter, kBackspace, kBreak };
  Kind kind = Kind::kNone;
  std::string sjis;  // the character for kCharacter, in Shift-JIS
};

// Turns the bytes of the terminal's keyboard into keys: a complete
// character in the display encoding becomes its Shift-JIS form (one without
// a counterpart is dropped); CR and LF are Enter, DEL and BS Backspace, 03h
// the break; escape sequences and other control bytes are dropped.
class KeyDecoder {
 public:
  explicit KeyDecoder(DisplayEncoding encoding) : encoding_(encoding) {}

  // The key completed by `byte`, or kNone while a sequence is incomplete.
  Key Feed(unsigned char byte);

 private:
  enum class State { kGround, kEscape, kControlSequence, kSingleShift, kCharacter };

  Key Ground(unsigned char byte);

  DisplayEncoding encoding_;
  State state_ = State::kGround;
  std::string pending_;
  std::size_t needed_ = 0;
};

}  // namespace dorozov
