// The service's start-up report: the load callbacks held back until now run,
// and from now on every load and unload runs its record's callbacks.
#include "callbacks.h"
#include "database.h"

using namespace dll;

namespace {

// Set while the start-up report walks the list, so that a report made from
// within one of the load callbacks it runs does nothing instead of starting
// the walk again. The caller serialises reports, so a plain flag does.
bool report_running = false;

}  // namespace

// Runs the load callbacks of the records opened so far, newest first, then
// lets every later load and unload run its callbacks. A record's next is read
// only after its callback has returned, and init_done is set only after the
// walk: a record loaded from within a callback gets its callback when the
// walk reaches it, and one added meanwhile stands at the head, already passed.
extern "C" void dll_srv_inform_init_done(void) noexcept {
    if (init_done() || report_running) return;
    report_running = true;
    for (dll_obj *obj = dll_db.head; obj != nullptr; obj = obj->next) {
        if (is_opened(*obj)) call_load_callback(*obj);
    }
    dll_db.init_done = 1;
    report_running = false;
}
