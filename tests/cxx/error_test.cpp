// The status codes as std::error_code.
#include "dll_obj.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct Code {
    dll::errc code;
    std::int32_t status;
};

constexpr Code kCodes[] = {
    {dll::errc::null_arg, DLL_ERR_NULL_ARG},     {dll::errc::no_name, DLL_ERR_NO_NAME},
    {dll::errc::open, DLL_ERR_OPEN},             {dll::errc::addr_table, DLL_ERR_ADDR_TABLE},
    {dll::errc::name_table, DLL_ERR_NAME_TABLE}, {dll::errc::state, DLL_ERR_STATE},
    {dll::errc::scan_dir, DLL_ERR_SCAN_DIR},
};

TEST(CxxErrorCode, EveryStatusMapsToItsCodeInTheLibraryCategory) {
    for (const Code &c : kCodes) {
        const std::error_code ec = dll::to_error_code(c.status);
        EXPECT_TRUE(ec) << c.status;
        EXPECT_EQ(ec, c.code) << c.status;
        EXPECT_EQ(ec.value(), c.status);
        // Error categories are compared by address, so the library must hand out the same category
        // object each time.
        EXPECT_EQ(&ec.category(), &dll::category());
        // The same number in another category is a different code: equality needs both value and
        // category to match.
        EXPECT_NE(ec, std::error_code(c.status, std::generic_category()));
    }
    EXPECT_STREQ(dll::category().name(), "dll_obj");
}

TEST(CxxErrorCode, SuccessIsAnEmptyCode) {
    const std::error_code ec = dll::to_error_code(DLL_OK);
    EXPECT_FALSE(ec);
    // A default-constructed code is 0 in the system category, so success must come back in that
    // category and not as a zero in the library's own.
    EXPECT_EQ(ec, std::error_code());
}

TEST(CxxErrorCode, EveryCodeHasAMessageOfItsOwn) {
    const std::string unknown = dll::category().message(0x415A00FF);
    EXPECT_NE(unknown.find("0x415A00FF"), std::string::npos) << unknown;
    // Seeded with the unknown and success texts, so that each code's message must differ from
    // these as well as from the other codes' messages.
    std::set<std::string> messages{unknown, dll::category().message(DLL_OK)};
    for (const Code &c : kCodes) {
        const std::string message = std::error_code(c.code).message();
        EXPECT_EQ(message.find("unknown"), std::string::npos) << message;
        EXPECT_TRUE(messages.insert(message).second) << "repeated: " << message;
    }
}

}  // namespace
