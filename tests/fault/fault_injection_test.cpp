// Every entry point that calls the loader or scans a directory, with its
// first, second, ... call to dlopen, dlsym or scandir failing in turn until a
// run makes no more calls than came before the failure. Each run ends with
// the status the failure calls for (or, for a listed function the loader
// cannot resolve, the abort with its two messages), its records in a
// consistent state with their locks free, and, under the sanitizers, nothing
// leaked.
#include "child_run.h"
#include "fixture_callbacks.h"
#include "fixtures.h"
#include "temp_dir.h"
#include "test_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using dll_test::ChildRun;
using dll_test::RecordState;
using dll_test::Snapshot;
using dll_test::TestRecord;

// A directory whose one entry names alpha's file, for the close pass. On the
// heap: the children that exit do not run its destructor, which would remove
// the directory under the next run.
dll_test::TempDir *alpha_dir;

struct World {
    TestRecord alpha{dll_test::kAlpha, {"alpha_one", "alpha_two"}};
    TestRecord beta{dll_test::kBeta, {"beta_value"}};
};

// Formats into a buffer of its own and writes: no allocation, so that the
// abort handler may use it too.
__attribute__((format(printf, 2, 3))) void write_line(int fd, const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) (void)!write(fd, line, std::min(size_t(n), sizeof line - 1));
}

void report(World &w, int fd, const char *tag) {
    for (auto [name, rec] : {std::pair<const char *, TestRecord *>{"alpha", &w.alpha}, {"beta", &w.beta}}) {
        bool resolved = true;
        for (int i = 1; i <= rec->obj.func_num; ++i) resolved = resolved && rec->addrs[size_t(i)] != nullptr;
        write_line(fd, "%s record %s %d %d %d %u %u\n", tag, name, rec->obj.handle != nullptr, resolved,
                rec->obj.unload_cb != nullptr, unsigned{rec->obj.readers}, unsigned{rec->obj.writer});
    }
    for (const std::string &entry : dll_test::callback_log()) write_line(fd, "%s callback %s\n", tag, entry.c_str());
}

// What a run that meets no failure ends with.
struct Completed {
    int32_t status;
    std::set<std::string> opened;
    std::set<std::string> with_unload_cb;
    std::vector<std::string> callbacks;
};

struct EntryPoint {
    std::string label;
    std::function<void(World &)> setup;
    std::function<int32_t(World &)> run;
    Completed completed;
};

void PrintTo(const EntryPoint &e, std::ostream *os) { *os << e.label; }

// The record a call is about: its file, function or callback names it.
std::string record_of(const std::string &call) { return call.find("alpha") != std::string::npos ? "alpha" : "beta"; }

