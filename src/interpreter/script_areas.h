#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "console/console.h"
#include "files/shell_services.h"
#include "interpreter/batch_run.h"
#include "interpreter/command_interpreter.h"

namespace dorozov {

// The lines of a script, held in one text.
class HeldScript {
 public:
  void Add(std::string_view line) {
    text_ += line;
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  }
  std::size_t size() const { return ends_.size(); }
  std::size_t bytes() const { return text_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string text_;
  std::vector<std::uint32_t> ends_;  // one past each line's last byte
};

// One area of a script: a drive line, a CD line to a whole path on that
// drive, and lines that act only on plain names in that directory, up to
// the next drive line.
struct ScriptArea {
  std::size_t first = 0;  // the drive line
  std::size_t end = 0;    // one past the area's last line
  char drive = 0;         // the drive line's, upper case
  Text directory;         // the CD line's path, with its drive: "B:\AREA0"
};

// A script whose areas give the same outcome in whatever order their
// lines interleave: lines [0, preamble_end) come before the first area.
struct ScriptAreas {
  std::size_t preamble_end = 0;
  std::vector<ScriptArea> areas;
  // Every line of the script, parsed, viewing the held lines.
  std::vector<BatchLine> parsed;
};

// The areas of `lines`, when each of its lines after the first drive line
// belongs to an area, there are two areas or more, and the lines before the
// first one only echo or remark: areas whose lines only delete or rename names
// without a directory, wildcard or drive, other than `script_name` (the
// script's own name, which the run holds open), so that nothing one area
// does depends on what another does or has done. nullopt otherwise: the
// script is carried out in order. The parsed lines view `lines`.
std::optional<ScriptAreas> SplitIntoAreas(const HeldScript& lines, std::string_view script_name);

// Carries out `script`'s areas on `run`'s services, one per area, side by
// side or interleaved as `run` says, after the preamble has run through
// `preamble`; what each area shows is held and then shown on `console` in
// the script's order, as if the areas had run one after another. Each
// area's lines run in a batch of its own services. The run's own services
// are then left with the current drive and directories the areas' drive
// and CD lines give in order. An error that escapes an area's services is
// raised once every area has ended, the first area's first.
InterpreterOutcome RunAreasApart(const ScriptAreas& script, AreaRun& run, BatchRun& preamble,
                                 FileServices& files, ShellServices& shell, Console& console);

}  // namespace dorozov
