// Replays the kept fuzz corpus through the fuzz target's checks, without
// libFuzzer, so that every build (the target's included) runs them. Each
// argument is an input file or a directory of them; without one, the kept
// corpus of the source tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size);

namespace {

void replay(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::filesystem::path> roots(argv + 1, argv + argc);
    if (roots.empty()) roots.emplace_back(DLL_FUZZ_CORPUS);
    std::size_t replayed = 0;
    for (const std::filesystem::path &root : roots) {
        if (!std::filesystem::is_directory(root)) {
            replay(root);
            ++replayed;
            continue;
        }
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            replay(entry.path());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    // An empty corpus would make this test pass without checking anything.
    return replayed > 0 ? 0 : 1;
}
