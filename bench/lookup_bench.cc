// Cost of finding DOS names on the host without regard to case, for
// directories of different sizes: it should not grow with the directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/host_file_services.h"

namespace {

constexpr int kLookups = 10'000;

std::string EntryName(int i, bool upper) {
  char name[32];
  std::snprintf(name, sizeof name, upper ? "ENTRY%05d.KPX" : "entry%05d.kpx", i);
  return name;
}

// A temporary directory holding `count` empty files, removed when dropped.
class EntryDirectory {
 public:
  EntryDirectory(int count, bool upper) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/lookup_XXXXXX";
    path_ = ::mkdtemp(pattern.data());
    for (int i = 0; i < count; ++i) {
      int fd = ::open((path_ + "/" + EntryName(i, upper)).c_str(), O_CREAT | O_WRONLY, 0644);
      ::close(fd);
    }
  }
  ~EntryDirectory() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Args: directory size, host names in capitals, asked names in capitals,
// asked names present.
void BM_Lookup(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const bool host_upper = state.range(1) != 0;
  const bool asked_upper = state.range(2) != 0;
  const bool present = state.range(3) != 0;
  EntryDirectory directory(size, host_upper);
  dorozov::HostFileServices files(dorozov::HostFileSettings{directory.path(), {}, 'C'});
  std::vector<std::string> asked;
  for (int i = 0; i < kLookups; ++i) {
    int number = present ? i % size : size + i;
    asked.push_back("C:\\" + EntryName(number, asked_upper));
  }
  // The first miss reads the directory once; that is not the steady cost.
  benchmark::DoNotOptimize(files.Exists(asked[0]));
  for (auto _ : state) {
    int found = 0;
    for (const std::string& name : asked) found += files.Exists(name) ? 1 : 0;
    if (found != (present ? kLookups : 0)) state.SkipWithError("wrong lookup result");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
  state.SetLabel(std::string(host_upper ? "host UPPER" : "host lower") +
                 (asked_upper ? ", asked UPPER" : ", asked lower") + (present ? "" : ", missing"));
}

BENCHMARK(BM_Lookup)
    ->ArgNames({"dir", "host_upper", "asked_upper", "present"})
    ->ArgsProduct({{1'000, 10'000}, {0, 1}, {0, 1}, {1}})
    ->Args({1'000, 0, 1, 0})
    ->Args({10'000, 0, 1, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
