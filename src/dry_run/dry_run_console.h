#pragma once

#include "console/break_signal.h"
#include "console/console.h"

namespace dorozov {

// The console of a dry run: nothing is shown and nothing is read. Every
// question of a run is answered with Y, since a dry run changes nothing;
// SIGINT, SIGTERM and SIGHUP set the break request, so that the run stops
// between two steps and its scratch files are removed.
class DryRunConsole final : public Console {
 public:
  void Clear() override {}
  void Write(std::string_view) override {}
  void LineEnd() override {}
  void WriteLine(std::string_view) override {}
  void SetAttribute(TextAttribute) override {}
  bool SetWindow(int, int) override { return true; }

  KeyboardLine ReadLine(std::size_t) override;
  bool TakeBreakRequest() override { return signals_.TakeBreakRequest(); }
  void Refresh() override {}

  void SystemWrite(std::string_view) override {}
  void SystemLineEnd() override {}

  bool CanWaitForKey() const override { return false; }
  void Pause() override {}
  void DiscardKeys() override {}
  void WaitForKey() override {}

  void Suspend() override {}
  void Resume() override {}
  void Restore() override {}

 private:
  BreakSignals signals_;
};

}  // namespace dorozov
