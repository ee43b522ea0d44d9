/*
 * dll_obj.hpp - the service's DLL database from C++.
 *
 * A header-only layer over dll_obj.h; it adds no symbol to the library.
 *
 *   dll::record<N>      a record that owns its two marked tables for N
 *                       functions and initialises its own lock
 *   dll::read_guard<N>  holds a record's read side and hands out its
 *                       functions, typed, by index
 *   dll::call<I, Sig>   one call through function I under the read side,
 *                       made only while the record is opened
 *   dll::errc           the status codes, as std::error_code
 *   dll::add, remove_from_db, load, unload, open_available, close_unavailable
 *                       the C operations, returning std::error_code
 *
 * A record is also its own lock: std::shared_lock holds its read side and
 * std::unique_lock its write side.
 *
 *   static dll::record greet{"libgreet.so", "greet_hello", "greet_add"};
 *
 *   if (std::error_code ec = dll::load(greet)) return ec;
 *   if (std::optional<int> sum = dll::call<1, int(int, int)>(greet, 2, 3)) use(*sum);
 *   {
 *       dll::read_guard held(greet);
 *       if (auto hello = held.fn<0, const char *()>()) std::puts(hello());
 *   }
 *   std::unique_lock writing(greet);
 *   return dll::unload(writing);
 *
 * Before a record's first load and after an unload (between a field update's
 * close pass and its open pass, say) the record is not opened, and the layer
 * runs none of its code: dll::call returns an empty result without calling,
 * and read_guard::fn gives null. The object of the last load stays mapped, so
 * an address the caller copied earlier still works, but the layer never hands
 * it out.
 *
 * Functions are numbered from 0 in the order their names were given. Nothing
 * here allocates or throws, except the error category's message() (it builds
 * a std::string) and calls through a function that itself throws.
 */
#ifndef DLL_OBJ_HPP
#define DLL_OBJ_HPP

#if __cplusplus < 201703L
#error "dll_obj.hpp needs C++17 or later"
#endif

#include "dll_obj.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace dll {

/* ---- Status codes ---- */

enum class errc : std::int32_t {
    null_arg = DLL_ERR_NULL_ARG,
    no_name = DLL_ERR_NO_NAME,
    open = DLL_ERR_OPEN,
    addr_table = DLL_ERR_ADDR_TABLE,
    name_table = DLL_ERR_NAME_TABLE,
    state = DLL_ERR_STATE,
    scan_dir = DLL_ERR_SCAN_DIR,
};

namespace detail {

template <typename>
inline constexpr bool dependent_false = false;

class category_impl final : public std::error_category {
public:
    const char *name() const noexcept override { return "dll_obj"; }

    // dll_strerror's text; for a status the library does not have (whose
    // text is that of -1, no status of the library), followed by the value.
    std::string message(int status) const override {
        std::string text = dll_strerror(status);
        if (text == dll_strerror(-1)) {
            char value[16];
            std::snprintf(value, sizeof value, " 0x%08X", static_cast<unsigned>(status));
            text += value;
        }
        return text;
    }
};

}  // namespace detail

// The category of the library's status codes. Compare codes against
// dll::errc values: ec == dll::errc::open.
inline const std::error_category &category() noexcept {
    static const detail::category_impl instance;
    return instance;
}

inline std::error_code make_error_code(errc code) noexcept {
    return std::error_code(static_cast<int>(code), category());
}

// A C status as an error code: 0 gives an empty (false) code.
inline std::error_code to_error_code(std::int32_t status) noexcept {
    return status == DLL_OK ? std::error_code() : std::error_code(static_cast<int>(status), category());
}

}  // namespace dll

namespace std {
template <>
struct is_error_code_enum<dll::errc> : true_type {};
}  // namespace std

