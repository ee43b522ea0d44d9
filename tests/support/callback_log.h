// A record of which callbacks ran, in order, shared by the callbacks a test
// program defines.
#pragma once

#include <string>
#include <vector>

namespace dll_test {

inline std::vector<std::string> &callback_log() {
    static std::vector<std::string> log;
    return log;
}

inline int32_t log_callback(const char *name, int32_t result = 0) {
    callback_log().emplace_back(name);
    return result;
}

}  // namespace dll_test
