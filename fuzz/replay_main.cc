// Replays fuzz inputs without libFuzzer: every regular file of the given
// directories goes once through LLVMFuzzerTestOneInput, in name order. Used by
// the normal build, where the fuzz targets run their corpora and the crashes
// found so far as tests.
//
//   <target> CORPUS_DIR [MORE_DIRS...]
//
// The first directory must hold at least one input; later ones may be
// missing or empty. An input that takes longer than 1 s fails the run, as
// libFuzzer's -timeout=1 would; a crash or a sanitizer report stops it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

constexpr std::chrono::milliseconds MAX_INPUT_TIME{1000};

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [MORE_DIRS...]\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  size_t total = 0;
  int slow = 0;
  for (int i = 1; i < argc; ++i) {
    const std::vector<std::filesystem::path> files = inputs_of(argv[i]);
    if (i == 1 && files.empty()) {
      std::fprintf(stderr, "no inputs in %s\n", argv[i]);
      return 1;
    }
    for (const auto& path : files) {
      std::ifstream in(path, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
      const auto started = std::chrono::steady_clock::now();
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      if (took > MAX_INPUT_TIME) {
        std::fprintf(stderr, "slow input: %s took %lld ms\n", path.c_str(),
                     static_cast<long long>(took.count()));
        ++slow;
      }
      ++total;
    }
  }
  std::printf("replayed %zu inputs, %d slower than %lld ms\n", total, slow,
              static_cast<long long>(MAX_INPUT_TIME.count()));
  return slow == 0 ? 0 : 1;
}
