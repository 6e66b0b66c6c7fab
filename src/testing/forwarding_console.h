/*
 * Relays console calls one for one to another Console, so that a derived test double has to
 * override only the calls it cares about. The wrapped console is held by reference and not owned,
 * so it must outlive the wrapper.
 */
#pragma once

#include "console/console.h"

namespace dorozov::testing {

// Passes every call to the real console. A wrapper overrides the calls it
// watches or changes.
class ForwardingConsole : public Console {
 public:
  explicit ForwardingConsole(Console& inner) : inner_(inner) {}

  void Clear() override { inner_.Clear(); }
  void Write(std::string_view text) override { inner_.Write(text); }
  void LineEnd() override { inner_.LineEnd(); }
  // This goes to the inner WriteLine, not through this class's Write and LineEnd. A wrapper that
  // collects screen text by overriding Write alone therefore misses whole lines.
  void WriteLine(std::string_view text) override { inner_.WriteLine(text); }
  void SetAttribute(TextAttribute attribute) override { inner_.SetAttribute(attribute); }
  bool SetWindow(int top, int bottom) override { return inner_.SetWindow(top, bottom); }
  KeyboardLine ReadLine(std::size_t max_bytes) override { return inner_.ReadLine(max_bytes); }
  bool TakeBreakRequest() override { return inner_.TakeBreakRequest(); }
  void Refresh() override { inner_.Refresh(); }
  void SystemWrite(std::string_view text) override { inner_.SystemWrite(text); }
  void SystemLineEnd() override { inner_.SystemLineEnd(); }
  bool CanWaitForKey() const override { return inner_.CanWaitForKey(); }
  void Pause() override { inner_.Pause(); }
  void DiscardKeys() override { inner_.DiscardKeys(); }
  void WaitForKey() override { inner_.WaitForKey(); }
  void Suspend() override { inner_.Suspend(); }
  void Resume() override { inner_.Resume(); }
  void Restore() override { inner_.Restore(); }

 protected:
  // An override passes its call on through this; calling its own method of the same name on the
  // wrapper would recurse.
  Console& inner() { return inner_; }

 private:
  Console& inner_;
};

}  // namespace dorozov::testing
