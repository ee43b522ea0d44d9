// dll_close_unavail_libs with 1,000 opened records against directories of
// 10,000 and 100,000 entries, against the floor of the scan alone (read,
// filter, sort, free).
#include "dll_obj.h"
#include "temp_directory.h"

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRecords = 1000;

std::string entry_name(int i) { return "libplugin" + std::to_string(100000 + i) + ".so.0"; }

// A directory of `entries` files, made once per size and kept for the run.
const std::string &directory_of(int entries) {
    static std::vector<std::pair<int, std::string>> made;
    for (const auto &[size, path] : made) {
        if (size == entries) return path;
    }
    const std::string path = dll_bench::make_temp_directory().string();
    for (int i = 0; i < entries; ++i) std::ofstream(path + "/" + entry_name(i)).flush();
    made.emplace_back(entries, path);
    return made.back().second;
}

// 1,000 records whose files the directory names, spread over it. They are
// marked opened by hand: the pass decides by the handle alone and leaves the
// objects mapped, so no real object is needed.
class OpenedRecords {
public:
    explicit OpenedRecords(int entries) {
        for (int i = 0; i < kRecords; ++i) {
            names_.push_back(entry_name(i * (entries / kRecords)));
            names_.back().resize(names_.back().size() - 2);  // drop ".0"
        }
        for (auto &name : names_) {
            records_.push_back(std::make_unique<dll_obj>(dll_obj DLL_OBJ_INITIALIZER(name.c_str(), 0, tables_, addrs_)));
            dll_add_obj_2_db(records_.back().get());  // the open fails: no such object
        }
    }
    ~OpenedRecords() {
        for (auto &name : names_) dll_rm_obj_from_db(name.c_str());
    }
    void mark_all_opened() {
        for (auto &rec : records_) rec->handle = this;
    }
    bool all_closed() const {
        for (const auto &rec : records_) {
            if (rec->handle != nullptr) return false;
        }
        return true;
    }

private:
    const char *tables_[2] = {DLL_NAME_HEAD, DLL_NAME_TAIL};
    void *addrs_[2] = {DLL_ADDR_HEAD, DLL_ADDR_TAIL};
    std::vector<std::string> names_;
    std::vector<std::unique_ptr<dll_obj>> records_;
};

void close_pass_ours(benchmark::State &state) {
    const std::string &dir = directory_of(static_cast<int>(state.range(0)));
    OpenedRecords records(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        records.mark_all_opened();
        if (dll_close_unavail_libs(dir.c_str()) != 0) state.SkipWithError("close pass failed");
    }
    if (!records.all_closed()) state.SkipWithError("records left opened");
}

int visible(const struct dirent *entry) { return entry->d_name[0] != '.'; }
int byte_order(const struct dirent **a, const struct dirent **b) { return std::strcmp((*a)->d_name, (*b)->d_name); }

void close_pass_floor(benchmark::State &state) {
    const std::string &dir = directory_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        struct dirent **entries = nullptr;
        const int n = scandir(dir.c_str(), &entries, visible, byte_order);
        for (int i = 0; i < n; ++i) std::free(entries[i]);
        std::free(entries);
    }
}

BENCHMARK(close_pass_ours)->Name("close_pass/ours")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(close_pass_floor)->Name("close_pass/scan")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
