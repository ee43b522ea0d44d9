// The pause a field update causes. 8 or 64 threads, on 1, 2 or all CPUs,
// call through two plugins under their records' read locks (a record found
// not opened is skipped), while one plugin is updated in place 10 times,
// 100 ms apart: a close pass over a directory naming it, a fresh copy of
// its next version renamed over its file, an open pass. The records name
// the plugins by full path. The case ends 100 ms after the last update, or
// at 12 s. Reports
// - max_ns, p99_ns: the wait of a call, from before dll_rlock to after it;
//   steady_max_ns: the longest for the plugin never updated, whose lock no
//   writer takes, so what the CPU alone makes a call wait;
// - to_new_p50_ns, to_new_max_ns: over the updates, the time from the start
//   of the close pass to the first call answered by the new version;
// - close_ns, install_ns, open_ns: the median time of each step;
//   update_queued_share, update_asleep_share: of the updater's time in its
//   updates, the share it was ready to run but waiting for a CPU, and the
//   share it slept (waiting for readers to leave, or for the disk);
// - wrong_answers: calls made wholly between two updates that did not
//   answer with the version installed last (or found the record not
//   opened); any voids the case. unseen_updates: updates whose new version
//   no call answered before the next;
// - objects_mapped: the objects the loader has mapped at the end of the
//   case. Every version stays mapped, so the count grows through a run, and
//   a reload's cost with it.
// update_pause/dlopen_dlsym is the floor of a reload: dlopen (RTLD_NOW) of a
// fresh copy of the plugin, a file never mapped before, and dlsym of its
// function.
#include "contention_case.h"
#include "dll_obj.h"
#include "temp_directory.h"
#include "wait_histogram.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace dll_bench;
namespace fs = std::filesystem;

constexpr int kUpdates = 10;
constexpr auto kPeriod = std::chrono::milliseconds(100);  // before each update, and after the last
constexpr auto kLimit = std::chrono::seconds(12);
constexpr int kFloorLoads = 20;  // few: every object mapped slows the reloads after it
constexpr const char *kFunction = "upd_version";
constexpr const char *kUpdated = "libupd.so";
constexpr const char *kSteady = "libsteady.so";

// The plugin file of each version, built from one source.
const char *build_of(int version) {
    static constexpr std::array<const char *, 3> builds = {DLL_BENCH_UPDATE_V1, DLL_BENCH_UPDATE_V2,
                                                           DLL_BENCH_UPDATE_V3};
    return builds[static_cast<std::size_t>(version - 1)];
}

// The version the updated plugin has after `updates` updates: 1, 2, 3, 1, ...
int version_after(int updates) { return updates % 3 + 1; }

// Installs `from` as `to` the way an update does: a copy under a name of its
// own beside `to`, renamed over it, so that `to` becomes a new inode.
bool install(const char *from, const fs::path &to) {
    const fs::path copy = to.string() + ".new";
    std::error_code error;
    fs::copy_file(from, copy, fs::copy_options::overwrite_existing, error);
    if (!error) fs::rename(copy, to, error);
    return !error;
}

// A record naming a plugin file by its full path, with its one function.
struct PluginRecord {
    explicit PluginRecord(std::string file) : path(std::move(file)) {}
    std::string path;
    std::array<const char *, 3> names{DLL_NAME_HEAD, kFunction, DLL_NAME_TAIL};
    std::array<void *, 3> addrs{DLL_ADDR_HEAD, nullptr, DLL_ADDR_TAIL};
    dll_obj obj = DLL_OBJ_INITIALIZER(path.c_str(), 1, names.data(), addrs.data());
};

// One case's plugins: a plugin directory holding both at version 1, the
// update's directory naming the updated one, and their two records in the
// database. Everything goes at the end of the case but the mapped objects.
class UpdateScene {
public:
    UpdateScene() : root_(make_temp_directory()) {
        std::error_code error;
        ready_ = !root_.empty() && fs::create_directory(root_ / "plugins", error) &&
                 fs::create_directory(root_ / "update", error) && std::ofstream(root_ / "update" / kUpdated) &&
                 install(build_of(1), plugin(kUpdated)) && install(build_of(1), plugin(kSteady));
        if (!ready_) return;
        updated_ = std::make_unique<PluginRecord>(plugin(kUpdated).string());
        steady_ = std::make_unique<PluginRecord>(plugin(kSteady).string());
        ready_ = dll_add_obj_2_db(&updated_->obj) == 0 && dll_add_obj_2_db(&steady_->obj) == 0;
    }
    ~UpdateScene() {
        for (const auto *rec : {updated_.get(), steady_.get()}) {
            if (rec != nullptr) dll_rm_obj_from_db(rec->path.c_str());
        }
        std::error_code error;
        if (!root_.empty()) fs::remove_all(root_, error);
    }
    UpdateScene(const UpdateScene &) = delete;
    UpdateScene &operator=(const UpdateScene &) = delete;

