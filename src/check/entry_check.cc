/*
 * Judges the records of the index as a sort would, and records findings without changing the
 * store. CheckEntries reads the whole index into memory, tests whether it opens for writing, then
 * goes through the records once, keeping the last entry number and running totals. A live entry
 * whose data file is found is put in the kept list, and its place there is its new number. The
 * summary findings come after the loop because they need the totals, and the judgement returned
 * holds the bytes, the entries and the kept records for later use.
 */
#include "check/entry_check.h"

#include <cstddef>
#include <string>

#include "base/run_error.h"
#include "check/check_words.h"
#include "index/open_index.h"
#include "pass/store_preconditions.h"
#include "run/check_break.h"
#include "run/index_file.h"
#include "run/run_state.h"
#include "text/number_rules.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

// One byte more than two whole records, so an index of exactly 512 bytes is still too short.
constexpr std::uint64_t kMinimumIndexLength = 513;
constexpr std::size_t kTailOffset = 115;

std::string_view Field(std::string_view record, int k) {
  // `k` counts from 1 and the table from 0. The record must reach the field's offset, or substr
  // throws.
  const FieldView& view = kIndexFields[static_cast<std::size_t>(k - 1)];
  return record.substr(static_cast<std::size_t>(view.offset), static_cast<std::size_t>(view.width));
}

// Compared exactly, so 1.5 is no area, and an area that passes converts to int without loss.
bool IsArea(double area) { return area == 0 || area == 1 || area == 2; }

// The whole file `path` names, read through the index's file number.
std::string ReadWhole(RunState& run, const Text& path) {
  CheckBreak(run);
  return ReadWholeFile(run.files, kIndexFileNumber, path);
}

Text RecordObject(const Text& index_path, std::uint32_t r) {
  return JoinText({index_path, " record ", std::to_string(r)});
}

// The words for an entry number the pass's rule refuses.
Text NumberFaultWords(EntryNumberFault fault, std::string_view field, double number,
                      double previous, std::uint32_t previous_record) {
  constexpr std::string_view kRefused = "; a sort refuses the store";
  if (fault == EntryNumberFault::kNotWhole) {
    // "ab" and "0000" both have the value 0, so only the text tells them apart: a character other
    // than "0" means that it was not a number. A field that trims to nothing is reported as 0.
    const Text trimmed = TrimText(field);
    if (number == 0 && trimmed.find_first_not_of('0') != Text::npos)
      return JoinText({"entry number ", Quoted(field), " is not a number", kRefused});
    if (number == 0) return JoinText({"entry number ", Quoted(field), " is 0", kRefused});
    return JoinText({"entry number ", Quoted(field), " is not a positive whole number", kRefused});
  }
  const Text before =
      JoinText({NumberText(previous), " of record ", std::to_string(previous_record)});
  // Only whole numbers get here, so the fault is one of order: after 4, another 4 repeats and 2 is
  // below.
  if (number == previous)
    return JoinText({"entry number ", NumberText(number), " repeats ", before, kRefused});
  return JoinText({"entry number ", NumberText(number), " is below ", before, kRefused});
}

// Whether any byte of the record tail is not zero.
bool TailInUse(std::string_view record) {
  return record.substr(kTailOffset).find_first_not_of('\0') != std::string_view::npos;
}

}  // namespace

CheckedEntry ReadCheckedEntry(std::string_view record) {
  CheckedEntry entry;
  entry.number = NumberValue(Field(record, kEntryNumberField));
  entry.number_text = NumberText(entry.number);
  entry.area = NumberValue(Field(record, kAreaCodeField));
  // Any status other than 1 makes the entry dead, including text that is not a number.
  entry.live = NumberValue(Field(record, kStatusFlagField)) == 1;
  entry.in_area = IsArea(entry.area);
  return entry;
}

