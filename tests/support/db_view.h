// What the database holds, as a test sees it.
#pragma once

#include "database.h"

#include <string>
#include <vector>

namespace dll_test {

// The records from head on.
inline std::vector<const dll_obj *> db_records() {
    std::vector<const dll_obj *> records;
    for (const dll_obj *obj = dll_db.head; obj != nullptr; obj = obj->next) records.push_back(obj);
    return records;
}

}  // namespace dll_test
