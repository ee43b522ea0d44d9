// The loader's open error is printed only while the marker file exists.
#include "fixtures.h"
#include "load_unload.h"
#include "stdout_capture.h"
#include "test_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace {

using dll_test::TestRecord;

// True for anything stat can reach, a directory included; a dangling symbolic link counts as
// absent.
bool exists(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// Puts the marker file into the wanted state for the test and restores the
// state it found afterwards.
class MarkerFile {
public:
    explicit MarkerFile(bool wanted) : was_there_(exists(path_)) {
        // Renaming rather than deleting keeps an existing marker's content, so the destructor can
        // put the same file back.
        if (was_there_) std::rename(path_.c_str(), saved_.c_str());
        if (wanted) std::ofstream(path_).put('\n');
    }
    ~MarkerFile() {
        std::remove(path_.c_str());
        if (was_there_) std::rename(saved_.c_str(), path_.c_str());
    }

private:
    // Declaration order matters: saved_ and was_there_ are initialised from path_, so path_ must
    // stay first.
    const std::string path_ = dll::kDebugMarkerPath;
    const std::string saved_ = path_ + ".saved-by-test";
    const bool was_there_;
};

// Uses EXPECT_EQ because ASSERT_EQ needs a function returning void; a wrong status is still
// recorded and the captured text returned.
std::string load_missing_and_capture() {
    TestRecord rec(dll_test::fixture_path(dll_test::kMissing), {"anything"});
    dll_test::StdoutCapture out;
    EXPECT_EQ(dll_load_obj(rec.get()), DLL_ERR_OPEN);
    return out.text();
}

TEST(DebugMarker, OpenErrorPrintedWhileMarkerExists) {
    MarkerFile marker(true);
    const std::string expected = "dlopen error: " + dll_test::fixture_path(dll_test::kMissing) +
                                 ": cannot open shared object file: No such file or directory\n";
    EXPECT_EQ(load_missing_and_capture(), expected);
}

TEST(DebugMarker, MarkerMayBeADirectory) {
    // Moves any existing marker aside first, since mkdir fails when the path is already taken; the
    // destructor restores it after the rmdir below.
    MarkerFile absent(false);
    ASSERT_EQ(mkdir(dll::kDebugMarkerPath, 0700), 0);
    EXPECT_NE(load_missing_and_capture().find("dlopen error: "), std::string::npos);
    rmdir(dll::kDebugMarkerPath);
}

TEST(DebugMarker, OpenErrorQuietWithoutMarker) {
    MarkerFile marker(false);
    EXPECT_EQ(load_missing_and_capture(), "");
}

}  // namespace
