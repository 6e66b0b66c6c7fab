/*
 * Prompts and reads one line from the console. Only Enter reaches LineEnd and the return; a break
 * or spent input leaves by exception, with the row not ended here.
 */
#include "run/ask_line.h"

#include "base/run_error.h"
#include "run/run_state.h"
#include "run/screen_output.h"

namespace dorozov {

Text AskLine(RunState& run, std::string_view prompt) {
  ShowText(run, prompt);
  KeyboardLine line = run.console.ReadLine(kAskLineLimit);
  switch (line.end) {
    case KeyboardLine::End::kBreak:
      throw BreakEnd{};
    case KeyboardLine::End::kEndOfInput:
      throw RunError(kInputPastEndOfFile);
    case KeyboardLine::End::kEnter:
      break;
  }
  run.console.LineEnd();
  return std::move(line.text);
}

}  // namespace dorozov