    bool ready() const { return ready_; }
    dll_obj &updated() { return updated_->obj; }
    dll_obj &steady() { return steady_->obj; }
    int32_t close_pass() const { return dll_close_unavail_libs((root_ / "update").c_str()); }
    bool install_version(int version) const { return install(build_of(version), plugin(kUpdated)); }

private:
    fs::path plugin(const char *name) const { return root_ / "plugins" / name; }

    fs::path root_;
    bool ready_ = false;
    std::unique_ptr<PluginRecord> updated_, steady_;
};

// What the updater tells the callers, and they it.
struct UpdateSignals {
    // Twice the updates done, plus one while an update runs.
    std::atomic<uint64_t> sequence{0};
    // Per update, when a call first answered its version (steady clock
    // ticks); 0 until one did.
    std::array<std::atomic<Clock::rep>, kUpdates + 1> first_new{};
    std::atomic<uint64_t> wrong_answers{0};
    // Set a period after the last update: the case is over.
    std::atomic<bool> finished{false};
};

// A caller's waits: for the updated plugin and for the steady one.
struct CallerWaits {
    WaitHistogram updated, steady;
};

// One call through obj under its read lock, its wait recorded: the
// version it answered, or 0 for a record not opened.
int call(dll_obj &obj, WaitHistogram &waits) {
    const auto start = Clock::now();
    dll_rlock(&obj);
    const auto acquired = Clock::now();
    const int answer = obj.handle != nullptr ? reinterpret_cast<int (*)()>(obj.func_addrs[1])() : 0;
    dll_unrlock(&obj);
    waits.record(acquired - start);
    return answer;
}

// Calls through obj and checks the answer against the updates around the
// call; for the updated plugin, notes the first answer of a new version.
void call_and_check(dll_obj &obj, bool updated, UpdateSignals &signals, WaitHistogram &waits) {
    const uint64_t before = signals.sequence.load();
    const int answer = call(obj, waits);
    const uint64_t after = signals.sequence.load();
    const auto begun = static_cast<int>((after + 1) / 2);
    const int expected = updated ? version_after(begun) : 1;
    if (before == after && after % 2 == 0 && answer != expected) {
        signals.wrong_answers.fetch_add(1, std::memory_order_relaxed);
    }
    if (updated && begun > 0 && answer == expected) {
        auto &first = signals.first_new[static_cast<std::size_t>(begun)];
        Clock::rep none = 0;
        if (first.load(std::memory_order_relaxed) == 0) {
            first.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
        }
    }
}

// The updater's record: when each close pass started, each step's time,
// and how its time in the updates went (the kernel's scheduler statistics).
struct UpdateSteps {
    std::array<Clock::time_point, kUpdates + 1> close_start{};
    std::vector<double> close_ns, install_ns, open_ns;
    std::chrono::nanoseconds updating{}, on_cpu{}, queued{};
    int done = 0;
    int failed = 0;

    void add_scheduler_times(const std::optional<SchedulerTimes> &before, const std::optional<SchedulerTimes> &after,
                             Clock::duration elapsed) {
        if (!before || !after) return;
        updating += std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
        on_cpu += after->on_cpu - before->on_cpu;
        queued += after->waiting_for_cpu - before->waiting_for_cpu;
    }
};

double ns_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::nano>(to - from).count();
}

// One update in place: close pass, install, open pass.
void update(UpdateScene &scene, int k, UpdateSignals &signals, UpdateSteps &steps) {
    const auto scheduled = scheduler_times();
    signals.sequence.fetch_add(1);
    const auto start = Clock::now();
    const bool closed = scene.close_pass() == 0;
    const auto installing = Clock::now();
    const bool installed = scene.install_version(version_after(k));
    const auto opening = Clock::now();
    const bool opened = dll_open_avail_libs() == 0;
    const auto end = Clock::now();
    signals.sequence.fetch_add(1);
    steps.add_scheduler_times(scheduled, scheduler_times(), end - start);
    steps.close_start[static_cast<std::size_t>(k)] = start;
    steps.close_ns.push_back(ns_between(start, installing));
    steps.install_ns.push_back(ns_between(installing, opening));
    steps.open_ns.push_back(ns_between(opening, end));
    steps.done = k;
    if (!(closed && installed && opened)) ++steps.failed;
}