bool starts_with(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

// The end a failing call calls for, from the end of a run without failure.
Completed expected_after(const std::string &fault, const Completed &done, const Snapshot &before) {
    Completed expected = done;
    const std::string rec = record_of(fault);
    const auto drop_callbacks = [&](const std::string &prefix) {
        std::erase_if(expected.callbacks, [&](const std::string &c) { return starts_with(c, prefix); });
    };
    if (starts_with(fault, "dlopen ")) {
        // Not opened, no callback looked up; a pass goes on with the others.
        expected.status = DLL_ERR_OPEN;
        expected.opened.erase(rec);
        expected.with_unload_cb.erase(rec);
        drop_callbacks(rec + " load");
        drop_callbacks(rec + " unload");
    } else if (starts_with(fault, "dlsym-global ") && fault.ends_with("_zun_load_cb")) {
        // No load callback: it neither runs nor has its unload callback recorded.
        expected.with_unload_cb.erase(rec);
        drop_callbacks(rec + " load");
    } else if (starts_with(fault, "dlsym-global ") && fault.ends_with("_zun_unload_cb")) {
        expected.with_unload_cb.erase(rec);
    } else if (starts_with(fault, "scandir ")) {
        // Nothing is unloaded.
        expected.status = DLL_ERR_SCAN_DIR;
        expected.opened.clear();
        expected.with_unload_cb.clear();
        for (const auto &[name, state] : before.records) {
            if (state.opened) expected.opened.insert(name);
            if (state.unload_cb) expected.with_unload_cb.insert(name);
        }
        expected.callbacks = before.callbacks;
    } else {
        ADD_FAILURE() << "no rule for the failing call " << fault;
    }
    return expected;
}

void expect_locks_free(const Snapshot &snap, const std::string &when) {
    for (const auto &[name, state] : snap.records) {
        EXPECT_EQ(state.readers, 0u) << name << " " << when;
        EXPECT_EQ(state.writer, 0u) << name << " " << when;
    }
}

void expect_end(const ChildRun &run, const Completed &expected) {
    ASSERT_TRUE(run.completed()) << "wait status " << run.wait_status << "\n" << run.printed;
    EXPECT_EQ(run.status, expected.status);
    std::set<std::string> opened, with_unload_cb;
    for (const auto &[name, state] : run.after.records) {
        if (state.opened) opened.insert(name);
        if (state.unload_cb) with_unload_cb.insert(name);
        // Opened means usable: every address in place.
        if (state.opened) {
            EXPECT_TRUE(state.resolved) << name;
        }
    }
    EXPECT_EQ(opened, expected.opened);
    EXPECT_EQ(with_unload_cb, expected.with_unload_cb);
    EXPECT_EQ(run.after.callbacks, expected.callbacks);
    expect_locks_free(run.after, "after the run");
}

// A listed function the loader cannot resolve: the documented abort, with both
// messages flushed, the record closed and its lock given back.
void expect_fatal_lookup(const ChildRun &run) {
    EXPECT_TRUE(run.aborted()) << "wait status " << run.wait_status;
    const std::string function = run.fault.substr(run.fault.find(' ') + 1);
    const std::string failed = "dlsym failed: " + function + " [";
    const auto at = run.printed.find(failed);
    ASSERT_NE(at, std::string::npos) << run.printed;
    const auto error_end = run.printed.find("] \n", at);
    ASSERT_NE(error_end, std::string::npos) << run.printed;
    const std::string error = run.printed.substr(at + failed.size(), error_end - at - failed.size());
    EXPECT_NE(error.find("undefined symbol"), std::string::npos) << error;
    EXPECT_TRUE(run.printed.ends_with("] \ndlsym error: " + error + "\n")) << run.printed;
    const std::string rec = record_of(function);
    ASSERT_EQ(run.at_abort.records.count(rec), 1u) << "no state reported at the abort";
    EXPECT_FALSE(run.at_abort.records.at(rec).opened);
    expect_locks_free(run.at_abort, "at the abort");
}

class FaultInjection : public testing::TestWithParam<EntryPoint> {
protected:
    static void SetUpTestSuite() { alpha_dir = new dll_test::TempDir({dll_test::kAlpha}); }
    static void TearDownTestSuite() {
        delete alpha_dir;
        alpha_dir = nullptr;
    }
};

TEST_P(FaultInjection, EveryFailingCallEndsAsDocumented) {
    const EntryPoint &entry = GetParam();
    constexpr int kMostCalls = 64;  // far more than any entry point makes
    for (int nth = 1; nth <= kMostCalls; ++nth) {
        SCOPED_TRACE("call " + std::to_string(nth) + " failing");
        const ChildRun run = dll_test::run_in_child<World>(nth, entry.setup, entry.run, report);
        if (run.fault.empty()) {
            // The run made fewer calls than nth: it ends as without failures.
            EXPECT_EQ(run.calls.size(), size_t(nth - 1));
            expect_end(run, entry.completed);
            EXPECT_GT(nth, 1) << "the entry point made no loader or scan call";
            return;
        }
        EXPECT_EQ(run.calls.size() >= size_t(nth) ? run.calls[size_t(nth - 1)] : "", run.fault);
        SCOPED_TRACE("failing call: " + run.fault);
        if (starts_with(run.fault, "dlsym ")) {
            expect_fatal_lookup(run);
        } else {
            expect_end(run, expected_after(run.fault, entry.completed, run.before));
            if (starts_with(run.fault, "dlsym-global ") && run.fault.ends_with("_zun_unload_cb")) {
                const std::string base = run.fault.substr(13, run.fault.size() - 13 - 14);
                EXPECT_NE(run.printed.find("Warning: " + base + "_zun_load_cb defined but not " + base + "_zun_unload_cb\n"),
                          std::string::npos)
                    << run.printed;
            }
        }
    }
    FAIL() << "still failing calls after " << kMostCalls;
}

void report_done(World &) { dll_srv_inform_init_done(); }

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, FaultInjection,
    testing::Values(
        EntryPoint{"load", report_done, [](World &w) { return dll_load_obj(w.alpha.get()); },
                   {0, {"alpha"}, {"alpha"}, {"alpha load"}}},
        EntryPoint{"add", report_done, [](World &w) { return dll_add_obj_2_db(w.beta.get()); },
                   {0, {"beta"}, {}, {"beta load"}}},
        EntryPoint{"open_pass",
                   [](World &w) {
                       dll_add_obj_2_db(w.alpha.get());
                       dll_add_obj_2_db(w.beta.get());
                       dll_close_unavail_libs(nullptr);
                       report_done(w);
                   },
                   [](World &) { return dll_open_avail_libs(); },
                   {0, {"alpha", "beta"}, {"alpha"}, {"beta load", "alpha load"}}},
        EntryPoint{"close_pass",
                   [](World &w) {
                       report_done(w);
                       dll_add_obj_2_db(w.alpha.get());
                       dll_add_obj_2_db(w.beta.get());
                   },
                   [](World &) { return dll_close_unavail_libs(alpha_dir->path().c_str()); },
                   {0, {"beta"}, {"alpha"}, {"alpha load", "beta load", "alpha unload"}}},
        EntryPoint{"startup_report",
                   [](World &w) {
                       dll_add_obj_2_db(w.alpha.get());
                       dll_add_obj_2_db(w.beta.get());
                   },
                   [](World &) {
                       dll_srv_inform_init_done();
                       return int32_t{0};
                   },
                   {0, {"alpha", "beta"}, {"alpha"}, {"beta load", "alpha load"}}}),
    [](const testing::TestParamInfo<EntryPoint> &info) { return info.param.label; });

}  // namespace
