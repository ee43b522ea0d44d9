// A temporary directory holding files of given names, removed with
// everything in it when the test is done. The one temporary-directory helper
// of the tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dll_test {

class TempDir {
public:
    explicit TempDir(const std::vector<std::string> &files = {}) {
        std::string pattern = (std::filesystem::temp_directory_path() / "dll_obj_test.XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        for (const auto &file : files) add(file);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // Creates the file (holding one character) and returns its path.
    std::string add(const std::string &file) const {
        std::ofstream(path_ / file).put('x');
        return (path_ / file).string();
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

}  // namespace dll_test
