// Callback names formed from lib_names: the shortest names that have a base
// (4 to 8 characters), and those around the longest allowed (258 characters,
// a base of 255), through the start-up report (the load callback) and
// removal (the unload callback). A record named by a path goes by its file
// name, to which the same limits apply. The test program exports a real pair
// of callbacks for every length from 4 to 8 and from 244 to 258; a name cut
// short would instead find one of the traps below, named as a cut at 255
// characters leaves the names, or the bare pair of an empty base. Past 258
// characters no name is formed, so nothing is looked up and nothing runs.
#include "callback_log.h"
#include "fixture_callbacks.h"
#include "internal_state.h"
#include "test_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#define N10 "nnnnnnnnnn"
#define N240 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10 N10

// The callbacks of the lib_name of `length` characters: N240 `more` ".so".
#define CALLBACK_PAIR(length, more)                                                 \
    int32_t load_##length() __asm__(N240 more "_zun_load_cb");                      \
    int32_t unload_##length() __asm__(N240 more "_zun_unload_cb");                  \
    int32_t load_##length() { return dll_test::log_callback("load " #length); }   \
    int32_t unload_##length() { return dll_test::log_callback("unload " #length); }

// The callbacks of the lib_name of `length` characters: `base` ".so".
#define SHORT_PAIR(length, base)                                                    \
    int32_t load_##length() __asm__(base "_zun_load_cb");                           \
    int32_t unload_##length() __asm__(base "_zun_unload_cb");                       \
    int32_t load_##length() { return dll_test::log_callback("load " #length); }   \
    int32_t unload_##length() { return dll_test::log_callback("unload " #length); }

#define TRAP(label, symbol)                                                      \
    int32_t trap_##label() __asm__(symbol);                                      \
    int32_t trap_##label() { return dll_test::log_callback("trap " #label); }

extern "C" {
SHORT_PAIR(4, "s")
SHORT_PAIR(5, "ss")
SHORT_PAIR(6, "sss")
SHORT_PAIR(7, "ssss")
SHORT_PAIR(8, "sssss")
CALLBACK_PAIR(244, "n")
CALLBACK_PAIR(245, "nn")
CALLBACK_PAIR(246, "nnn")
CALLBACK_PAIR(247, "nnnn")
CALLBACK_PAIR(248, "nnnnn")
CALLBACK_PAIR(249, "nnnnnn")
CALLBACK_PAIR(250, "nnnnnnn")
CALLBACK_PAIR(251, "nnnnnnnn")
CALLBACK_PAIR(252, "nnnnnnnnn")
CALLBACK_PAIR(253, "nnnnnnnnnn")
CALLBACK_PAIR(254, "nnnnnnnnnnn")
CALLBACK_PAIR(255, "nnnnnnnnnnnn")
CALLBACK_PAIR(256, "nnnnnnnnnnnnn")
CALLBACK_PAIR(257, "nnnnnnnnnnnnnn")
CALLBACK_PAIR(258, "nnnnnnnnnnnnnnn")
// Both names of 245 to 258 characters cut at 255 characters.
TRAP(unload_245, N240 "nn_zun_unload_c")
TRAP(unload_246, N240 "nnn_zun_unload_")
TRAP(load_247, N240 "nnnn_zun_load_c")
TRAP(unload_247, N240 "nnnn_zun_unload")
TRAP(load_248, N240 "nnnnn_zun_load_")
TRAP(unload_248, N240 "nnnnn_zun_unloa")
TRAP(load_249, N240 "nnnnnn_zun_load")
TRAP(unload_249, N240 "nnnnnn_zun_unlo")
TRAP(load_250, N240 "nnnnnnn_zun_loa")
TRAP(unload_250, N240 "nnnnnnn_zun_unl")
TRAP(load_251, N240 "nnnnnnnn_zun_lo")
TRAP(unload_251, N240 "nnnnnnnn_zun_un")
TRAP(load_252, N240 "nnnnnnnnn_zun_l")
TRAP(unload_252, N240 "nnnnnnnnn_zun_u")
TRAP(both_253, N240 "nnnnnnnnnn_zun_")
TRAP(both_254, N240 "nnnnnnnnnnn_zun")
TRAP(both_255, N240 "nnnnnnnnnnnn_zu")
TRAP(both_256, N240 "nnnnnnnnnnnnn_z")
TRAP(both_257, N240 "nnnnnnnnnnnnnn_")
// Also the base of 255 characters that a longer lib_name is cut to.
TRAP(both_258_and_longer, N240 "nnnnnnnnnnnnnnn")
// What an unformed name's unload must not call.
int32_t preset_unload() { return dll_test::log_callback("preset unload"); }
}

namespace {

using dll_test::callback_log;
using dll_test::TestRecord;

struct NameCase {
    std::string label;
    std::string lib_name;
    std::vector<std::string> callbacks;
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.label; }

class CallbackNames : public testing::TestWithParam<NameCase> {};

TEST_P(CallbackNames, FormsBothNamesInFullOrNone) {
    const NameCase &c = GetParam();
    TestRecord rec(c.lib_name, {});
    // No file has such a name: the record is opened by hand, since the report
    // and the removal judge a record opened by its handle alone.
    ASSERT_EQ(dll_add_obj_2_db(rec.get()), DLL_ERR_OPEN);
    dll_test::mark_opened(rec.obj);
    rec->unload_cb = &preset_unload;

    dll_srv_inform_init_done();
    ASSERT_EQ(dll_rm_obj_from_db(c.lib_name.c_str()), rec.get());
    EXPECT_EQ(callback_log(), c.callbacks);
}

// The file name of `length` characters: 's' or 'n' repeated, then ".so".
std::string file_of_length(std::size_t length) {
    return std::string(length - 3, length <= 8 ? 's' : 'n') + ".so";
}

std::vector<std::string> pair_of(std::size_t length) {
    const std::string tag = std::to_string(length);
    return {"load " + tag, "unload " + tag};
}

std::vector<NameCase> name_cases() {
    const std::string deep_directory = "/opt/svc/" + std::string(300, 'd') + "/plugins/";
    std::vector<NameCase> cases;
    // Three characters or fewer leave an empty base: the bare pair.
    for (std::size_t length : {1, 2, 3}) {
        cases.push_back({"lib_name_of_" + std::to_string(length), std::string(length, 's'), {"bare load", "bare unload"}});
    }
    for (std::size_t length : {4, 5, 6, 7, 8}) {
        cases.push_back({"lib_name_of_" + std::to_string(length), file_of_length(length), pair_of(length)});
    }
    for (std::size_t length = 244; length <= 258; ++length) {
        cases.push_back({"lib_name_of_" + std::to_string(length), file_of_length(length), pair_of(length)});
    }
    cases.push_back({"lib_name_of_259", file_of_length(259), {}});
    cases.push_back({"lib_name_of_4096", file_of_length(4096), {}});
    cases.push_back({"path_to_file_of_4", "/opt/svc/plugins/" + file_of_length(4), pair_of(4)});
    cases.push_back({"relative_path_to_file_of_8", "plugins/" + file_of_length(8), pair_of(8)});
    cases.push_back({"long_path_to_file_of_258", deep_directory + file_of_length(258), pair_of(258)});
    cases.push_back({"path_to_file_of_259", "/opt/" + file_of_length(259), {}});
    // A path's directory never lends its characters to the base.
    cases.push_back({"path_to_file_of_3", "/opt/svc/q.s", {"bare load", "bare unload"}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, CallbackNames, testing::ValuesIn(name_cases()),
                         [](const testing::TestParamInfo<NameCase> &info) { return info.param.label; });

}  // namespace
