// Loading and unloading one record.
#include "fixture_callbacks.h"
#include "fixtures.h"
#include "plugin_versions.h"
#include "temp_dir.h"
#include "internal_state.h"
#include "lock_state.h"
#include "stdout_capture.h"
#include "test_record.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <thread>

// A function of the test program itself, for records that open the program.
extern "C" int program_probe(void) { return 7; }

namespace {

using dll_test::TestRecord;

TestRecord alpha() {
    return TestRecord(dll_test::fixture_path(dll_test::kAlpha), {"alpha_one", "alpha_two", "alpha_three"});
}

TEST(Load, ResolvesEveryFunction) {
    TestRecord rec(dll_test::fixture_path(dll_test::kAlpha), {"alpha_three", "alpha_one", "alpha_two"});
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_NE(rec->handle, nullptr);
    EXPECT_EQ(rec.function(1)(), 3);
    EXPECT_EQ(rec.function(2)(), 1);
    EXPECT_EQ(rec.function(3)(), 2);
    EXPECT_EQ(rec.addrs[0], DLL_ADDR_HEAD);
    EXPECT_EQ(rec.addrs[4], DLL_ADDR_TAIL);
    EXPECT_EQ(dll_test::lock_state(rec.obj).writer, 0u);
    EXPECT_EQ(dll_test::lock_state(rec.obj).readers, 0u);
}

TEST(Load, NullRecord) {
    EXPECT_EQ(dll_load_obj(nullptr), DLL_ERR_NULL_ARG);
    EXPECT_EQ(dll_unload_obj(nullptr), DLL_ERR_NULL_ARG);
}

TEST(Load, StateErrorsLeaveTheRecordAlone) {
    TestRecord rec = alpha();
    EXPECT_EQ(dll_unload_obj(rec.get()), DLL_ERR_STATE);
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    void *const handle = rec->handle;
    rec.addrs[1] = nullptr;  // a second load would write it again
    EXPECT_EQ(dll_load_obj(rec.get()), DLL_ERR_STATE);
    EXPECT_EQ(rec->handle, handle);
    EXPECT_EQ(rec.addrs[1], nullptr);
    // The opened state is judged before the tables, even tables gone bad.
    rec.names[0] = "DFMX";
    rec.addrs[0] = nullptr;
    EXPECT_EQ(dll_load_obj(rec.get()), DLL_ERR_STATE);
    EXPECT_EQ(rec->handle, handle);
}

TEST(Load, UnloadKeepsAddressesAndMapping) {
    TestRecord rec = alpha();
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    ASSERT_EQ(dll_wlock(rec.get()), 0);
    EXPECT_EQ(dll_unload_obj(rec.get()), 0);
    ASSERT_EQ(dll_unwlock(rec.get()), 0);
    EXPECT_EQ(rec->handle, nullptr);
    // The object stays mapped: the old addresses still work.
    EXPECT_EQ(rec.function(2)(), 2);
}

TEST(Load, ReloadResolvesAfresh) {
    TestRecord rec = alpha();
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    void *const first = rec.addrs[3];
    dll_wlock(rec.get());
    ASSERT_EQ(dll_unload_obj(rec.get()), 0);
    dll_unwlock(rec.get());
    rec.addrs[3] = nullptr;
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_EQ(rec.addrs[3], first);
    EXPECT_NE(rec->handle, nullptr);
}

TEST(Load, OpenFailureLeavesRecordNotOpened) {
    TestRecord rec(dll_test::fixture_path(dll_test::kMissing), {"anything"});
    EXPECT_EQ(dll_load_obj(rec.get()), DLL_ERR_OPEN);
    EXPECT_EQ(rec->handle, nullptr);
    EXPECT_EQ(rec.addrs[1], nullptr);
    EXPECT_EQ(dll_test::lock_state(rec.obj).writer, 0u);
    // The record can be tried again.
    EXPECT_EQ(dll_load_obj(rec.get()), DLL_ERR_OPEN);
}

// Every undefined symbol is bound at the open: an object calling a function
// that no object defines fails to open, before any of its functions is
// looked up (lazy binding would open it and fail only at the call).
TEST(Load, OpenBindsEverySymbolAtOnce) {
    TestRecord rec(dll_test::kUnbound, {"unbound_caller"});
    EXPECT_EQ(dll_load_obj(rec.get()), DLL_ERR_OPEN);
    EXPECT_EQ(rec->handle, nullptr);
    EXPECT_EQ(rec.addrs[1], nullptr);
}

TEST(Load, BareNameFoundThroughLoaderSearchPath) {
    TestRecord rec(dll_test::kBeta, {"beta_value"});
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_EQ(rec.function(1)(), 42);
}

TEST(Load, VerboseTracesEveryLookup) {
    dll_test::set_verbose();
    TestRecord rec = alpha();
    dll_test::StdoutCapture out;
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_EQ(out.text(), "1: dlsym alpha_one\n2: dlsym alpha_two\n3: dlsym alpha_three\n");
}

TEST(Load, QuietWithoutVerbose) {
    TestRecord rec = alpha();
    dll_test::StdoutCapture out;
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_EQ(out.text(), "");
}

// The load happens under the write lock: it waits for a reader to leave, and
// a reader arriving meanwhile waits for the load to finish.
TEST(Load, TakesTheWriteLock) {
    TestRecord rec = alpha();
    dll_rlock(rec.get());
    std::atomic<int32_t> load_status{-1};
    std::thread loader([&] { load_status = dll_load_obj(rec.get()); });
    ASSERT_TRUE(dll_test::eventually([&] { return dll_test::lock_state(rec.obj).writer == 1; }));
    EXPECT_EQ(load_status.load(), -1);
    EXPECT_EQ(rec->handle, nullptr);

    std::atomic<bool> reader_in{false};
    std::thread late_reader([&] {
        dll_rlock(rec.get());
        reader_in = true;
        // Inside, the record is completely loaded.
        EXPECT_NE(rec->handle, nullptr);
        EXPECT_EQ(rec.function(1)(), 1);
        dll_unrlock(rec.get());
    });
    dll_unrlock(rec.get());
    loader.join();
    late_reader.join();
    EXPECT_EQ(load_status.load(), 0);
    EXPECT_TRUE(reader_in.load());
}

// ---- Reloads: the file as it stands now ----

using dll_test::file_id;
using dll_test::install_copy;
using dll_test::install_link;
using dll_test::objects_mapped_from;
using dll_test::version_file;

// Version 1 installed in a plugin directory of the test's own, and loaded
// by a record that names it by path.
class Reload : public testing::Test {
protected:
    void SetUp() override {
        install_copy(version_file(1), path);
        ASSERT_EQ(dll_load_obj(rec.get()), 0);
    }
    int answer() const { return rec.function(1)(); }
    int32_t reload() {
        dll_wlock(rec.get());
        EXPECT_EQ(dll_unload_obj(rec.get()), 0);
        dll_unwlock(rec.get());
        return dll_load_obj(rec.get());
    }

