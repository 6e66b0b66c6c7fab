/*
 * Opens the index, warns the user, asks for a Y and shows a line of figures about the records
 * before the sort begins. ConfirmRun works on the shared RunState and collects the figures in an
 * IndexSummary, which SummaryLine turns into text. CheckBreak is called between the steps, also
 * before the answer counts and before each record is read. The messages are Shift_JIS bytes; their
 * literals are broken where a letter from A to F follows an escape, which would otherwise take it
 * in as a hex digit.
 */
#include "index/confirm_run.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "base/run_error.h"
#include "index/open_index.h"
#include "run/ask_line.h"
#include "run/check_break.h"
#include "run/run_state.h"
#include "run/screen_output.h"
#include "text/number_rules.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

// ソート開始します。ソート中に中断するとインデックスが狂ってしまう場合がありますので、注意してください
constexpr std::string_view kWarning =
    "\x83\\\x81[\x83g\x8AJ\x8En\x82\xB5\x82\xDC\x82\xB7\x81"
    "B\x83\\\x81[\x83g\x92\x86\x82\xC9\x92\x86\x92"
    "f\x82\xB7\x82\xE9\x82\xC6\x83"
    "C\x83\x93\x83"
    "f\x83"
    "b\x83N\x83X\x82\xAA\x8B\xB6\x82\xC1\x82\xC4\x82\xB5\x82\xDC\x82\xA4\x8F\xEA\x8D\x87\x82\xAA"
    "\x82"
    "\xA0\x82\xE8\x82\xDC\x82\xB7\x82\xCC\x82\xC5\x81"
    "A\x92\x8D\x88\xD3\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2";
// ソートを開始していいですか(Y/N):
constexpr std::string_view kQuestion =
    "\x83\\\x81[\x83g\x82\xF0\x8AJ\x8En\x82\xB5\x82\xC4\x82\xA2\x82\xA2\x82\xC5\x82\xB7\x82\xA9"
    "(Y/N):";
// それでは、ソートを開始します。
constexpr std::string_view kStarting =
    "\x82\xBB\x82\xEA\x82\xC5\x82\xCD\x81"
    "A\x83\\\x81[\x83g\x82\xF0\x8AJ\x8En\x82\xB5\x82\xDC\x82\xB7\x81"
    "B";
// インデックス情報
constexpr std::string_view kIndexInfo =
    "\x83"
    "C\x83\x93\x83"
    "f\x83"
    "b\x83N\x83X\x8F\xEE\x95\xF1";
// インデックス数:
constexpr std::string_view kCountLabel =
    "\x83"
    "C\x83\x93\x83"
    "f\x83"
    "b\x83N\x83X\x90\x94:";
//   始発番号:
constexpr std::string_view kFirstLabel = "  \x8En\x94\xAD\x94\xD4\x8D\x86:";
//   最終番号:
constexpr std::string_view kLastLabel = "  \x8D\xC5\x8FI\x94\xD4\x8D\x86:";
//   終了平均時間(秒):
constexpr std::string_view kSecondsLabel =
    "  \x8FI\x97\xB9\x95\xBD\x8B\xCF\x8E\x9E\x8A\xD4(\x95"
    "b):";
// ソート中です
constexpr std::string_view kSorting = "\x83\\\x81[\x83g\x92\x86\x82\xC5\x82\xB7";

constexpr std::uint64_t kBytesPerEstimatedSecond = 5120;

// A field value kept as a single-precision figure; one beyond its range
// (a field such as 9E99) is an overflow, as storing it would be.
float SingleFigure(double value) {
  // Tested before the cast, because converting a double outside float's range is undefined in C++.
  // 1E38 passes; 9E99 and infinity throw.
  if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
    throw RunError(kOverflow);
  }
  return static_cast<float>(value);
}

}  // namespace

Text SummaryLine(const IndexSummary& summary) {
  return JoinText({kCountLabel, PrintedNumber(summary.record_count), kFirstLabel,
                   PrintedNumber(summary.first_number), kLastLabel,
                   PrintedNumber(summary.last_number), kSecondsLabel,
                   PrintedNumber(summary.estimated_seconds)});
}

bool ConfirmRun(RunState& run) {
  CheckBreak(run);
  OpenIndex(run);
  CheckBreak(run);
  std::uint64_t length = run.index.Length();
  if (length < kMinimumIndexLength) return false;

  Show(run, kWarning);
  ShowEmptyLine(run);
  Text answer = AskLine(run, kQuestion);
  CheckBreak(run);
  // The whole answer is compared, so "yes" or an empty line ends the run just as "n" does, before
  // any record is read.
  if (UpperText(answer) != "Y") return false;

  ShowEmptyLine(run);
  Show(run, kStarting);
  ShowEmptyLine(run);

  IndexSummary summary;
  CheckBreak(run);
  summary.record_count = static_cast<float>(run.index.RecordCount());
  CheckBreak(run);
  // The first number is taken from record 2, not record 1; with a count of 40 the last comes from
  // record 40.
  run.index.ReadRecord(2);
  summary.first_number = SingleFigure(NumberValue(run.index.FieldText(kEntryNumberField)));
  CheckBreak(run);
  run.index.ReadRecord(static_cast<std::int64_t>(summary.record_count));
  summary.last_number = SingleFigure(NumberValue(run.index.FieldText(kEntryNumberField)));
  // Whole division drops the remainder: 12800 bytes give 2, and fewer than 5120 give 0.
  summary.estimated_seconds = static_cast<float>(length / kBytesPerEstimatedSecond);
  // Left as it was on both false returns and when a figure overflows.
  run.record_count = summary.record_count;

  Show(run, kIndexInfo);
  ShowEmptyLine(run);
  Show(run, SummaryLine(summary));
  ShowEmptyLine(run);
  ShowEmptyLine(run);
  SetTextAttribute(run, TextAttribute::kBlinkingWhite);
  Show(run, kSorting);
  return true;
}

}  // namespace dorozov