EntryJudgement CheckEntries(RunState& run, const Text& index_path, CheckFindings& findings) {
  EntryJudgement judgement;
  judgement.index_path = index_path;
  judgement.index.bytes = ReadWhole(run, index_path);
  const std::uint64_t length = judgement.index.bytes.size();
  judgement.too_short = length < kMinimumIndexLength;
  const std::uint32_t count = judgement.index.RecordCount();

  // The pass deletes the old index once it is done: it must open for
  // writing, as the run's open for records asks.
  CheckBreak(run);
  OpenIndex(run);
  const bool writable = run.index.OpenedForReadWrite();
  // Closed at once, since only the mode it opened in matters; the records are judged from the
  // bytes read above.
  run.index.Close();
  if (!writable) {
    findings.Error("index-read-only", index_path,
                   "the index cannot be written, so a sort cannot replace it; a sort refuses "
                   "the store");
  }
  if (length % kRecordLength != 0) {
    findings.Warning("partial-record", index_path,
                     JoinText({"the index ends in a partial record of ",
                               std::to_string(length % kRecordLength), " bytes after record ",
                               std::to_string(count), "; a sort leaves it out of the new index"}));
  }

  std::uint32_t tails = 0, first_tail = 0;
  std::uint32_t dead = 0, missing = 0, renumbered = 0;
  // Starting from 0 gives the first entry something to be compared with; record 1 itself is not
  // judged as an entry.
  double previous = 0;
  std::uint32_t previous_record = 1;
  bool too_many = false;
  const int number_width = kIndexFields[kEntryNumberField - 1].width;
  for (std::uint32_t r = 1; r <= count; ++r) {
    CheckBreak(run);
    const std::string_view record = judgement.index.Record(r);
    // The count goes up only for a tail in use, and the first such record is remembered. This
    // stands before the skip of record 1, so that record's tail counts too.
    if (TailInUse(record) && tails++ == 0) first_tail = r;
    const CheckedEntry entry = ReadCheckedEntry(record);
    // Record 1 is stored as well, so record r is at entries[r - 1].
    judgement.entries.push_back(entry);
    if (r == 1) continue;
    const Text object = RecordObject(index_path, r);

    const EntryNumberFault fault = JudgeEntryNumber(entry.number, previous);
    if (fault != EntryNumberFault::kNone) {
      findings.Error("entry-number", object,
                     NumberFaultWords(fault, Field(record, kEntryNumberField), entry.number,
                                      previous, previous_record));
    }
    // A number out of order still becomes the one to compare with: after 4 and 2, a 3 is compared
    // with 2. One that is not whole is passed over, and the next is compared with the number
    // before it.
    if (fault != EntryNumberFault::kNotWhole) {
      previous = entry.number;
      previous_record = r;
    }

    const Text area_text = Quoted(Field(record, kAreaCodeField));
    const Text data_file = entry.in_area
                               ? JoinText({run.settings.AreaDir(static_cast<int>(entry.area)), "\\",
                                           entry.number_text, ".KPX"})
                               : Text();
    const Text what = JoinText({"entry ", entry.number_text});
    if (!entry.live) {
      ++dead;
      if (!entry.in_area) {
        findings.Warning("area-code", object,
                         JoinText({"dead ", what, " has area code ", area_text,
                                   ", which names no area directory"}));
      }
      CheckBreak(run);
      // Without an area there is no path, so the file system is not asked.
      const bool has_file = entry.in_area && run.files.Exists(data_file);
      findings.Note("dead", object,
                    JoinText({what, " is dead; a sort drops it",
                              has_file ? JoinText({" and deletes ", data_file}) : Text()}));
      continue;
    }
    if (!entry.in_area) {
      ++missing;
      findings.Warning("area-code", object,
                       JoinText({"live ", what, " has area code ", area_text,
                                 ", which names no area directory; a sort drops it"}));
      continue;
    }
    // The probe of the pass: a missing file or directory drops the entry,
    // any other failure stops the sort.
    bool found = true;
    try {
      CheckBreak(run);
      found = run.files.OpenIfPresent(kEntryFileNumber, data_file);
      run.files.Close(kEntryFileNumber);
    } catch (const RunError& error) {
      // Closed here too, because the next entry uses the same file number. `found` is still true
      // after a failed open, so the entry counts as kept and the later new numbers go on from it.
      run.files.Close(kEntryFileNumber);
      findings.Error(
          "data-file", data_file,
          JoinText({"the data file of ", what, " (record ", std::to_string(r),
                    ") cannot be opened (", ErrorWords(error), "); a sort stops there"}));
    }
    if (!found) {
      ++missing;
      findings.Warning(
          "missing-data", object,
          JoinText({"live ", what, " has no data file ", data_file, "; a sort drops it"}));
      continue;
    }
    judgement.kept.push_back(r);
    const std::size_t new_number = judgement.kept.size();
    // Entries 1, 4, 6 and 7 get 1, 2, 3 and 4, so three count as renumbered.
    if (static_cast<double>(new_number) != entry.number) ++renumbered;
    // 10000 has five digits for a field of four. The flag limits this to one finding, while the
    // loop goes on to check the remaining records.
    if (!too_many && NumberText(static_cast<float>(new_number)).size() >
                         static_cast<std::size_t>(number_width)) {
      too_many = true;
      findings.Error("too-many-entries", index_path,
                     JoinText({"more than 9999 entries would be kept (the 10000th is at record ",
                               std::to_string(r),
                               "): a new number would not fit its field, and a sort stops"}));
    }
  }
  if (tails != 0) {
    findings.Warning(
        "record-tail", index_path,
        JoinText({std::to_string(tails), tails == 1 ? " record holds" : " records hold",
                  " bytes other than zero after byte 115 (the first: record ",
                  std::to_string(first_tail), "); a sort writes zeros there"}));
  }
  if (judgement.too_short) {
    findings.Note("short-index", index_path,
                  JoinText({"the index holds ", std::to_string(length),
                            " bytes; a sort leaves an index of 512 bytes or less alone"}));
  } else {
    // The missing ones include live entries without an area directory, not only those without a
    // data file.
    findings.Note(
        "renumber", index_path,
        JoinText({"a sort keeps ", std::to_string(judgement.kept.size()), " entries and renumbers ",
                  std::to_string(renumbered), " of them; it drops ", std::to_string(dead),
                  " dead and ", std::to_string(missing), " missing"}));
  }
  return judgement;
}

}  // namespace dorozov