    dll_test::TempDir dir;
    const std::string path = dir.path() + "/libfix_update.so";
    TestRecord rec{path, {dll_test::kVersionedFunction}};
};

TEST_F(Reload, UnchangedFileGivesTheSameObject) {
    void *const handle = rec->handle, *const address = rec.addrs[1];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(reload(), 0);
        EXPECT_EQ(rec->handle, handle);
        EXPECT_EQ(rec.addrs[1], address);
    }
    EXPECT_EQ(objects_mapped_from(file_id(path)), 1);
}

TEST_F(Reload, ReplacedFileIsMappedAsANewObject) {
    const auto old_version = rec.function(1);
    const dll_test::FileId old_file = file_id(path);
    install_copy(version_file(2), path);
    ASSERT_EQ(reload(), 0);
    EXPECT_EQ(answer(), 2);
    EXPECT_EQ(old_version(), 1) << "an address taken before the unload stays callable";
    EXPECT_EQ(objects_mapped_from(old_file), 1);
    EXPECT_EQ(objects_mapped_from(file_id(path)), 1);
    // Unchanged since: the new object again, not the first.
    void *const address = rec.addrs[1];
    ASSERT_EQ(reload(), 0);
    EXPECT_EQ(rec.addrs[1], address);
}

TEST_F(Reload, FileMappedBeforeGivesItsOwnObjectBack) {
    const std::string kept = dir.path() + "/kept";
    std::filesystem::create_hard_link(path, kept);
    void *const first_handle = rec->handle, *const first_address = rec.addrs[1];
    install_copy(version_file(2), path);
    ASSERT_EQ(reload(), 0);
    ASSERT_EQ(answer(), 2);
    install_link(kept, path);
    ASSERT_EQ(reload(), 0);
    EXPECT_EQ(answer(), 1);
    EXPECT_EQ(rec->handle, first_handle);
    EXPECT_EQ(rec.addrs[1], first_address);
    EXPECT_EQ(objects_mapped_from(file_id(kept)), 1);
}

