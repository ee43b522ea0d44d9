// Putting records into the database and taking them out by name.
//
// The list has no lock: the caller runs additions and removals one at a time,
// and never while another operation walks the list.
#include "database.h"
#include "load_unload.h"

#include <cstring>

using namespace dll;

namespace {

// The link that points at the newest record named name, or null.
dll_obj **find_link(const char *name) noexcept {
    for (dll_obj **link = &dll_db.head; *link != nullptr; link = &(*link)->next) {
        if (std::strcmp((*link)->lib_name, name) == 0) return link;
    }
    return nullptr;
}

}  // namespace

extern "C" int32_t dll_add_obj_2_db(dll_obj *obj) noexcept {
    if (obj == nullptr) return DLL_ERR_NULL_ARG;
    if (obj->lib_name == nullptr || obj->lib_name[0] == '\0') return DLL_ERR_NO_NAME;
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
