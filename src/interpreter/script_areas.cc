#include "interpreter/script_areas.h"

#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "base/run_error.h"
#include "base/shift_jis.h"
#include "files/dos_path.h"
#include "interpreter/batch_line.h"

namespace dorozov {
namespace {

// Whether word `i` of `words` is a name the line may act on apart from the
// other areas: a plain name in the area's directory, never the script
// itself.
bool PlainName(const BatchWords& words, std::size_t i, const std::string& script_key) {
  const std::string_view name = words[i];
  return !words.Wild(i) && words.NameOnly(i) &&
         (name.size() != script_key.size() || AsciiUpperSjis(name) != script_key);
}

bool EchoesOnly(BatchVerb verb) {
  switch (verb) {
    case BatchVerb::kEmpty:
    case BatchVerb::kRemark:
    case BatchVerb::kEchoOff:
    case BatchVerb::kEchoOn:
    case BatchVerb::kEchoStatus:
    case BatchVerb::kEchoText:
      return true;
    default:
      return false;
  }
}

// One area on its own services: its lines, what they show, and how it
// ended.
struct AreaPass {
  AreaPass(AreaServices& services, const ScriptArea& area, Console& console, bool echo)
      : files(services.files()),
        run(services.files(), services.shell(), console, &held, echo),
        next(area.first),
        end(area.end) {}

  bool done() const { return next == end; }
  // Runs the area's next line; an error that escapes ends the area.
  void Step(const std::vector<BatchLine>& lines) {
    try {
      run.Line(lines[next++]);
    } catch (...) {
      failure = std::current_exception();
      next = end;
    }
  }
  // Ends the area's batch, whose syncs make its changes durable.
  void Finish() {
    try {
      files.EndBatch();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }

  FileServices& files;
  std::string held;
  BatchRun run;
  std::size_t next;
  std::size_t end;
  std::exception_ptr failure;
};

void RunWhole(AreaPass& pass, const std::vector<BatchLine>& lines) {
  while (!pass.done()) pass.Step(lines);
  pass.Finish();
}

}  // namespace

std::optional<ScriptAreas> SplitIntoAreas(const HeldScript& lines, std::string_view script_name) {
  const std::string script_key = AsciiUpperSjis(script_name);
  ScriptAreas split;
  split.parsed.resize(lines.size());
  std::size_t i = 0;
  // Parses line `i`, which stays parsed for the run.
  const auto parse = [&]() -> const BatchLine& {
    ParseBatchLine(lines[i], split.parsed[i]);
    return split.parsed[i];
  };
  for (; i < lines.size(); ++i) {
    const BatchLine& line = parse();
    if (line.verb == BatchVerb::kDrive) break;
    if (!EchoesOnly(line.verb)) return std::nullopt;
  }
  split.preamble_end = i;
  while (i < lines.size()) {
    ScriptArea area{.first = i, .drive = split.parsed[i].drive};
    if (++i == lines.size()) return std::nullopt;
    const BatchLine& cd = parse();
    if (cd.verb != BatchVerb::kChangeDirectory) return std::nullopt;
    std::string_view path = cd.text;
    if (path.size() >= 2 && path[1] == ':') {
      if (AsciiUpper(path[0]) != area.drive) return std::nullopt;
      path.remove_prefix(2);
    }
    if (path.empty() || path[0] != '\\') return std::nullopt;
    area.directory = Text(1, area.drive) + ":";
    area.directory += path;
    for (++i; i < lines.size(); ++i) {
      const BatchLine& line = parse();
      if (line.verb == BatchVerb::kDrive) break;
      if (line.verb == BatchVerb::kEmpty || line.verb == BatchVerb::kRemark) continue;
      if (line.verb != BatchVerb::kDelete && line.verb != BatchVerb::kRename) return std::nullopt;
      // A line with more words than its command takes acts on none of
      // them; each is weighed all the same.
      for (BatchWords words = line.arguments;;) {
        for (std::size_t w = 0; w < words.size() && w < BatchWords::kKept; ++w) {
          if (!PlainName(words, w, script_key)) return std::nullopt;
        }
        if (words.rest().empty()) break;
        SplitAtBlanks(words.rest(), words);
      }
    }
    area.end = i;
    split.areas.push_back(std::move(area));
  }
  if (split.areas.size() < 2) return std::nullopt;
  return split;
}

InterpreterOutcome RunAreasApart(const ScriptAreas& script, AreaRun& run, BatchRun& preamble,
                                 FileServices& files, ShellServices& shell, Console& console) {
  const std::vector<BatchLine>& lines = script.parsed;
  for (std::size_t i = 0; i < script.preamble_end; ++i) {
    console.BreakPoint();
    preamble.Line(lines[i]);
  }
  console.Refresh();
  std::vector<std::unique_ptr<AreaPass>> passes;
  for (std::size_t a = 0; a < script.areas.size(); ++a) {
    passes.push_back(
        std::make_unique<AreaPass>(*run.areas[a], script.areas[a], console, preamble.echo()));
  }
  // Each area starts on the drive the areas before it leave current, which
  // its echoed lines show until its drive line has run.
  char drive = shell.CurrentDrive();
  for (std::size_t a = 0; a < passes.size(); ++a) {
    try {
      run.areas[a]->shell().SetCurrentDrive(drive);
    } catch (const RunError&) {
    }
    try {
      shell.SetCurrentDrive(script.areas[a].drive);
      drive = script.areas[a].drive;
    } catch (const RunError&) {
    }
  }
  for (auto& pass : passes) pass->files.BeginBatch();
  if (run.order == AreaOrder::kInterleaved) {
    for (bool left = true; left;) {
      left = false;
      for (auto& pass : passes) {
        if (pass->done()) continue;
        pass->Step(lines);
        left = true;
      }
    }
    for (auto& pass : passes) pass->Finish();
  } else {
    // This thread carries out the first area, and any whose thread cannot
    // be started.
    std::vector<std::thread> threads;
    threads.reserve(passes.size());
    std::vector<AreaPass*> here;
    here.reserve(passes.size());
    here.push_back(passes.front().get());
    for (std::size_t a = 1; a < passes.size(); ++a) {
      try {
        threads.emplace_back(RunWhole, std::ref(*passes[a]), std::cref(lines));
      } catch (const std::system_error&) {
        here.push_back(passes[a].get());
      }
    }
    for (AreaPass* pass : here) RunWhole(*pass, lines);
    for (std::thread& thread : threads) thread.join();
  }
  // Shown as if the areas had run one after another.
  InterpreterOutcome outcome = preamble.outcome();
  for (const auto& pass : passes) {
    std::string_view held = pass->held;
    for (std::size_t end; (end = held.find('\n')) != std::string_view::npos;) {
      console.WriteLine(held.substr(0, end));
      held.remove_prefix(end + 1);
    }
    outcome.unrenamed += pass->run.outcome().unrenamed;
  }
  console.TakeBreakRequest();
  // The drives and directories the areas' lines make current, in order.
  for (const ScriptArea& area : script.areas) {
    try {
      shell.SetCurrentDrive(area.drive);
      files.ChangeDirectory(area.directory);
    } catch (const RunError&) {
    }
  }
  for (const auto& pass : passes) {
    if (pass->failure) std::rethrow_exception(pass->failure);
  }
  return outcome;
}

}  // namespace dorozov
