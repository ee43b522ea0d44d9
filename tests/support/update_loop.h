// A field update done over and over while threads call through the plugin:
// the pass tests run a short round of it, the stress tests the long loop.
//
// Eight threads call the plugin's one function through the C table under the
// read lock, skipping the record while it is not opened. Each round closes
// the record with the close pass, installs a file in place and reopens it
// with the open pass: a fresh copy of the next version (a new inode), or
// nothing (the same file), or a hard link to a file installed some rounds
// before (a file the process still has mapped). After each reload the round
// checks the record against what was installed, and waits until every thread
// has had the new version's answer. At the end the file is removed, and the
// reload must fail to open.
#pragma once

#include "dll_obj.h"
#include "plugin_versions.h"
#include "temp_dir.h"
#include "test_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The plugin's callbacks, named after its file name: the record names it by
// path, and each reload must run them as any load does.
namespace dll_test {
inline std::atomic<int> update_loads{0}, update_unloads{0};
}  // namespace dll_test

extern "C" {
__attribute__((used)) int32_t libfix_update_zun_load_cb(void) { return ++dll_test::update_loads, 0; }
__attribute__((used)) int32_t libfix_update_zun_unload_cb(void) { return ++dll_test::update_unloads, 0; }
}

namespace dll_test {

// Threads calling through a record's table under its read lock. A call must
// answer the version published as installed, or the one being installed
// (opened, but not yet published); any other answer is wrong.
class TableCallers {
public:
    TableCallers(dll_obj &rec, int count, int version)
        : rec_(rec), expected_(version), answered_(static_cast<std::size_t>(count)) {
        for (auto &last : answered_) last = 0;
        for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { call_until_stopped(answered_[i]); });
    }
    ~TableCallers() { stop(); }

    void installing(int version) { installing_.store(version); }
    void installed(int version) { expected_.store(version); }

    // Waits until every thread has had `version`'s answer since it was
    // published; false after the safety time-out.
    bool all_answered(int version) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (const auto &last : answered_) {
            while (last.load() != version) {
                if (std::chrono::steady_clock::now() > give_up) return false;
                std::this_thread::yield();
            }
        }
        return true;
    }
    // Clears what the threads last answered, so that the next wait sees new calls.
    void forget_answers() {
        for (auto &last : answered_) last = 0;
    }

    void stop() {
        stopping_ = true;
        for (auto &thread : threads_) thread.join();
        threads_.clear();
    }
    long wrong() const { return wrong_.load(); }
    long skipped() const { return skipped_.load(); }

private:
    void call_until_stopped(std::atomic<int> &last) {
        while (!stopping_.load(std::memory_order_relaxed)) {
            dll_rlock(&rec_);
            if (rec_.handle != nullptr) {
                const int expected = expected_.load(), pending = installing_.load();
                const int answer = reinterpret_cast<int (*)(void)>(rec_.func_addrs[1])();
                if (answer == expected) {
                    last.store(expected);
                } else if (answer != pending) {
                    ++wrong_;
                }
            } else {
                ++skipped_;
            }
            dll_unrlock(&rec_);
        }
    }

    dll_obj &rec_;
    std::atomic<int> expected_, installing_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<long> wrong_{0}, skipped_{0};
    std::vector<std::atomic<int>> answered_;
    std::vector<std::thread> threads_;
};

// What a round installs.
enum class Install { fresh_copy, nothing, old_file_again };

// Every third round after the first two reinstalls a file of three rounds
// before by hard link, every fifth reinstalls nothing, the rest a fresh copy
// of the next version in turn.
inline Install install_of(int round) {
    if (round >= 3 && round % 3 == 0) return Install::old_file_again;
    if (round % 5 == 4) return Install::nothing;
    return Install::fresh_copy;
}

class UpdateLoop {
public:
    UpdateLoop() {
        std::filesystem::create_directory(kept_dir());
        outgoing_.add("libfix_update.so");
        install_copy(version_file(1), path_);
        keep(0, 1);
        dll_srv_inform_init_done();
        EXPECT_EQ(dll_add_obj_2_db(rec_.get()), 0);
        note_object(0);
        callers_ = std::make_unique<TableCallers>(rec_.obj, 8, 1);
        EXPECT_TRUE(callers_->all_answered(1));
    }
    ~UpdateLoop() { dll_rm_obj_from_db(path_.c_str()); }

    void run(int rounds) {
        for (int round = 1; round <= rounds && !testing::Test::HasFatalFailure(); ++round) update(round);
        remove_the_file();
        callers_->stop();
        EXPECT_EQ(callers_->wrong(), 0) << "calls answered from outside the versions installed";
        EXPECT_GT(callers_->skipped(), 0) << "no thread ever found the record closed between the passes";
        EXPECT_EQ(update_loads.load(), update_unloads.load()) << "one unload callback per load callback";
    }

private:
    void update(int round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Install what = install_of(round);
        const int source_round = what == Install::old_file_again ? round - 3 : round - 1;
        const int version = what == Install::fresh_copy ? round % 3 + 1 : versions_[source_round];
        callers_->forget_answers();
        callers_->installing(version);
        ASSERT_EQ(dll_close_unavail_libs(outgoing_.path().c_str()), 0);
        ASSERT_EQ(rec_->handle, nullptr);
        if (what == Install::fresh_copy) install_copy(version_file(version), path_);
        if (what == Install::old_file_again) install_link(kept(source_round), path_);
        ASSERT_EQ(dll_open_avail_libs(), 0);
        ASSERT_NE(rec_->handle, nullptr);
        keep(round, version);
        note_object(round);
        callers_->installed(version);
        ASSERT_TRUE(callers_->all_answered(version)) << "a thread never had version " << version << "'s answer";
    }

    // The file at the path, as installed in round, stays linked under kept/.
    void keep(int round, int version) {
        versions_[round] = version;
        if (!std::filesystem::exists(kept(round))) std::filesystem::create_hard_link(path_, kept(round));
    }

    // A file seen before gives back its object (same addresses); a new file
    // a new object; and no file backs two objects.
    void note_object(int round) {
        const FileId file = file_id(path_);
        void *const address = rec_.addrs[1];
        const auto [seen, is_new] = addresses_.try_emplace(file, address);
        if (is_new) {
            for (const auto &[other, other_address] : addresses_) {
                if (other == file) continue;
                EXPECT_NE(other_address, address) << "a new file kept an old object's address";
            }
        } else {
            EXPECT_EQ(seen->second, address) << "a file mapped before came back as another object";
        }
        for (const auto &[mapped, unused] : addresses_) EXPECT_EQ(objects_mapped_from(mapped), 1) << round;
        EXPECT_EQ(update_loads.load(), round + 1) << "one load callback per load";
    }

    void remove_the_file() {
        callers_->installing(0);
        ASSERT_EQ(dll_close_unavail_libs(outgoing_.path().c_str()), 0);
        std::filesystem::remove(path_);
        EXPECT_EQ(dll_open_avail_libs(), DLL_ERR_OPEN);
        EXPECT_EQ(rec_->handle, nullptr);
    }

    std::string kept_dir() const { return plugins_.path() + "/kept"; }
    std::string kept(int round) const { return kept_dir() + "/" + std::to_string(round); }

    TempDir plugins_, outgoing_;
    const std::string path_ = plugins_.path() + "/libfix_update.so";
    TestRecord rec_{path_, {kVersionedFunction}};
    std::map<int, int> versions_;           // round -> the version installed
    std::map<FileId, void *> addresses_;    // file -> the address resolved from its object
    std::unique_ptr<TableCallers> callers_;
};

}  // namespace dll_test
