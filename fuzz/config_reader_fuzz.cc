// ReadConfiguration on arbitrary CONFIG.DAT contents: ten trimmed,
// upper-cased values or a RunError, never a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/run_error.h"
#include "config/read_configuration.h"
#include "fuzz/fuzz_store.h"
#include "interpreter/host_command_interpreter.h"
#include "run/run_state.h"
#include "testing/memory_files.h"
#include "text/text_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorozov;
  MemoryFiles files;
  files.AddFile("C:\\CONFIG.DAT", std::string_view(reinterpret_cast<const char*>(data), size));
  HostConsole& console = fuzz::QuietConsole();
  HostCommandInterpreter interpreter(files, files, console);
  RunState run(files, console, interpreter, {});
  try {
    ReadConfiguration(run);
  } catch (const RunError& error) {
    // Running out of input is the one error allowed, since arbitrary bytes may hold too few lines;
    // a RunError with any other code aborts.
    if (error.code() != kInputPastEndOfFile) std::abort();
    files.CloseAll();
    return 0;
  }
  // The ten values belong in slots 1 to 10, so slot 0 must stay empty.
  if (!run.settings.Slot(0).empty()) std::abort();
  for (int slot = 1; slot <= 10; ++slot) {
    const Text& value = run.settings.Slot(slot);
    // Trimming or upper-casing a stored value again must change nothing: "A:" passes, while "a:"
    // would abort.
    if (TrimText(value) != value || UpperText(value) != value) std::abort();
  }
  files.CloseAll();
  return 0;
}
