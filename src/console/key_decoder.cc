/*
 * Decodes keyboard bytes one at a time with a small state machine and appends finished keys to the
 * caller's vector. Feed acts on the state the previous byte left and passes bytes outside a
 * sequence to Ground, which emits a key at once or opens an escape sequence or a multi-byte
 * character. An unfinished character is carried between calls, so one decoder has to see a
 * stream's bytes in order.
 */
#include "console/key_decoder.h"

#include "base/sjis_codec.h"
#include "console/screen_model.h"

namespace dorozov {

namespace {

Key Character(std::string_view sjis) { return {Key::Kind::kCharacter, std::string(sjis)}; }

}  // namespace

void KeyDecoder::Feed(unsigned char byte, std::vector<Key>& keys) {
  switch (state_) {
    case State::kGround:
      Ground(byte, keys);
      return;
    case State::kEscape:
      // Only ESC [ and ESC O go on; after another byte the sequence is over and that byte is
      // dropped with it, so ESC x yields no key.
      state_ = byte == '['   ? State::kControlSequence
               : byte == 'O' ? State::kSingleShift
                             : State::kGround;
      return;
    case State::kControlSequence:
      // Parameter and intermediate bytes continue the sequence; a final
      // byte (40h-7Eh) or anything unexpected ends it.
      if (byte < 0x20 || byte > 0x3F) state_ = State::kGround;
      return;
    case State::kSingleShift:
      state_ = State::kGround;
      return;
    case State::kCharacter: {
      const bool continues = encoding_ == DisplayEncoding::kUtf8 ? (byte >= 0x80 && byte <= 0xBF)
                                                                 : (byte >= 0x40 && byte <= 0xFC);
      if (!continues) {
        // Reset before Ground runs, since this byte may itself open a new sequence: in UTF-8, E6h
        // then 'a' gives the replacement and 'a'.
        state_ = State::kGround;
        keys.push_back(Character(kReplacementSjis));
        Ground(byte, keys);
        return;
      }
      pending_.push_back(static_cast<char>(byte));
      if (pending_.size() < needed_) return;
      state_ = State::kGround;
      if (encoding_ == DisplayEncoding::kShiftJis) {
        keys.push_back(Character(pending_));
        return;
      }
      bool ok = false;
      const std::string sjis = Utf8ToSjis(pending_, &ok);
      // A conversion that succeeds but yields nothing or more than one character counts as failed,
      // so a key holds one character.
      const bool one = ok && !sjis.empty() && SjisCharLength(sjis) == sjis.size();
      keys.push_back(Character(one ? std::string_view(sjis) : kReplacementSjis));
      return;
    }
  }
}

void KeyDecoder::Ground(unsigned char byte, std::vector<Key>& keys) {
  if (byte == '\r' || byte == '\n') {
    keys.push_back({Key::Kind::kEnter, {}});
  } else if (byte == 0x7F || byte == 0x08) {
    keys.push_back({Key::Kind::kBackspace, {}});
  } else if (byte == 0x03) {
    keys.push_back({Key::Kind::kBreak, {}});
  } else if (byte == 0x1B) {
    state_ = State::kEscape;
  } else if (byte < 0x20) {
    // another control key: nothing
  } else if (byte < 0x80 ||
             (encoding_ == DisplayEncoding::kShiftJis && byte >= 0xA1 && byte <= 0xDF)) {
    keys.push_back(Character(std::string(1, static_cast<char>(byte))));
  } else {
    const int length = encoding_ == DisplayEncoding::kUtf8 ? Utf8SequenceLength(byte)
                       : SjisCharWidth(byte) == 2          ? 2
                                                           : 0;
    if (length < 2) {
      keys.push_back(Character(kReplacementSjis));
      return;
    }
    pending_.assign(1, static_cast<char>(byte));
    needed_ = static_cast<std::size_t>(length);
    state_ = State::kCharacter;
  }
}

}  // namespace dorozov
