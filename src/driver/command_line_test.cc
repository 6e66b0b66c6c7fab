// The command line through the built binary: refused forms change nothing,
// and a real run ends with its summary on standard error.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "testing/fixtures.h"

namespace dorozov::testing {
namespace {

// Each form is refused before anything is read: exit status 2, one line on
// standard error naming what was refused, nothing on standard output, and
// the store byte for byte as it was, though the input would answer Y.
TEST(CommandLineTest, RefusedFormsChangeNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::string refused;
  };
  const Case cases[] = {
      {{"--dryrun"}, "unknown option '--dryrun'"},
      {{"-n"}, "unknown option '-n'"},
      {{"-h"}, "unknown option '-h'"},
      {{"-yn"}, "unknown option '-y'"},
      {{"--dry-run=yes"}, "option '--dry-run' takes no value"},
      {{"--help=1"}, "option '--help' takes no value"},
      {{"--help", "--bogus"}, "unknown option '--bogus'"},
      {{"store"}, "unexpected argument 'store'"},
      {{"--dry-run", "extra"}, "unexpected argument 'extra'"},
      {{"-"}, "unexpected argument '-'"},
      {{"--"}, "unexpected argument '--'"},
      {{"--", "--dry-run"}, "unexpected argument '--'"},
      {{"--dry-run", "--"}, "unexpected argument '--'"},
      {{"--check", "--dry-run"}, "options '--check' and '--dry-run' exclude each other"},
      {{"--dry-run", "--check", "--verbose"},
       "options '--check' and '--dry-run' exclude each other"},
      {{"--verbose"}, "option '--verbose' goes with '--check'"},
      {{"--dry-run", "--verbose"}, "option '--verbose' goes with '--check'"},
      {{"--check=all"}, "option '--check' takes no value"},
      {{"--check", "store"}, "unexpected argument 'store'"},
  };
  for (const Case& c : cases) {
    std::string command_line;
    for (const std::string& argument : c.arguments) command_line += " " + argument;
    SCOPED_TRACE("dorozov" + command_line);
    TempDir dir, scratch;
    BuildStore(dir.path(), WorkedExampleStore());
    const std::map<std::string, std::string> before = SnapshotTree(dir.path());
    ProgramRun run{.directory = dir.path(),
                   .arguments = c.arguments,
                   .environment = {"TMPDIR=" + scratch.path()},
                   .input = "Y\n"};
    ProgramResult result = RunHeadless(run);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.errors, "dorozov: " + c.refused + "; see dorozov --help.\n");
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(SnapshotTree(dir.path()), before);
  }
}

// --help lists every exit status a run or a dry run can end with, and the
// bits of a check's.
TEST(CommandLineTest, HelpListsEveryExitStatus) {
  TempDir dir;
  ProgramResult result = RunHeadless({.directory = dir.path(), .arguments = {"--help"}});
  ASSERT_EQ(result.exit_code, 0);
  for (const std::string code : {"0", "1", "2", "129", "130", "143", "255"}) {
    const std::regex row("(^|\n) +" + code + " +[a-z]");
    EXPECT_TRUE(std::regex_search(result.output, row)) << code << " missing in\n" << result.output;
  }
  EXPECT_TRUE(std::regex_search(result.output, std::regex("\n +1, 4, 8 [^\n]*--check")))
      << result.output;
  EXPECT_NE(result.output.find("--check [--verbose]"), std::string::npos) << result.output;
}

// A long option shortened to an unambiguous prefix is that option.
TEST(CommandLineTest, ShortenedOptionsAreTheFullOnes) {
  TempDir dir, scratch;
  BuildStore(dir.path(), WorkedExampleStore());
  struct Case {
    std::string shortened, full;
    int exit_code;
  };
  // The check finds the example's missing data file: warnings, 1.
  const Case cases[] = {{"--dry", "--dry-run", 0},
                        {"--h", "--help", 0},
                        {"--vers", "--version", 0},
                        {"--ch", "--check", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortened);
    auto run = [&](const std::string& option) {
      return RunHeadless({.directory = dir.path(),
                          .arguments = {option},
                          .environment = {"TMPDIR=" + scratch.path()}});
    };
    ProgramResult expected = run(c.full), result = run(c.shortened);
    ASSERT_EQ(expected.exit_code, c.exit_code) << expected.output << expected.errors;
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.output, expected.output);
    EXPECT_EQ(result.errors, "");
  }
}

// The "total" line of a dry run's report, as the summary words it.
std::string SummaryFromDryRun(const std::string& report) {
  std::smatch m;
  const std::regex total("\ntotal kept (\\d+) dead (\\d+) missing (\\d+) renumbered (\\d+)\n");
  if (!std::regex_search(report, m, total)) return "no total line in\n" + report;
  const unsigned long entries = std::stoul(m[1]) + std::stoul(m[2]) + std::stoul(m[3]);
  return "dorozov: kept " + m[1].str() + " of " + std::to_string(entries) + " entries (dead " +
         m[2].str() + ", missing " + m[3].str() + "), " + m[4].str() + " renumbered\n";
}

// A run that compacts ends with the counts on standard error, the same the
// dry run of the same store reports; standard output does not carry them.
// A run that changes nothing adds nothing.
TEST(CommandLineTest, RealRunEndsWithItsSummaryOnStandardError) {
  struct Case {
    std::string name;
    StoreSpec store;
    std::string answer;
    bool summary;
  };
  StoreSpec header_only;
  const Case cases[] = {
      {"worked example", WorkedExampleStore(), "Y", true},
      {"generated store",
       GenerateStore({.entries = 300, .dead = 0.2, .missing = 0.1, .renumbered = 0.5, .seed = 3}),
       "y", true},
      {"answer N", WorkedExampleStore(), "N", false},
      {"index of the header only", header_only, "Y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dry, real, scratch;
    BuildStore(dry.path(), c.store);
    BuildStore(real.path(), c.store);
    ProgramResult report = RunHeadless({.directory = dry.path(),
                                        .arguments = {"--dry-run"},
                                        .environment = {"TMPDIR=" + scratch.path()}});
    ASSERT_EQ(report.exit_code, 0) << report.output;

    ProgramResult result = RunInStore(real.path(), c.answer);
    ASSERT_EQ(result.exit_code, 0) << result.output << result.errors;
    EXPECT_EQ(result.errors, c.summary ? SummaryFromDryRun(report.output) : "");
    EXPECT_EQ(result.output.find("dorozov:"), std::string::npos) << result.output;
  }
}

}  // namespace
}  // namespace dorozov::testing
