// The same checks from C++17, through the installed dll_obj.hpp: a record
// that lays out its own tables, a typed call under the read side, and the
// status codes as std::error_code.
#include <dll_obj.hpp>

#include <cstdio>
#include <mutex>

namespace {

int failures;

void check(bool ok, const char *what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main() {
    dll::record self{"libdll_obj.so.1", "dll_rlock"};
    check(!dll::load(self), "the installed library loads itself by its SONAME");
    {
        const dll::read_guard held(self);
        check(held.opened(), "the record is opened");
        check(held.fn<0, int32_t(dll_obj *)>() == &dll_rlock, "dll_rlock resolved to the linked one");
    }
    check(dll::load(self) == dll::errc::state, "a second load is refused as a state error");
    std::unique_lock writing(self);
    check(!dll::unload(writing), "unload under the write side");
    writing.unlock();

    std::puts(failures == 0 ? "consumer_cxx: all checks passed" : "consumer_cxx: failed");
    return failures == 0 ? 0 : 1;
}
