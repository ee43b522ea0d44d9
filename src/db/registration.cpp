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
// would make the list a cycle. A record with no successor is in it only as
// its head or its last record; one with a successor may be anywhere in it,
// or out of it (a removed record keeps its next), and is looked for.
bool in_database(const dll_obj *obj) noexcept {
    if (obj->next == nullptr) return obj == dll_db.head || obj == db_tail;
    for (const dll_obj *listed = dll_db.head; listed != nullptr; listed = listed->next) {
        if (listed == obj) return true;
    }
    return false;
}

// The newest record named name, and the record before it (null for the
// head); record is null when none has the name.
struct Found {
    dll_obj *record = nullptr;
    dll_obj *before = nullptr;
};

Found find_named(const char *name) noexcept {
    dll_obj *before = nullptr;
    for (dll_obj *listed = dll_db.head; listed != nullptr; before = listed, listed = listed->next) {
        if (std::strcmp(listed->lib_name, name) == 0) return {listed, before};
    }
    return {};
}

void unlink(const Found &found) noexcept {
    dll_obj *const after = found.record->next;
    if (found.before == nullptr) {
        dll_db.head = after;
    } else {
        found.before->next = after;
    }
    if (db_tail == found.record) db_tail = found.before;
}

}  // namespace

// Records with the same lib_name are all kept, newest first; the same record
// twice is refused, and nothing changes.
extern "C" int32_t dll_add_obj_2_db(dll_obj *obj) noexcept {
    if (obj == nullptr) return DLL_ERR_NULL_ARG;
    if (obj->lib_name == nullptr || obj->lib_name[0] == '\0') return DLL_ERR_NO_NAME;
    if (in_database(obj)) return DLL_ERR_STATE;
    if (dll_db.head == nullptr) db_tail = obj;
    obj->next = dll_db.head;
    dll_db.head = obj;
    // The record stays in the database whatever the load returns.
    return dll_load_obj(obj);
}

extern "C" dll_obj *dll_rm_obj_from_db(const char *name) noexcept {
    if (name == nullptr) return nullptr;
    const Found found = find_named(name);
    if (found.record == nullptr) return nullptr;

    dll_obj *const obj = found.record;
    // Unlinked first: readers still holding the record finish while it is
    // already out of the list. Its own next is left as it was.
    unlink(found);
    unload_under_write_lock(*obj);  // a record that was not opened is removed all the same
    return obj;
}
