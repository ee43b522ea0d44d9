// dll_add_obj_2_db of 10,000 and 100,000 new records, against the floor of
// pushing them onto a list. Each add checks that the record is not in the
// database already; a new record (next null) is checked against the list's
// two ends, so adding N records costs N steps, not N^2. The records' tables
// are refused, which ends each load before it opens anything.
#include "dll_obj.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr const char *kName = "libbench_registration.so";

std::vector<dll_obj> new_records(int count) {
    return std::vector<dll_obj>(static_cast<std::size_t>(count), dll_obj DLL_OBJ_INITIALIZER(kName, 0, nullptr, nullptr));
}

void registration_ours(benchmark::State &state) {
    std::vector<dll_obj> records = new_records(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (dll_obj &rec : records) {
            if (dll_add_obj_2_db(&rec) != DLL_ERR_NAME_TABLE) state.SkipWithError("the add was not refused its table");
        }
        state.PauseTiming();
        // Newest first: each removal finds its record at the head.
        while (dll_rm_obj_from_db(kName) != nullptr) {
        }
        for (dll_obj &rec : records) rec.next = nullptr;  // new again
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The floor: the push alone, onto a list of the same records.
void registration_push(benchmark::State &state) {
    std::vector<dll_obj> records = new_records(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        dll_obj *head = nullptr;
        for (dll_obj &rec : records) {
            rec.next = head;
            head = &rec;
        }
        benchmark::DoNotOptimize(head);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(registration_ours)->Name("registration/ours")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(registration_push)->Name("registration/push")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
