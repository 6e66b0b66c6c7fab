// Writes a generated store into a directory: dorozov-make-store DIR [options]
//   --entries N --dead SHARE --missing SHARE --renumbered SHARE
//   --data-size BYTES --lower-case --seed N
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "testing/store_builder.h"

int main(int argc, char** argv) {
  // A first argument that starts with "-" is an option, never the directory:
  // "--help" must not become a store of that name.
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(argc >= 2 && std::strcmp(argv[1], "--help") == 0 ? stdout : stderr,
                 "usage: %s DIR [--entries N] [--dead S] [--missing S] "
                 "[--renumbered S] [--data-size B] [--lower-case] [--seed N]\n",
                 argv[0]);
    return argc >= 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
  }
  dorozov::testing::GeneratedStore shares;
  for (int i = 2; i < argc; ++i) {
    std::string option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "0";
    if (option == "--lower-case") {
      shares.lower_case_names = true;
      continue;
    }
    ++i;
    if (option == "--entries")
      shares.entries = std::atoi(value);
    else if (option == "--dead")
      shares.dead = std::atof(value);
    else if (option == "--missing")
      shares.missing = std::atof(value);
    else if (option == "--renumbered")
      shares.renumbered = std::atof(value);
    else if (option == "--data-size")
      shares.data_size = std::atoi(value);
    else if (option == "--seed")
      shares.seed = static_cast<std::uint32_t>(std::atoi(value));
    else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  std::filesystem::create_directories(argv[1]);
  dorozov::testing::BuildStore(argv[1], dorozov::testing::GenerateStore(shares));
  return 0;
}
