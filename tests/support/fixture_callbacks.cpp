/*
 * Five exported callbacks share one body, and the text each passes in is both its log entry and
 * the key of its script.
 */
#include "fixture_callbacks.h"

#include <map>

namespace dll_test {

CallbackScript &callback_script(const std::string &text) {
    static std::map<std::string, CallbackScript> scripts;
    // Indexing adds a default script for a new text, and references into the map survive later
    // insertions.
    return scripts[text];
}

namespace {

int32_t scripted_callback(const char *text) {
    log_callback(text);
    const CallbackScript &script = callback_script(text);
    // The result is read afterwards, so the action may still change it.
    if (script.action) script.action();
    return script.result;
}

}  // namespace

}  // namespace dll_test

extern "C" {
int32_t libfix_alpha_zun_load_cb(void) { return dll_test::scripted_callback("alpha load"); }
int32_t libfix_alpha_zun_unload_cb(void) { return dll_test::scripted_callback("alpha unload"); }
int32_t libfix_beta_zun_load_cb(void) { return dll_test::scripted_callback("beta load"); }
int32_t bare_load_cb(void) { return dll_test::scripted_callback("bare load"); }
int32_t bare_unload_cb(void) { return dll_test::scripted_callback("bare unload"); }
}
