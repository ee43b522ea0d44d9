// Listings of the database on standard output. They only read, take no lock,
// and change nothing; the caller does not run them while the list changes.
#include "database.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

using namespace dll;

namespace {

constexpr const char *kEmptyLine = "    empty";

// Prints the records whose opened state is `opened`, under heading.
void print_by_state(const char *heading, bool opened) noexcept {
    std::puts(heading);
    bool printed = false;
    for (const dll_obj *obj = dll_db.head; obj != nullptr; obj = obj->next) {
        if (is_opened(*obj) != opened) continue;
        std::printf("    %s: number of functions = %d\n", obj->lib_name, static_cast<int>(obj->func_num));
        printed = true;
    }
    if (!printed) std::puts(kEmptyLine);
}

// Entries 1..func_num; the addresses as they stand, opened or not. A record
// whose load refused its tables stays in the database: without both tables
// there is nothing to print.
void print_functions(const dll_obj &obj) noexcept {
    if (obj.func_names == nullptr || obj.func_addrs == nullptr) return;
    for (int32_t i = 1; i <= obj.func_num; ++i) {
        const char *name = obj.func_names[i];
        std::printf("    %d: %s 0x%" PRIxPTR "\n", static_cast<int>(i), name != nullptr ? name : "(null)",
                    reinterpret_cast<uintptr_t>(obj.func_addrs[i]));
    }
}

}  // namespace

extern "C" int32_t dll_print_all_lib(void) noexcept {
    std::puts("Service's DLL database:");
    if (dll_db.head == nullptr) {
        std::puts(kEmptyLine);
        return 0;
    }
    for (const dll_obj *obj = dll_db.head; obj != nullptr; obj = obj->next) {
        std::printf("    %s (%s): number of functions = %d\n", obj->lib_name,
                    is_opened(*obj) ? "opened" : "not opened", static_cast<int>(obj->func_num));
    }
    return 0;
}

extern "C" int32_t dll_print_resolved_lib(void) noexcept {
    print_by_state("Service's DLL database \"opened\" list:", true);
    return 0;
}

extern "C" int32_t dll_print_unresolved_lib(void) noexcept {
    print_by_state("Service's DLL database \"not opened\" list:", false);
    return 0;
}

extern "C" int32_t dll_print_named_lib(const char *name) noexcept {
    if (name == nullptr) return DLL_ERR_NULL_ARG;
    std::printf("Library function symbols: %s\n", name);
    bool found = false;
    for (const dll_obj *obj = dll_db.head; obj != nullptr; obj = obj->next) {
        if (std::strcmp(obj->lib_name, name) != 0) continue;
        print_functions(*obj);
        found = true;
    }
    if (!found) std::puts("    not found");
    return 0;
}
