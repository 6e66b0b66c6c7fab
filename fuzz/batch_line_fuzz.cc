// ParseBatchLine, DirectoryPart and HasExtension on arbitrary script lines.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "interpreter/batch_line.h"

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const dorozov::BatchLine parsed = dorozov::ParseBatchLine(line);
  // The echoed form is the line without its leading spaces and tabs.
  const std::size_t begin = line.find_first_not_of(" \t");
  const std::string_view rest = begin == std::string_view::npos ? "" : line.substr(begin);
  if (parsed.shown != rest) std::abort();
  for (const std::string_view argument : parsed.arguments) {
    // The parts are views into the line itself.
    if (argument.data() < line.data() || argument.data() + argument.size() > line.data() + size)
      std::abort();
    // A blank may stand in an argument only as the second byte of a
    // double-byte character.
    if (argument.empty() || IsBlank(argument.front())) std::abort();
    const std::string_view directory = dorozov::DirectoryPart(argument);
    if (argument.substr(0, directory.size()) != directory) std::abort();
    (void)dorozov::HasExtension(argument);
  }
  if (parsed.verb == dorozov::BatchVerb::kDrive && !(parsed.drive >= 'A' && parsed.drive <= 'Z')) {
    std::abort();
  }
  const std::string_view directory = dorozov::DirectoryPart(line);
  if (line.compare(0, directory.size(), directory) != 0) std::abort();
  return 0;
}
