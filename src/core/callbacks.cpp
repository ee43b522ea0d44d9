// A record's load and unload callbacks.
//
// The callbacks are optional functions without arguments returning int32_t,
// provided by some component of the process under names formed from the
// record's file name (lib_name, or its part after the last '/' for a path):
// its base name (the file name less its last three characters) followed by
// "_zun_load_cb" or "_zun_unload_cb". They are looked up in the
// process's global scope, not in the record's own object, and only once the
// service has reported its start-up; their results are only traced.
#include "callbacks.h"

#include "current_object.h"
#include "database.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace dll {

namespace {

using Callback = int32_t (*)(void);

constexpr std::size_t kSuffixLength = 3;      // what the file name has beyond its base name
constexpr std::size_t kLongestLibName = 258;  // the longest file name the record allows
constexpr std::size_t kLongestBase = kLongestLibName - kSuffixLength;
constexpr char kLoadSuffix[] = "_zun_load_cb";
constexpr char kUnloadSuffix[] = "_zun_unload_cb";

// A record's two callback names, formed in full or not at all: a name cut
// short would look up, and run, whatever function the cut name happens to
// name. A file name of three characters or fewer (or none: a record loaded
// with a null lib_name opens the program itself) gives an empty base and so
// the bare suffixes; one longer than the record allows gives no names.
class CallbackNames {
public:
    explicit CallbackNames(const char *lib_name) noexcept {
        const char *const name = lib_name != nullptr ? file_name(lib_name) : "";
        const std::size_t length = strnlen(name, kLongestLibName + 1);
        if (length > kLongestLibName) return;
        const std::size_t base = length > kSuffixLength ? length - kSuffixLength : 0;
        form(load_, name, base, kLoadSuffix);
        form(unload_, name, base, kUnloadSuffix);
        formed_ = true;
    }

    bool formed() const noexcept { return formed_; }
    const char *load() const noexcept { return load_; }
    const char *unload() const noexcept { return unload_; }

private:
    // Room for the longest base, the suffix and its terminator.
    template <std::size_t Size, std::size_t SuffixSize>
    static void form(char (&out)[Size], const char *name, std::size_t base, const char (&suffix)[SuffixSize]) noexcept {
        static_assert(Size == kLongestBase + SuffixSize);
        std::memcpy(out, name, base);
        std::memcpy(out + base, suffix, SuffixSize);
    }

    char load_[kLongestBase + sizeof kLoadSuffix] = {};
    char unload_[kLongestBase + sizeof kUnloadSuffix] = {};
    bool formed_ = false;
};

// The function of that name in the default global scope, or null.
Callback find_global(const char *name) noexcept {
    return reinterpret_cast<Callback>(dlsym(RTLD_DEFAULT, name));
}

void run(Callback cb, const char *name) noexcept {
    const int32_t result = cb();
    if (result != 0 && verbose()) std::printf("%s returned %d\n", name, static_cast<int>(result));
}

}  // namespace

void call_load_callback(dll_obj &obj) noexcept {
    const CallbackNames names(obj.lib_name);
    if (!names.formed()) return;

    const Callback load_cb = find_global(names.load());
    if (load_cb == nullptr) {
        if (verbose()) std::printf("%s is not defined\n", names.load());
        return;
    }
    obj.unload_cb = find_global(names.unload());
    if (obj.unload_cb == nullptr) std::printf("Warning: %s defined but not %s\n", names.load(), names.unload());
    run(load_cb, names.load());
}

void call_unload_callback(const dll_obj &obj) noexcept {
    const CallbackNames names(obj.lib_name);
    if (!names.formed()) return;

    if (obj.unload_cb != nullptr) {
        run(obj.unload_cb, names.unload());
    } else if (verbose()) {
        std::printf("%s is not defined\n", names.unload());
    }
}

}  // namespace dll
