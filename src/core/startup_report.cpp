// The service's report that its start-up is done.
#include "db.h"
#include "load_callback.h"

using namespace dll;

extern "C" void dll_srv_inform_init_done(void) noexcept {
    if (init_done()) return;
    // Newest first. A record's next is read only after its callback returns,
    // and init_done is set only after the walk.
    for (dll_obj *obj = dll_db.head; obj != nullptr; obj = obj->next) {
        if (is_opened(*obj)) dll_call_load_cb(obj);
    }
    dll_db.init_done = 1;
}
