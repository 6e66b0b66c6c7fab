/*
 * Decodes keyboard input one byte at a time with a small state machine. Feed continues whatever
 * sequence state_ says is open, and Ground judges a byte that starts something new. A multi-byte
 * character gathers in pending_ across calls until it has needed_ bytes.
 */
#include "platform/key_decoder.h"

#include "platform/screen_model.h"
#include "platform/sjis_codec.h"

namespace dorozov {

Key KeyDecoder::Feed(unsigned char byte) {
  switch (state_) {
    case State::kGround:
      return Ground(byte);
    case State::kEscape:
      // Any other byte after ESC is swallowed with it. ESC [ A passes through kControlSequence,
      // where A (41h) ends the sequence, and gives no key.
      state_ = byte == '['   ? State::kControlSequence
               : byte == 'O' ? State::kSingleShift
                             : State::kGround;
      return {};
    case State::kControlSequence:
      // Parameter and intermediate bytes continue the sequence; a final
      // byte (40h-7Eh) or anything unexpected ends it.
      if (byte < 0x20 || byte > 0x3F) state_ = State::kGround;
      return {};
    case State::kSingleShift:
      state_ = State::kGround;
      return {};
    case State::kCharacter: {
      const bool continues = encoding_ == DisplayEncoding::kUtf8 ? (byte >= 0x80 && byte <= 0xBF)
                                                                 : (byte >= 0x40 && byte <= 0xFC);
      // The unfinished character is given up, but the byte that broke it is judged afresh, so an
      // Enter after a stray lead byte still counts.
      if (!continues) {
        state_ = State::kGround;
        return Ground(byte);
      }
      pending_.push_back(static_cast<char>(byte));
      if (pending_.size() < needed_) return {};
      state_ = State::kGround;
      if (encoding_ == DisplayEncoding::kShiftJis) return {Key::Kind::kCharacter, pending_};
      bool ok = false;
      std::string sjis = Utf8ToSjis(pending_, &ok);
      // The conversion must give exactly one whole Shift-JIS character, since the line input adds
      // and removes text by the character.
      if (!ok || sjis.empty() || SjisCharLength(sjis) != sjis.size()) return {};
      return {Key::Kind::kCharacter, sjis};
    }
  }
  return {};
}

Key KeyDecoder::Ground(unsigned char byte) {
  if (byte == '\r' || byte == '\n') return {Key::Kind::kEnter, {}};
  if (byte == 0x7F || byte == 0x08) return {Key::Kind::kBackspace, {}};
  if (byte == 0x03) return {Key::Kind::kBreak, {}};
  if (byte == 0x1B) {
    state_ = State::kEscape;
    return {};
  }
  if (byte < 0x20) return {};
  if (byte < 0x80) return {Key::Kind::kCharacter, std::string(1, static_cast<char>(byte))};
  std::size_t length = 0;
  if (encoding_ == DisplayEncoding::kUtf8) {
    length = static_cast<std::size_t>(Utf8SequenceLength(byte));
  } else if (byte >= 0xA1 && byte <= 0xDF) {
    // Half-width katakana are whole in one Shift-JIS byte, so nothing is left to wait for.
    return {Key::Kind::kCharacter, std::string(1, static_cast<char>(byte))};
  } else if (SjisCharWidth(byte) == 2) {
    length = 2;
  }
  if (length < 2) return {};
  pending_.assign(1, static_cast<char>(byte));
  needed_ = length;
  state_ = State::kCharacter;
  return {};
}

}  // namespace dorozov