namespace dll {

/* ---- Records ---- */

// A record of N functions with its tables inside it:
//
//   func_names  DLL_NAME_HEAD, the N names, DLL_NAME_TAIL
//   func_addrs  DLL_ADDR_HEAD, N null addresses, DLL_ADDR_TAIL
//
// The library keeps the record's address while it is in the database, so a
// record is neither copied nor moved. It keeps the name pointers too: the
// library name and the function names outlive the record (string literals
// do). A record in the database is removed before it ends.
//
// A record at namespace scope is set up with the other statics of its file,
// before main: its guard words are pointers made from integers, which no
// constant expression makes, so it is not constant-initialised. A static
// initialiser of another file must not use it.
template <std::size_t N>
class record {
public:
    template <typename... Names>
    explicit record(const char *lib_name, Names... function_names) noexcept
        : names_{DLL_NAME_HEAD, function_names..., DLL_NAME_TAIL},
          addrs_(guarded_addrs()),
          obj_ DLL_OBJ_INITIALIZER(lib_name, static_cast<std::int32_t>(N), names_.data(), addrs_.data()) {
        static_assert(sizeof...(Names) == N, "dll::record<N> is built from one name per function");
    }

    record(const record &) = delete;
    record &operator=(const record &) = delete;

    // The C record, for the calls of dll_obj.h.
    dll_obj *get() noexcept { return &obj_; }
    const dll_obj *get() const noexcept { return &obj_; }

    // The write side, for std::unique_lock. Loading takes it itself: do not
    // hold it around dll::load.
    void lock() noexcept { dll_wlock(&obj_); }
    void unlock() noexcept { dll_unwlock(&obj_); }

    // The read side, for std::shared_lock. The C lock has no try operations,
    // so neither has this.
    void lock_shared() noexcept { dll_rlock(&obj_); }
    void unlock_shared() noexcept { dll_unrlock(&obj_); }

private:
    static std::array<void *, N + 2> guarded_addrs() noexcept {
        std::array<void *, N + 2> addrs{};
        addrs.front() = DLL_ADDR_HEAD;
        addrs.back() = DLL_ADDR_TAIL;
        return addrs;
    }

    std::array<const char *, N + 2> names_;
    std::array<void *, N + 2> addrs_;
    dll_obj obj_;
};

template <typename... Names>
record(const char *, Names...) -> record<sizeof...(Names)>;

/* ---- Typed calls under the read side ---- */

// Holds a record's read side while it lives; the only way to a function's
// typed address. Whether the record is opened cannot change while the guard
// lives, and opened() tells it.
//
// After an unload, and before the first load, fn gives null. The old object
// stays mapped, so an address the caller copied earlier still works, but the
// guard never hands it out.
template <std::size_t N>
class read_guard {
public:
    explicit read_guard(record<N> &rec) noexcept : rec_(rec) { rec_.lock_shared(); }
    ~read_guard() { rec_.unlock_shared(); }

    read_guard(const read_guard &) = delete;
    read_guard &operator=(const read_guard &) = delete;

    bool opened() const noexcept { return rec_.get()->handle != nullptr; }

    // Function I, as a pointer to Sig (a function type such as int(int));
    // null while the record is not opened. An opened record has no null
    // address (a load that resolves one ends the process), so a non-null
    // result can be called while the guard lives.
    template <std::size_t I, typename Sig>
    Sig *fn() const & noexcept {
        static_assert(I < N, "dll::read_guard::fn: the index is past the record's last function");
        static_assert(std::is_function_v<Sig>,
                      "dll::read_guard::fn: Sig must be a function type such as int(int)");
        if (!opened()) return nullptr;
        return reinterpret_cast<Sig *>(rec_.get()->func_addrs[I + 1]);
    }

