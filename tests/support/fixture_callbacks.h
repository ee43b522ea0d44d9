// The load and unload callbacks of the fixture objects, defined once in
// fixture_callbacks.cpp for every test program that links it (dll_gtest's
// FIXTURE_CALLBACKS), which exports them to the global scope:
//
//   libfix_alpha_zun_load_cb, libfix_alpha_zun_unload_cb  "alpha load", "alpha unload"
//   libfix_beta_zun_load_cb (beta has no unload callback) "beta load"
//   _zun_load_cb, _zun_unload_cb (the empty base of a
//   three-character lib_name such as "q.s")              "bare load", "bare unload"
//
// Each appends its text to the callback log, runs the action a test set for
// it, and returns the result a test set (0 unless set).
#pragma once

#include "callback_log.h"

#include <cstdint>
#include <functional>
#include <string>

extern "C" {
int32_t libfix_alpha_zun_load_cb(void);
int32_t libfix_alpha_zun_unload_cb(void);
int32_t libfix_beta_zun_load_cb(void);
int32_t bare_load_cb(void) __asm__("_zun_load_cb");
int32_t bare_unload_cb(void) __asm__("_zun_unload_cb");
}

namespace dll_test {

struct CallbackScript {
    std::function<void()> action;  // run after the log entry, before returning
    int32_t result = 0;
};

// The script of the callback that logs `text`, e.g. "beta load".
CallbackScript &callback_script(const std::string &text);

}  // namespace dll_test
