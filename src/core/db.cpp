/*
 * Defines the one dll_db object that db.h declares, starting with an empty list.
 */
#include "db.h"

extern "C" {
dll_db_root dll_db = {nullptr, 0, 0};
}
