// Uses of the C++ layer that must not compile. Without a DLL_MISUSE_ case
// this file compiles; each case adds one misuse, and tests/cxx/CMakeLists.txt
// names the diagnostic the compiler must give for it.
#include "dll_obj.hpp"

#include <mutex>
#include <shared_mutex>

#if defined(DLL_MISUSE_ignored_result)
// An ignored result is a warning, an error only under DLL_OBJ_WERROR; made
// an error here so that the case fails whatever the build's warning options.
#pragma GCC diagnostic error "-Wunused-result"
#endif

namespace {

dll::record<2> plugin{"libplugin.so", "plugin_count", "plugin_scale"};

}  // namespace

int use_plugin() {
    int sum = dll::call<1, int(int)>(plugin, 2).value_or(0);
    {
        const dll::read_guard held(plugin);
        if (const auto count = held.fn<0, int()>()) sum += count();
#if defined(DLL_MISUSE_index_past_end)
        held.fn<2, int()>();
#elif defined(DLL_MISUSE_not_a_function)
        held.fn<0, int>();
#endif
    }
#if defined(DLL_MISUSE_unguarded_fn)
    plugin.fn<0, int()>();
#elif defined(DLL_MISUSE_temporary_guard)
    dll::read_guard(plugin).fn<0, int()>();
#elif defined(DLL_MISUSE_wrong_arguments)
    (void)dll::call<1, int(int)>(plugin, "two");
#elif defined(DLL_MISUSE_reference_result)
    (void)dll::call<0, int &()>(plugin);  // no empty reference for a record not opened
#elif defined(DLL_MISUSE_ignored_result)
    dll::call<1, int(int)>(plugin, 2);  // whether the call ran goes unseen
#elif defined(DLL_MISUSE_too_few_names)
    dll::record<2> short_of_names{"libplugin.so", "plugin_count"};
#elif defined(DLL_MISUSE_unload_under_read_side)
    std::shared_lock reading(plugin);
    dll::unload(reading);
#elif defined(DLL_MISUSE_remove_by_file_name)
    dll::remove("libplugin.so");  // the removal is remove_from_db, never a namesake of ::remove
#endif
    std::unique_lock writing(plugin);
    return dll::unload(writing) ? -1 : sum;
}
