// Putting records into the database and taking them out by name.
//
// The list has no lock: the caller runs additions and removals one at a time,
// and never while another operation walks the list.
#include "database.h"
#include "load_unload.h"

#include <cstring>

using namespace dll;

namespace {

// Whether obj itself, by address, is in the list. Linking it a second time
// would make the list a cycle.
bool in_database(const dll_obj *obj) noexcept {
    for (const dll_obj *listed = dll_db.head; listed != nullptr; listed = listed->next) {
        if (listed == obj) return true;
    }
    return false;
}

// The link that points at the newest record named name, or null.
dll_obj **find_link(const char *name) noexcept {
    for (dll_obj **link = &dll_db.head; *link != nullptr; link = &(*link)->next) {
        if (std::strcmp((*link)->lib_name, name) == 0) return link;
    }
    return nullptr;
}

}  // namespace

// Records with the same lib_name are all kept, newest first; the same record
// twice is refused, and nothing changes.
extern "C" int32_t dll_add_obj_2_db(dll_obj *obj) noexcept {
    if (obj == nullptr) return DLL_ERR_NULL_ARG;
    if (obj->lib_name == nullptr || obj->lib_name[0] == '\0') return DLL_ERR_NO_NAME;
    if (in_database(obj)) return DLL_ERR_STATE;
    obj->next = dll_db.head;
    dll_db.head = obj;
    // The record stays in the database whatever the load returns.
    return dll_load_obj(obj);
}

extern "C" dll_obj *dll_rm_obj_from_db(const char *name) noexcept {
    if (name == nullptr) return nullptr;
    dll_obj **const link = find_link(name);
    if (link == nullptr) return nullptr;

    dll_obj *const obj = *link;
    // Unlinked first: readers still holding the record finish while it is
    // already out of the list. Its own next is left as it was.
    *link = obj->next;
    unload_under_write_lock(*obj);  // a record that was not opened is removed all the same
    return obj;
}