    // A guard that ends with the expression would hand out an address no
    // longer held.
    template <std::size_t I, typename Sig>
    Sig *fn() const && noexcept {
        static_assert(detail::dependent_false<Sig>,
                      "dll::read_guard::fn: an address is valid only while its guard lives");
        return nullptr;
    }

private:
    record<N> &rec_;
};

template <std::size_t N>
read_guard(record<N> &) -> read_guard<N>;

namespace detail {

// What the function type Sig returns, cv-qualifiers dropped as a call's
// value drops them; void for a type that is not a function type, which fn
// refuses with its own message.
template <typename Sig>
struct returns {
    using type = void;
};
template <typename R, typename... A>
struct returns<R(A...)> {
    using type = R;
};
template <typename R, typename... A>
struct returns<R(A...) noexcept> {
    using type = R;
};
template <typename R, typename... A>
struct returns<R(A..., ...)> {
    using type = R;
};
template <typename R, typename... A>
struct returns<R(A..., ...) noexcept> {
    using type = R;
};
template <typename Sig>
using returns_t = std::remove_cv_t<typename returns<Sig>::type>;

// A call that returns a value moves it into the optional: the call is
// noexcept when the function is and that move is too.
template <typename Sig, typename... Args>
inline constexpr bool nothrow_call_v =
    std::is_nothrow_invocable_v<Sig *, Args...> &&
    (std::is_void_v<returns_t<Sig>> || std::is_nothrow_move_constructible_v<returns_t<Sig>>);

}  // namespace detail

// Calls function I of rec as a Sig with args, holding the read side for the
// call's duration, and only while the record is opened: the opened test is
// made under that same read side, so no unload comes between it and the
// call. For a Sig returning R the result is a std::optional<R> holding the
// function's value; for a Sig returning void it is true.
//
// After an unload, and before the first load, the call returns an empty
// optional (false for a void function) without calling. The old object stays
// mapped, so an address the caller copied earlier still works, but dll::call
// never calls through it.
//
// A Sig returning a reference does not compile, since no optional holds one:
// hold a read_guard and call through its fn<I, Sig>(), null while the record
// is not opened.
template <std::size_t I, typename Sig, std::size_t N, typename... Args>
[[nodiscard]] auto call(record<N> &rec, Args &&...args) noexcept(detail::nothrow_call_v<Sig, Args...>) {
    using R = detail::returns_t<Sig>;
    static_assert(!std::is_function_v<Sig> || std::is_invocable_v<Sig *, Args...>,
                  "dll::call: the arguments do not match the function's signature");
    static_assert(!std::is_reference_v<R>,
                  "dll::call: Sig returns a reference, which no std::optional holds; "
                  "hold a dll::read_guard and call through its fn<I, Sig>() instead");
    const read_guard<N> held(rec);
    Sig *const function = held.template fn<I, Sig>();  // null exactly while not opened
    if constexpr (std::is_void_v<R>) {
        if (function == nullptr) return false;
        function(std::forward<Args>(args)...);
        return true;
    } else if constexpr (!std::is_reference_v<R>) {  // refused above; no optional errors to follow
        if (function == nullptr) return std::optional<R>();
        return std::optional<R>(function(std::forward<Args>(args)...));
    }
}

/* ---- Operations ---- */

// Adds rec to the database and loads it; the record stays in the database
// whatever the load returned.
template <std::size_t N>
[[nodiscard]] std::error_code add(record<N> &rec) noexcept {
    return to_error_code(dll_add_obj_2_db(rec.get()));
}

// Takes the newest record named lib_name out of the database, unloaded, and
// returns it; null when there is none. (Named apart from the C library's
// remove(), which deletes a file.)
inline dll_obj *remove_from_db(const char *lib_name) noexcept { return dll_rm_obj_from_db(lib_name); }

// Opens and resolves rec. Takes rec's write lock itself: the caller holds
// neither side.
template <std::size_t N>
[[nodiscard]] std::error_code load(record<N> &rec) noexcept {
    return to_error_code(dll_load_obj(rec.get()));
}

// Unloads the record whose write side `writing` holds. A lock that does not
// own its record gives std::errc::operation_not_permitted.
template <std::size_t N>
[[nodiscard]] std::error_code unload(std::unique_lock<record<N>> &writing) noexcept {
    if (!writing.owns_lock()) return std::make_error_code(std::errc::operation_not_permitted);
    return to_error_code(dll_unload_obj(writing.mutex()->get()));
}

// Loads every record of the database that is not opened.
[[nodiscard]] inline std::error_code open_available() noexcept { return to_error_code(dll_open_avail_libs()); }

// Unloads the opened records whose file is listed in directory dir, or every
// opened record when dir is null.
[[nodiscard]] inline std::error_code close_unavailable(const char *dir) noexcept {
    return to_error_code(dll_close_unavail_libs(dir));
}

}  // namespace dll

#endif /* DLL_OBJ_HPP */