// Each update comes a period after the last one ended, so that every
// update is followed by calls made wholly after it, however long it took.
void run_updates(UpdateScene &scene, UpdateSignals &signals, UpdateSteps &steps, const ThreadTeam &team) {
    for (int k = 1; k <= kUpdates && !team.overtime(); ++k) {
        std::this_thread::sleep_for(kPeriod);
        update(scene, k, signals, steps);
    }
    std::this_thread::sleep_for(kPeriod);
    signals.finished = true;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// From the start of each update's close pass to the first call answered by
// its version; the count of updates no call answered goes to `unseen`.
std::vector<double> times_to_new(const UpdateSignals &signals, const UpdateSteps &steps, int &unseen) {
    std::vector<double> times;
    for (int k = 1; k <= steps.done; ++k) {
        const Clock::rep first = signals.first_new[static_cast<std::size_t>(k)].load();
        if (first == 0) {
            ++unseen;
            continue;
        }
        const Clock::time_point seen{Clock::duration(first)};
        times.push_back(ns_between(steps.close_start[static_cast<std::size_t>(k)], seen));
    }
    return times;
}

int objects_mapped() {
    int count = 0;
    const auto count_one = [](struct dl_phdr_info *, std::size_t, void *counted) {
        ++*static_cast<int *>(counted);
        return 0;
    };
    dl_iterate_phdr(count_one, &count);
    return count;
}

void report(benchmark::State &state, const std::vector<CallerWaits> &waits, const UpdateSignals &signals,
            const UpdateSteps &steps) {
    WaitHistogram all, steady;
    for (const auto &caller : waits) {
        all.merge(caller.updated);
        all.merge(caller.steady);
        steady.merge(caller.steady);
    }
    int unseen = 0;
    const std::vector<double> to_new = times_to_new(signals, steps, unseen);
    state.counters["max_ns"] = all.max_ns();
    state.counters["p99_ns"] = all.percentile_ns(0.99);
    state.counters["steady_max_ns"] = steady.max_ns();
    state.counters["to_new_p50_ns"] = median(to_new);
    state.counters["to_new_max_ns"] = to_new.empty() ? 0 : *std::max_element(to_new.begin(), to_new.end());
    state.counters["close_ns"] = median(steps.close_ns);
    state.counters["install_ns"] = median(steps.install_ns);
    state.counters["open_ns"] = median(steps.open_ns);
    if (steps.updating.count() > 0) {
        const auto share = [&](std::chrono::nanoseconds part) {
            return std::chrono::duration<double>(part) / steps.updating;
        };
        state.counters["update_queued_share"] = share(steps.queued);
        state.counters["update_asleep_share"] = std::max(0.0, 1 - share(steps.on_cpu) - share(steps.queued));
    }
    state.counters["updates"] = steps.done;
    state.counters["unseen_updates"] = unseen;
    state.counters["wrong_answers"] = static_cast<double>(signals.wrong_answers.load());
    state.counters["objects_mapped"] = objects_mapped();
}

void update_pause(benchmark::State &state) {
    const int callers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        UpdateScene scene;
        if (!scene.ready()) {
            state.SkipWithError("the plugins could not be set up");
            return;
        }
        auto signals = std::make_unique<UpdateSignals>();
        UpdateSteps steps;
        std::vector<CallerWaits> waits(static_cast<std::size_t>(callers));
        ThreadTeam team(static_cast<int>(state.range(1)));
        for (int c = 0; c < callers; ++c) {
            team.add([&, c] {
                CallerWaits &mine = waits[static_cast<std::size_t>(c)];
                while (!signals->finished.load(std::memory_order_relaxed) && !team.overtime()) {
                    call_and_check(scene.updated(), true, *signals, mine.updated);
                    call_and_check(scene.steady(), false, *signals, mine.steady);
                }
            });
        }
        team.add([&] { run_updates(scene, *signals, steps, team); });
        // The updater ends the case; the team's stop flag is not used.
        state.SetIterationTime(team.run_for(Clock::duration::zero(), kLimit).until_joined.count());
        if (!report_pinning(state, team)) return;
        if (steps.failed != 0) {
            state.SkipWithError("a close pass, an install or an open pass failed");
            return;
        }
        report(state, waits, *signals, steps);
    }
}

// The loader's own work in a reload: map a file it has never seen and
// resolve the table. The objects stay mapped, as the library leaves them.
void update_pause_floor(benchmark::State &state) {
    const fs::path dir = make_temp_directory();
    int copies = 0;
    for (auto _ : state) {
        const fs::path copy = dir / ("libupd" + std::to_string(copies++) + ".so");
        if (dir.empty() || !install(build_of(1), copy)) {
            state.SkipWithError("the plugin could not be copied");
            break;
        }
        const auto start = Clock::now();
        void *handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        void *function = handle != nullptr ? dlsym(handle, kFunction) : nullptr;
        const auto end = Clock::now();
        if (function == nullptr) {
            state.SkipWithError("dlopen or dlsym failed");
            break;
        }
        benchmark::DoNotOptimize(function);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    std::error_code error;
    if (!dir.empty()) fs::remove_all(dir, error);
}

const bool registered = [] {
    auto *bench = register_case("update_pause/ours", update_pause, {"threads", "cpus"});
    for (const int64_t threads : {8, 64}) {
        for (const int64_t cpus : cpu_counts()) bench->Args({threads, cpus});
    }
    benchmark::RegisterBenchmark("update_pause/dlopen_dlsym", update_pause_floor)
        ->Iterations(kFloorLoads)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
