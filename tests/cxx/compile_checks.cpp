// What the C++ layer promises about its types, checked by the compiler.
#include "dll_obj.hpp"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace {

template <typename T>
constexpr bool fixed_in_place =
    !std::is_copy_constructible_v<T> && !std::is_move_constructible_v<T> &&
    !std::is_copy_assignable_v<T> && !std::is_move_assignable_v<T>;

// The library keeps a record's address; a guard names the record it holds.
static_assert(fixed_in_place<dll::record<0>> && fixed_in_place<dll::record<3>>);
static_assert(fixed_in_place<dll::read_guard<1>>);

// Built from a library name and the function names; the count is deduced.
static_assert(std::is_same_v<decltype(dll::record{"libx.so"}), dll::record<0>>);
static_assert(std::is_same_v<decltype(dll::record{"libx.so", "f", "g"}), dll::record<2>>);
static_assert(std::is_nothrow_constructible_v<dll::record<2>, const char *, const char *, const char *>);

// Typed addresses come only from a guard.
template <typename T, typename = void>
struct hands_out_functions : std::false_type {};
template <typename T>
struct hands_out_functions<T, std::void_t<decltype(std::declval<T &>().template fn<0, int()>())>>
    : std::true_type {};
static_assert(!hands_out_functions<dll::record<1>>::value);
static_assert(!hands_out_functions<std::shared_lock<dll::record<1>>>::value);
static_assert(hands_out_functions<const dll::read_guard<1>>::value);

}  // namespace

// Declared only, to name a record and a guard in unevaluated operands.
dll::record<1> &some_record() noexcept;
const dll::read_guard<1> &some_guard() noexcept;

namespace {

// A call's result says whether it ran: an optional of the value, or for a
// function returning void a bool. Every form of function type gives its own
// result type, C variadics and const results included.
struct Point {
    int x, y;
};
static_assert(std::is_same_v<decltype(some_guard().fn<0, long(int, char)>()), long (*)(int, char)>);
static_assert(std::is_same_v<decltype(dll::call<0, long(int)>(some_record(), 1)), std::optional<long>>);
static_assert(std::is_same_v<decltype(dll::call<0, long(int) noexcept>(some_record(), 1)), std::optional<long>>);
static_assert(std::is_same_v<decltype(dll::call<0, int(const char *, ...)>(some_record(), "%d", 1)),
                             std::optional<int>>);
static_assert(std::is_same_v<decltype(dll::call<0, const Point()>(some_record())), std::optional<Point>>);
static_assert(std::is_same_v<decltype(dll::call<0, const char *()>(some_record())), std::optional<const char *>>);
static_assert(std::is_same_v<decltype(dll::call<0, void()>(some_record())), bool>);
static_assert(std::is_same_v<decltype(dll::call<0, void(int) noexcept>(some_record(), 1)), bool>);

// noexcept wherever the C call is; a call is noexcept when its function is.
static_assert(noexcept(dll::load(some_record())));
static_assert(noexcept(dll::add(some_record())));
static_assert(noexcept(dll::remove_from_db("libx.so")));
static_assert(noexcept(dll::open_available()) && noexcept(dll::close_unavailable(nullptr)));
static_assert(noexcept(dll::read_guard<1>(some_record())));
static_assert(noexcept(some_record().lock()) && noexcept(some_record().unlock()));
static_assert(noexcept(some_record().lock_shared()) && noexcept(some_record().unlock_shared()));
static_assert(noexcept(dll::call<0, int(int) noexcept>(some_record(), 1)));
static_assert(noexcept(dll::call<0, void() noexcept>(some_record())));
static_assert(!noexcept(dll::call<0, int(int)>(some_record(), 1)));

// The value moves into the optional: a move that may throw makes the call
// one that may throw, however the function is declared.
struct ThrowingMove {
    ThrowingMove(ThrowingMove &&) noexcept(false) {}
};
static_assert(!noexcept(dll::call<0, ThrowingMove() noexcept>(some_record())));

// The status codes are error codes whose values are the C ones.
static_assert(std::is_error_code_enum_v<dll::errc>);
static_assert(std::is_convertible_v<dll::errc, std::error_code>);
static_assert(static_cast<std::int32_t>(dll::errc::null_arg) == DLL_ERR_NULL_ARG);
static_assert(static_cast<std::int32_t>(dll::errc::no_name) == DLL_ERR_NO_NAME);
static_assert(static_cast<std::int32_t>(dll::errc::open) == DLL_ERR_OPEN);
static_assert(static_cast<std::int32_t>(dll::errc::addr_table) == DLL_ERR_ADDR_TABLE);
static_assert(static_cast<std::int32_t>(dll::errc::name_table) == DLL_ERR_NAME_TABLE);
static_assert(static_cast<std::int32_t>(dll::errc::state) == DLL_ERR_STATE);
static_assert(static_cast<std::int32_t>(dll::errc::scan_dir) == DLL_ERR_SCAN_DIR);

}  // namespace
