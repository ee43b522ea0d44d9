// A directory of the benchmark's own under the system's temporary
// directory, made with mkdtemp so that two runs never share one.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace dll_bench {

// Its path, or an empty path when it cannot be made.
inline std::filesystem::path make_temp_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dll_obj_bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

}  // namespace dll_bench
