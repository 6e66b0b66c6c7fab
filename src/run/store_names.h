#pragma once

#include <string_view>

#include "base/text.h"

namespace dorozov {

// The fixed names of a store's files. SystemDir holds the index, the new
// index while a sort writes it, the master script and the completion's
// journal; each area directory holds its script beside the data files.
inline constexpr std::string_view kIndexName = "FILES.DAT";
inline constexpr std::string_view kNewIndexName = "FILES.TMP";
inline constexpr std::string_view kMasterScriptName = "RENALL.BAT";
inline constexpr std::string_view kAreaScriptName = "REND.BAT";
// The journal of a completion: written and synced before the master script
// runs, deleted once FILES.TMP has become FILES.DAT. While it exists the
// next run finishes the completion from it.
inline constexpr std::string_view kJournalName = "RENUMBER.RUN";
// The journal while it is written; renamed to kJournalName once synced.
inline constexpr std::string_view kJournalDraftName = "RENUMBER.TMP";
// A data file is its entry number with this extension.
inline constexpr std::string_view kDataFileExtension = ".KPX";

// The DOS path of `name` in directory `dir`: dir + "\" + name.
Text StorePath(std::string_view dir, std::string_view name);

}  // namespace dorozov
