/*
 * Fills ten numbered settings from CONFIG.DAT purely by line position. It passes two marker lines,
 * skips seven lines and takes ten value lines, with comment lines left out of the count. The
 * functions share run.config_line, which keeps its last text at the end of the file, so once the
 * markers are passed a short file repeats that text instead of failing.
 */
#include "config/read_configuration.h"

#include "base/run_error.h"
#include "run/check_break.h"
#include "run/run_state.h"
#include "run/screen_output.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

// ＣＯＮＦＩＧ．ＤＡＴを読み込みます
constexpr std::string_view kReadingConfig =
    "\x82"
    "b\x82n\x82m\x82"
    "e\x82h\x82"
    "f\x81"
    "D\x82"
    "c\x82`\x82s\x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x82\xDC\x82\xB7";

constexpr int kSkippedLines = 7;
constexpr int kValueLines = 10;

bool IsMarkerLine(std::string_view line) { return line.substr(0, 3) == "***"; }

// Reads lines until one is a marker line. At the end of the file the line
// left over decides: a marker line passes, anything else can never pass.
void FindMarkerLine(RunState& run) {
  for (;;) {
    NextConfigLine(run);
    CheckBreak(run);
    // This test comes before the end-of-file check, so a marker on the last line passes both
    // searches.
    if (IsMarkerLine(run.config_line)) return;
    CheckBreak(run);
    if (AtEndOfFile(run.files, kConfigFileNumber)) {
      RunError error(kInputPastEndOfFile);
      error.set_path("CONFIG.DAT");
      throw error;
    }
  }
}

}  // namespace

void NextConfigLine(RunState& run) {
  for (;;) {
    CheckBreak(run);
    if (AtEndOfFile(run.files, kConfigFileNumber)) return;
    CheckBreak(run);
    run.config_line = ReadTextLine(run.files, kConfigFileNumber);
    if (run.config_line.empty() || run.config_line[0] != '$') return;
  }
}

Text ExtractSettingValue(std::string_view line) {
  std::size_t equals = line.find('=');
  std::string_view value = equals == std::string_view::npos ? line : line.substr(equals + 1);
  return TrimText(UpperText(value));
}

void ReadConfiguration(RunState& run) {
  ShowEmptyLine(run);
  Show(run, kReadingConfig);
  CheckBreak(run);
  run.files.Open(kConfigFileNumber, "CONFIG.DAT", OpenMode::kInput);

  FindMarkerLine(run);
  FindMarkerLine(run);
  for (int i = 0; i < kSkippedLines; ++i) NextConfigLine(run);
  for (int slot = 1; slot <= kValueLines; ++slot) {
    NextConfigLine(run);
    CheckBreak(run);
    // The stored result is what a later slot sees after the end of the file: a last line "k=a=b"
    // gives "A=B", then "B" from there on.
    run.config_line = ExtractSettingValue(run.config_line);
    run.settings.Store(slot, run.config_line);
  }
}

}  // namespace dorozov
