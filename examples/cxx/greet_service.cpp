// A service using libgreet.so through the C++ layer: it registers the record,
// reports its start-up, calls through the record, unloads it (a call then
// runs nothing), opens it again with the open pass, calls again, and takes it
// out of the database.
#include <dll_obj.hpp>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace {

dll::record greet{"libgreet.so", "greet_hello", "greet_add"};
enum : std::size_t { kHello, kAdd };  // indices of greet's functions

// Prints a failed operation's message; true when it failed.
bool failed(const char *what, const std::error_code &ec) {
    if (ec) std::printf("%s: %s\n", what, ec.message().c_str());
    return static_cast<bool>(ec);
}

// Adds through greet_add while greet is opened; says so when it is not, and
// nothing of libgreet ran.
void add_two_and_three() {
    if (const std::optional<int> sum = dll::call<kAdd, int(int, int)>(greet, 2, 3)) {
        std::printf("2 + 3 = %d\n", *sum);
    } else {
        std::puts("libgreet not opened: greet_add not called");
    }
}

}  // namespace

// Looked up in the executable's global scope once start-up is reported.
extern "C" std::int32_t libgreet_zun_load_cb(void) {
    std::puts("libgreet loaded");
    return 0;
}
extern "C" std::int32_t libgreet_zun_unload_cb(void) {
    std::puts("libgreet unloaded");
    return 0;
}

int main() {
    if (failed("add", dll::add(greet))) return 1;
    dll_srv_inform_init_done();

    // Any thread calls through the record; dll::call holds its read side and
    // calls only while the record is opened.
    std::thread worker(add_two_and_three);
    worker.join();

    {
        const dll::read_guard held(greet);  // several calls under one read side
        if (const auto hello = held.fn<kHello, const char *()>()) std::puts(hello());  // null if not opened
    }
    {
        std::unique_lock writing(greet);  // an unload runs under the write side
        if (failed("unload", dll::unload(writing))) return 1;
    }
    add_two_and_three();  // not opened until the open pass: nothing is called
    if (failed("open pass", dll::open_available())) return 1;
    add_two_and_three();
    dll::remove_from_db("libgreet.so");
    return 0;
}