TEST_F(Reload, RemovedFileFailsToOpen) {
    std::filesystem::remove(path);
    EXPECT_EQ(reload(), DLL_ERR_OPEN);
    EXPECT_EQ(rec->handle, nullptr);
    install_copy(version_file(3), path);
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_EQ(answer(), 3);
}

// Each changed file is opened under a new spelling of its path, which the
// loader and debuggers show: a real path of the file, growing only with the
// logarithm of the changed files' reloads (an unchanged file needs none).
TEST_F(Reload, NewObjectsAreNamedByShortRealPaths) {
    constexpr int kReloads = 64;
    for (int i = 0; i < kReloads; ++i) {
        install_copy(version_file(i % 3 + 1), path);
        for (int unchanged = 0; unchanged < 4; ++unchanged) ASSERT_EQ(reload(), 0);
        ASSERT_EQ(answer(), i % 3 + 1);
    }
    Dl_info info{};
    ASSERT_NE(dladdr(rec.addrs[1], &info), 0);
    EXPECT_EQ(file_id(info.dli_fname), file_id(path)) << info.dli_fname;
    EXPECT_LE(std::strlen(info.dli_fname), path.size() + 2 * 7) << info.dli_fname;  // 7 binary digits for 64
}

// A bare name is looked for again where the loader found it: the test
// program's run path, the fixture directory.
TEST(ReloadBareName, ReopensTheFileWhereTheLoaderFoundIt) {
    const std::string name = "libfix_bare" + std::to_string(getpid()) + ".so";
    const std::string installed = dll_test::fixture_path(name);
    install_copy(version_file(1), installed);
    TestRecord rec(name, {dll_test::kVersionedFunction});
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_EQ(rec.function(1)(), 1);
    install_copy(version_file(2), installed);
    dll_wlock(rec.get());
    ASSERT_EQ(dll_unload_obj(rec.get()), 0);
    dll_unwlock(rec.get());
    const int32_t status = dll_load_obj(rec.get());
    std::filesystem::remove(installed);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(rec.function(1)(), 2);
}

// A null or empty lib_name: add refuses it, while a load hands it to the
// loader unchanged, which opens the program itself; its callbacks have the
// empty base.
class ProgramItself : public testing::TestWithParam<const char *> {};

TEST_P(ProgramItself, OpenedByANullOrEmptyName) {
    TestRecord rec("", {"program_probe"});
    rec->lib_name = GetParam();
    EXPECT_EQ(dll_add_obj_2_db(rec.get()), DLL_ERR_NO_NAME);
    dll_srv_inform_init_done();
    ASSERT_EQ(dll_load_obj(rec.get()), 0);
    EXPECT_EQ(rec.function(1)(), 7);
    EXPECT_EQ(rec->unload_cb, &bare_unload_cb);
    dll_wlock(rec.get());
    EXPECT_EQ(dll_unload_obj(rec.get()), 0);
    dll_unwlock(rec.get());
    EXPECT_EQ(dll_test::callback_log(), (std::vector<std::string>{"bare load", "bare unload"}));
}

INSTANTIATE_TEST_SUITE_P(Names, ProgramItself, testing::Values(nullptr, ""),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return info.param == nullptr ? "null" : "empty";
                         });

}  // namespace
