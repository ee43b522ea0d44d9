/*
 * dll_obj.h - the service's DLL database.
 *
 * libdll_obj keeps a list of records, one per shared object a service uses.
 * Each record names the object, lists the functions wanted from it, receives
 * their addresses, and carries a reader/writer lock that holds the record's
 * opened state and addresses steady while service threads call through them.
 *
 * Conventions
 * - The caller owns all memory: records, names and tables. The library never
 *   allocates, copies or frees them; it reads and writes the fields in place.
 *   A record, its name and its tables stay alive and unchanged while the
 *   record is in the database; the caller owns it again once it is removed.
 * - Operations return a signed 32-bit status: 0 for success, else one of the
 *   DLL_ERR_ codes below. No operation reports through errno or a global.
 * - A record is opened exactly when its handle is non-null.
 * - Calls that walk or change the list (registration, removal, the start-up
 *   report, the two passes, the listings) are serialised by the caller: they
 *   never overlap one another. The record lock operations and calls through
 *   resolved addresses may run concurrently with everything else.
 * - Messages go to standard output, one per line. The loader's open error is
 *   printed only while the file "/tmp/libdll_obj_debug_on" exists.
 * - A listed function that cannot be resolved is fatal: the process aborts
 *   rather than receive a partly resolved record.
 * - Load and unload callbacks are looked up in the process's global scope as
 *   "<base>_zun_load_cb" and "<base>_zun_unload_cb", where <base> is lib_name
 *   less its last three characters (libx.so gives libx_zun_load_cb). Each
 *   takes no arguments and returns an int32_t that is only traced. They run
 *   only after dll_srv_inform_init_done.
 *
 * Every function is safe to call from C and C++; none throws or allocates.
 */
#ifndef DLL_OBJ_H
#define DLL_OBJ_H

