// dll_load_obj + dll_unload_obj of an object with 100 functions that is
// already mapped, against the floor of dlopen of the same object plus 100
// dlsym calls.
#include "dll_obj.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

constexpr int kFunctions = 100;

struct HundredRecord {
    std::array<std::string, kFunctions> symbols;
    std::array<const char *, kFunctions + 2> names{};
    std::array<void *, kFunctions + 2> addrs{};
    dll_obj obj = DLL_OBJ_INITIALIZER(DLL_BENCH_HUNDRED, kFunctions, names.data(), addrs.data());

    HundredRecord() {
        names.front() = DLL_NAME_HEAD;
        names.back() = DLL_NAME_TAIL;
        addrs.front() = DLL_ADDR_HEAD;
        addrs.back() = DLL_ADDR_TAIL;
        for (int i = 0; i < kFunctions; ++i) {
            symbols[i] = "bench_function_" + std::to_string(i);
            names[i + 1] = symbols[i].c_str();
        }
    }
};

void load_unload_ours(benchmark::State &state) {
    HundredRecord rec;
    for (auto _ : state) {
        if (dll_load_obj(&rec.obj) != 0) state.SkipWithError("load failed");
        dll_wlock(&rec.obj);
        dll_unload_obj(&rec.obj);
        dll_unwlock(&rec.obj);
    }
}

// The loader's own work: what any load of these functions must pay. Like
// an unload, it leaves the object mapped.
void load_unload_floor(benchmark::State &state) {
    HundredRecord rec;
    for (auto _ : state) {
        void *handle = dlopen(DLL_BENCH_HUNDRED, RTLD_NOW | RTLD_LOCAL);
        for (int i = 1; i <= kFunctions; ++i) rec.addrs[i] = dlsym(handle, rec.names[i]);
        benchmark::DoNotOptimize(rec.addrs.data());
    }
}

BENCHMARK(load_unload_ours)->Name("load_unload/ours");
BENCHMARK(load_unload_floor)->Name("load_unload/dlopen_dlsym");

}  // namespace
