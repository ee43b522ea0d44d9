// A record with its two marked tables, laid out for a test.
#pragma once

#include "dll_obj.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace dll_test {

// Owns the name and the tables that obj points into; a copied obj would still point into the
// original's storage.
struct TestRecord {
    std::string lib_name;
    std::vector<const char *> names;
    std::vector<void *> addrs;
    dll_obj obj = DLL_OBJ_INITIALIZER(nullptr, 0, nullptr, nullptr);

    TestRecord(std::string lib, std::initializer_list<const char *> functions)
        : lib_name(std::move(lib)), names{DLL_NAME_HEAD}, addrs{DLL_ADDR_HEAD} {
        names.insert(names.end(), functions.begin(), functions.end());
        names.push_back(DLL_NAME_TAIL);
        // With two functions names now holds 4 entries; addrs grows to 3, the head and two nulls,
        // and its tail makes 4.
        addrs.resize(names.size() - 1, nullptr);
        addrs.push_back(DLL_ADDR_TAIL);
        // The pointers are taken last, because growing the vectors could move their storage.
        obj.lib_name = lib_name.c_str();
        obj.func_num = static_cast<int32_t>(functions.size());
        obj.func_names = names.data();
        obj.func_addrs = addrs.data();
    }
    TestRecord(const TestRecord &) = delete;
    TestRecord &operator=(const TestRecord &) = delete;

    dll_obj *operator->() { return &obj; }
    dll_obj *get() { return &obj; }

    template <typename Fn = int (*)(void)>
    Fn function(int i) const {
        // Functions start at index 1, after the head mark; at() throws for an index past the tail.
        return reinterpret_cast<Fn>(addrs.at(static_cast<size_t>(i)));
    }
};

}  // namespace dll_test