/* DLL_OBJ_VERSION_MAJOR, _MINOR, _PATCH and _NUMBER. */
#include "dll_obj_version.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define DLL_NOEXCEPT noexcept
extern "C" {
#else
#define DLL_NOEXCEPT
#endif

#if defined(DLL_OBJ_BUILDING)
#define DLL_API __attribute__((visibility("default")))
#else
#define DLL_API
#endif

/* Status codes. */
#define DLL_OK 0
#define DLL_ERR_NULL_ARG ((int32_t)0x415A0002)   /* a required pointer is null */
#define DLL_ERR_NO_NAME ((int32_t)0x415A0003)    /* lib_name is null or empty */
#define DLL_ERR_OPEN ((int32_t)0x415A0004)       /* the loader could not open it */
#define DLL_ERR_ADDR_TABLE ((int32_t)0x415A0008) /* func_addrs null or guard wrong */
#define DLL_ERR_NAME_TABLE ((int32_t)0x415A0009) /* func_names null, marker wrong */
#define DLL_ERR_STATE ((int32_t)0x415A000A)      /* load opened / unload not opened */
#define DLL_ERR_SCAN_DIR ((int32_t)0x415A000C)   /* the directory scan failed */

/*
 * Table markers. For a record of n functions both tables hold n + 2 entries;
 * entries 1..n are the functions, entries 0 and n + 1 are markers:
 *
 *   func_names: DLL_NAME_HEAD, "name1", ..., "nameN", DLL_NAME_TAIL
 *   func_addrs: DLL_ADDR_HEAD, (anything) x n,        DLL_ADDR_TAIL
 *
 * The name markers are compared as strings ("DFM" and "END" exactly). The
 * guard words are compared as whole words; on builds with pointers wider than
 * 32 bits they are the 32-bit values zero-extended.
 */
#define DLL_NAME_HEAD "DFM"
#define DLL_NAME_TAIL "END"
#define DLL_GUARD_HEAD_WORD 0xA5A5A5A5u
#define DLL_GUARD_TAIL_WORD 0x5A5A5A5Au
#define DLL_ADDR_HEAD ((void *)(uintptr_t)DLL_GUARD_HEAD_WORD)
#define DLL_ADDR_TAIL ((void *)(uintptr_t)DLL_GUARD_TAIL_WORD)

/* A record's unload callback: no arguments, result only traced. */
typedef int32_t (*dll_unload_cb_fn)(void);

/*
 * One shared object of the service.
 *
 * Written by the caller before the record is first used:
 *   lib_name    file name handed to the dynamic loader unchanged (3 to 258
 *               characters; its last three are the suffix stripped to form
 *               the callback base name)
 *   func_num    number of functions n (>= 0)
 *   func_names  n + 2 names with the markers described above
 *   func_addrs  n + 2 words with the guard words described above
 *   lock, readers_gone, writer_gone   default-initialised (see
 *               DLL_OBJ_INITIALIZER); the library never initialises or
 *               destroys them
 *   readers, writer, handle, unload_cb, next   zero
 *
 * Written by the library:
 *   next        list link (registration)
 *   readers, writer   the record lock's state. The library reads and
 *               updates the two together, atomically, as one aligned
 *               32-bit word, and readers do so without taking lock, so
 *               holding lock does not keep them steady. Callers only zero
 *               them before the record's first use and never write them
 *               afterwards.
 *   handle      loader handle; non-null exactly while the record is opened
 *   func_addrs[1..n]  resolved addresses (kept after an unload)
 *   unload_cb   unload callback found at the last run of the load callback
 */
typedef struct dll_obj {
    struct dll_obj *next;
    pthread_mutex_t lock;
    pthread_cond_t readers_gone;
    pthread_cond_t writer_gone;
    uint16_t readers;
    uint16_t writer;
    const char *lib_name;
    void *handle;
    int32_t func_num;
    const char **func_names;
    void **func_addrs;
    int32_t (*unload_cb)(void);
} dll_obj;

/*
 * Static initialiser for a record, so that C callers need not spell out the
 * lock initialisers:
 *
 *   static const char *greet_names[] = {DLL_NAME_HEAD, "greet", DLL_NAME_TAIL};
 *   static void *greet_addrs[] = {DLL_ADDR_HEAD, NULL, DLL_ADDR_TAIL};
 *   static dll_obj greet = DLL_OBJ_INITIALIZER("libgreet.so", 1,
 *                                              greet_names, greet_addrs);
 */
#define DLL_OBJ_INITIALIZER(name, count, names, addrs)                         \
    {                                                                          \
        NULL, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER,             \
            PTHREAD_COND_INITIALIZER, 0, 0, (name), NULL, (count), (names),    \
            (addrs), NULL                                                      \
    }

/* ---- Registration (the caller serialises these with every list walk) ---- */

/*
 * Puts obj at the head of the database and loads it with dll_load_obj.
 * Returns DLL_ERR_NULL_ARG for a null obj, DLL_ERR_NO_NAME for a null or
 * empty lib_name (the record is then not added), else the load's status. The
 * record stays in the database whatever the load returned. Duplicates are
 * not checked; obj must not already be in the database.
 */
DLL_API int32_t dll_add_obj_2_db(dll_obj *obj) DLL_NOEXCEPT;

/*
 * Unlinks the newest record whose lib_name equals name exactly, unloads it
 * under its write lock (running its unload callback after the start-up
 * report) and returns it; its next field keeps its old value. Returns NULL
 * when name is NULL or no record has that name.
 */
DLL_API dll_obj *dll_rm_obj_from_db(const char *name) DLL_NOEXCEPT;

/* ---- One record ---- */

/*
 * Opens obj's shared object with immediate binding and resolves every listed
 * function into func_addrs, holding obj's write lock while it does. The
 * record need not be in the database. The tables are checked first, without
 * the lock: DLL_ERR_NAME_TABLE (also for a negative func_num), then
 * DLL_ERR_ADDR_TABLE. Returns DLL_ERR_NULL_ARG, DLL_ERR_STATE when already
 * opened, DLL_ERR_OPEN when the loader fails, else 0. A function that cannot
 * be resolved aborts the process. After the start-up report the load
 * callback runs, outside the lock, once the record is opened.
 * The caller must not hold either side of obj's lock.
 */
DLL_API int32_t dll_load_obj(dll_obj *obj) DLL_NOEXCEPT;

/*
 * Marks obj not opened, first running its unload callback if the start-up
 * report has been made. The object stays mapped and func_addrs keeps its
 * addresses. Takes no lock: the caller holds obj's write lock around it.
 * Returns DLL_ERR_NULL_ARG, DLL_ERR_STATE when not opened, else 0.
 */
DLL_API int32_t dll_unload_obj(dll_obj *obj) DLL_NOEXCEPT;

/* ---- Start-up report ---- */

/*
 * Reports that the service's start-up is done: runs the load callback of
 * every opened record, newest first, then enables callbacks for every later
 * load and unload. Only the first call has an effect.
 */
DLL_API void dll_srv_inform_init_done(void) DLL_NOEXCEPT;

/*
 * ---- Record lock ----
 *
 * A writer-preferring reader/writer lock per record. The read side is the
 * service's: hold it around every call through func_addrs, so that no load
 * or unload of the record proceeds meanwhile. The library takes the write
 * side around every change of a record's opened state. Once a writer has
 * claimed the lock, new readers wait behind it; until then readers enter
 * and leave without taking the record's mutex, with an atomic operation
 * each. The lock is not recursive: a thread holding either side must not
 * take either side of the same lock again, nor load, unload, add or remove
 * that record, nor run a pass. Every release matches an earlier
 * acquisition. At most 65535 readers at once. All four return 0.
 */
DLL_API int32_t dll_rlock(dll_obj *obj) DLL_NOEXCEPT;
DLL_API int32_t dll_unrlock(dll_obj *obj) DLL_NOEXCEPT;
DLL_API int32_t dll_wlock(dll_obj *obj) DLL_NOEXCEPT;
DLL_API int32_t dll_unwlock(dll_obj *obj) DLL_NOEXCEPT;

/* ---- Batch passes (serialised by the caller) ---- */

/*
 * Loads every record that is not opened. An open failure does not stop the
 * walk, and makes the pass return DLL_ERR_OPEN; any other load error stops
 * the pass with its code.
 */
DLL_API int32_t dll_open_avail_libs(void) DLL_NOEXCEPT;

/*
 * Unloads the opened records whose file name matches an entry of directory
 * dir (an entry matches lib_name when it begins with it and is at most one
 * character longer, or continues with ".0"), or every opened record when dir
 * is NULL. Hidden entries are ignored. Returns DLL_ERR_SCAN_DIR when dir
 * cannot be scanned; the first failing unload stops the pass with its code.
 */
DLL_API int32_t dll_close_unavail_libs(const char *dir) DLL_NOEXCEPT;

/* ---- Listings (serialised by the caller; they take no lock) ---- */

DLL_API int32_t dll_print_all_lib(void) DLL_NOEXCEPT;
DLL_API int32_t dll_print_resolved_lib(void) DLL_NOEXCEPT;
DLL_API int32_t dll_print_unresolved_lib(void) DLL_NOEXCEPT;
/* Prints the function tables of every record named name; DLL_ERR_NULL_ARG
 * for a null name. */
DLL_API int32_t dll_print_named_lib(const char *name) DLL_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

/*
 * The record's layout is part of the binary interface. It is pinned here for
 * the 32-bit big-endian PowerPC target and for x86_64 hosts, so that a change
 * that would break callers fails every build that includes this header.
 * DLL_OBJ_LAYOUT_PINNED tells that the build checked one of them.
 */
#if defined(__cplusplus)
#define DLL_LAYOUT_CHECK(cond, tag) static_assert(cond, #tag)
#else
#define DLL_LAYOUT_CHECK(cond, tag) typedef char dll_layout_check_##tag[(cond) ? 1 : -1]
#endif

#if defined(__powerpc__) && !defined(__powerpc64__)
#define DLL_OBJ_LAYOUT_PINNED 1
DLL_LAYOUT_CHECK(sizeof(void *) == 4, ppc32_pointer_size);
DLL_LAYOUT_CHECK(__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__, ppc32_big_endian);
DLL_LAYOUT_CHECK(offsetof(dll_obj, next) == 0, ppc32_next);
DLL_LAYOUT_CHECK(offsetof(dll_obj, lock) == 4, ppc32_lock);
DLL_LAYOUT_CHECK(offsetof(dll_obj, readers_gone) == 32, ppc32_readers_gone);
DLL_LAYOUT_CHECK(offsetof(dll_obj, writer_gone) == 80, ppc32_writer_gone);
DLL_LAYOUT_CHECK(offsetof(dll_obj, readers) == 128, ppc32_readers);
DLL_LAYOUT_CHECK(offsetof(dll_obj, writer) == 130, ppc32_writer);
DLL_LAYOUT_CHECK(offsetof(dll_obj, lib_name) == 132, ppc32_lib_name);
DLL_LAYOUT_CHECK(offsetof(dll_obj, handle) == 136, ppc32_handle);
DLL_LAYOUT_CHECK(offsetof(dll_obj, func_num) == 140, ppc32_func_num);
DLL_LAYOUT_CHECK(offsetof(dll_obj, func_names) == 144, ppc32_func_names);
DLL_LAYOUT_CHECK(offsetof(dll_obj, func_addrs) == 148, ppc32_func_addrs);
DLL_LAYOUT_CHECK(offsetof(dll_obj, unload_cb) == 152, ppc32_unload_cb);
DLL_LAYOUT_CHECK(sizeof(dll_obj) == 160, ppc32_size);
#elif defined(__x86_64__) && defined(__LP64__)
#define DLL_OBJ_LAYOUT_PINNED 1
DLL_LAYOUT_CHECK(offsetof(dll_obj, next) == 0, x86_64_next);
DLL_LAYOUT_CHECK(offsetof(dll_obj, lock) == 8, x86_64_lock);
DLL_LAYOUT_CHECK(offsetof(dll_obj, readers_gone) == 48, x86_64_readers_gone);
DLL_LAYOUT_CHECK(offsetof(dll_obj, writer_gone) == 96, x86_64_writer_gone);
DLL_LAYOUT_CHECK(offsetof(dll_obj, readers) == 144, x86_64_readers);
DLL_LAYOUT_CHECK(offsetof(dll_obj, writer) == 146, x86_64_writer);
DLL_LAYOUT_CHECK(offsetof(dll_obj, lib_name) == 152, x86_64_lib_name);
DLL_LAYOUT_CHECK(offsetof(dll_obj, handle) == 160, x86_64_handle);
DLL_LAYOUT_CHECK(offsetof(dll_obj, func_num) == 168, x86_64_func_num);
DLL_LAYOUT_CHECK(offsetof(dll_obj, func_names) == 176, x86_64_func_names);
DLL_LAYOUT_CHECK(offsetof(dll_obj, func_addrs) == 184, x86_64_func_addrs);
DLL_LAYOUT_CHECK(offsetof(dll_obj, unload_cb) == 192, x86_64_unload_cb);
DLL_LAYOUT_CHECK(sizeof(dll_obj) == 200, x86_64_size);
#endif

#undef DLL_LAYOUT_CHECK

#endif /* DLL_OBJ_H */
