/*
 * dll_obj.h - the service's DLL database.
 *
 * libdll_obj keeps a process-wide list of records, one per shared object a
 * service uses. A record (dll_obj) names the object, lists the functions
 * wanted from it and receives their addresses; it carries a reader/writer
 * lock whose read side holds the record's opened state and addresses steady
 * while the service's threads call through them. The library opens objects
 * through the dynamic loader, runs per-library load and unload callbacks once
 * the service has reported its start-up, unloads and reloads records in
 * batch passes, and prints listings of the database.
 *
 * This header is the library's reference. It states the conventions once,
 * here, then the status codes, the table markers and the record, then every
 * call in one block of the same form:
 *
 *   Does           what the call does, in order
 *   Returns        its results
 *   Threads        the locks it takes and what may run alongside it
 *   Callbacks      the callbacks it runs, and where
 *   Must not       what the caller must not do
 *
 * ---- Conventions ----
 *
 * Ownership. The caller owns all memory: records, names and tables. The
 * library never allocates, copies or frees them; it reads and writes their
 * fields in place and keeps their addresses. A record, its lib_name and its
 * two tables stay alive and unchanged while the record is in the database or
 * any call is using it; the caller owns the record again once
 * dll_rm_obj_from_db has handed it back.
 *
 * Null pointers. A null record is refused with DLL_ERR_NULL_ARG by
 * dll_add_obj_2_db, dll_load_obj and dll_unload_obj; the four lock calls take
 * no null record. dll_rm_obj_from_db takes a null name (it returns NULL),
 * dll_print_named_lib refuses one (DLL_ERR_NULL_ARG), and
 * dll_close_unavail_libs takes a null directory to mean "every record". In a
 * record, a null lib_name makes dll_add_obj_2_db return DLL_ERR_NO_NAME,
 * while dll_load_obj hands it to the loader, which opens the main program;
 * a null table or a null marker makes a load fail its table check, and a
 * null function name ends the process (see dll_load_obj).
 *
 * Status. Calls return an int32_t status: DLL_OK (0) for success, else one
 * of the DLL_ERR_ codes below; dll_strerror gives a text for each. The
 * listings and the lock calls return 0 except where their block says
 * otherwise. No call reports through errno or a global variable.
 *
 * Opened. A record is opened exactly when its handle is non-null.
 *
 * Serialisation. The list has no lock. The caller serialises the calls that
 * walk or change it: dll_add_obj_2_db, dll_rm_obj_from_db,
 * dll_srv_inform_init_done, dll_open_avail_libs, dll_close_unavail_libs and
 * the four listings never overlap one another, from any threads. The caller
 * also serialises the loads and unloads of one record (dll_load_obj,
 * dll_unload_obj and the list calls that run them): a load tests the opened
 * state before it takes the record's lock, so two loads of one record that
 * overlap can both open the object and both run its load callback. Only the
 * lock calls and the service's calls through resolved addresses run
 * alongside the list calls.
 *
 * Threads. The library starts no thread and has no timer or queue: every
 * call, and every callback it runs, runs on the calling thread.
 *
 * File name. A record's file name is its lib_name, or for a lib_name that
 * is a path ("/opt/svc/plugins/libx.so"), the part after its last '/'
 * ("libx.so"). The callbacks are named after it and the close pass looks
 * for it; a lib_name without a '/' is its own file name.
 *
 * Callbacks. A record may have a load and an unload callback, each a
 * function of no arguments returning an int32_t that is only traced. Their
 * names are formed from the base name, the file name less its last three
 * characters: "<base>_zun_load_cb" and "<base>_zun_unload_cb" (libx.so, or
 * /opt/svc/plugins/libx.so, gives libx_zun_load_cb and libx_zun_unload_cb).
 * The names are formed in full for every file name of 3 to 258 characters.
 * One of three characters or fewer, or a null lib_name, gives an empty base:
 * the bare _zun_load_cb and _zun_unload_cb; for a longer file name no
 * callback is looked up or run, not even one stored in unload_cb. They are looked up in the process's global scope, not in
 * the object just opened (which is opened without global visibility): in
 * the service's executable, linked with -rdynamic, or in an object loaded
 * with RTLD_GLOBAL. Callbacks run only from the start-up report on
 * (dll_srv_inform_init_done):
 * - The load callback runs once a record is opened, outside its lock. When it
 *   is found, the unload callback is looked up too and its address (or null)
 *   stored in the record's unload_cb; a missing one draws the warning
 *   "Warning: <base>_zun_load_cb defined but not <base>_zun_unload_cb". When
 *   the load callback is not found, unload_cb keeps its value.
 * - The unload callback, the one stored in unload_cb, runs when the record
 *   is unloaded, under the record's write lock.
 * A callback runs inside a call that the caller serialises. It must not take
 * either side of its own record's lock (the unload callback would wait for
 * itself), nor load or unload its own record, nor make any list call but the
 * listings: no registration, removal, pass or start-up report (a report made
 * while the report runs does nothing).
 *
 * Messages go to standard output, one per line, with no prefix. Printed
 * always: the warning about a missing unload callback, and the two lines
 * before a fatal lookup failure (see dll_load_obj). Printed only while the
 * file "/tmp/libdll_obj_debug_on" exists: the loader's open error,
 * "dlopen error: <text>". Printed only while the library's trace switch is
 * on, which no call turns on: progress traces. The listings print the lines
 * their blocks give. The library reads no configuration file and no
 * environment variable.
 *
 * Fatal errors. A listed function that cannot be resolved ends the process
 * with abort(), after standard output is flushed, rather than hand the
 * service a partly resolved record.
 *
 * Exceptions and memory. No call throws; each is noexcept when the header is
 * compiled as C++. The library allocates memory of its own in one place
 * only: dll_close_unavail_libs with a directory allocates the scan's listing
 * and an array of its names, releases both before it returns, and returns
 * DLL_ERR_SCAN_DIR when either allocation fails. (The dynamic loader and the
 * C library's output allocate as they do.) A reload remembers nothing per
 * record: the loader keeps every object it mapped and the name it was
 * opened by, and the library one process-wide counter (see dll_load_obj)
 * and a table of the last 16 files it found mapped (under 1 KiB, static).
 * A load uses about 6 KiB of the calling thread's stack (a path of
 * PATH_MAX bytes and a block of /proc/self/maps).
 *
 * Versions. dll_obj_version.h, included below, gives the header's version
 * (DLL_OBJ_VERSION_MAJOR, _MINOR, _PATCH and _NUMBER); the SONAME carries
 * the major version.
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

/* ---- Status codes ---- */

#define DLL_OK 0
#define DLL_ERR_NULL_ARG ((int32_t)0x415A0002)   /* a required pointer is null */
#define DLL_ERR_NO_NAME ((int32_t)0x415A0003)    /* lib_name is null or empty */
#define DLL_ERR_OPEN ((int32_t)0x415A0004)       /* the loader could not open it */
#define DLL_ERR_ADDR_TABLE ((int32_t)0x415A0008) /* func_addrs null or guard wrong */
#define DLL_ERR_NAME_TABLE ((int32_t)0x415A0009) /* func_names null, marker wrong */
#define DLL_ERR_STATE ((int32_t)0x415A000A)      /* wrong opened state, or added */
#define DLL_ERR_SCAN_DIR ((int32_t)0x415A000C)   /* the directory scan failed */

/*
 * dll_strerror: the text of a status.
 *
 * Does       Gives a short fixed text for status: "success" for DLL_OK, one
 *            for each DLL_ERR_ code, and "unknown dll_obj status" for any
 *            other value.
 * Returns    A pointer to a static string, never NULL.
 * Threads    Any thread, at any time; it touches no state. It is defined
 *            here, inline, and is not a symbol of the library.
 * Callbacks  None.
 * Must not   Write through or free the result.
 */
static inline const char *dll_strerror(int32_t status) DLL_NOEXCEPT {
    switch (status) {
        case DLL_OK: return "success";
        case DLL_ERR_NULL_ARG: return "a required pointer is null";
        case DLL_ERR_NO_NAME: return "the library name is null or empty";
        case DLL_ERR_OPEN: return "the dynamic loader could not open the library";
        case DLL_ERR_ADDR_TABLE: return "the address table is null or its guard words are wrong";
        case DLL_ERR_NAME_TABLE:
            return "the name table is null, its markers are wrong or the count is negative";
        case DLL_ERR_STATE:
            return "the record is opened or in the database already, or not opened for an unload";
        case DLL_ERR_SCAN_DIR: return "the directory could not be scanned";
        default: return "unknown dll_obj status";
    }
}

/*
 * ---- Table markers ----
 *
 * For a record of n functions both tables hold n + 2 entries; entries 1..n
 * are the functions, entries 0 and n + 1 are markers:
 *
 *   func_names: DLL_NAME_HEAD, "name1", ..., "nameN", DLL_NAME_TAIL
 *   func_addrs: DLL_ADDR_HEAD, (anything) x n,        DLL_ADDR_TAIL
 *
 * The name markers are compared as strings ("DFM" and "END" exactly; "DFMX"
 * is no marker). The guard words are compared as whole words; on builds with
 * pointers wider than 32 bits they are the 32-bit values zero-extended. With
 * n = 0 the tables are just their markers.
 */
#define DLL_NAME_HEAD "DFM"
#define DLL_NAME_TAIL "END"
#define DLL_GUARD_HEAD_WORD 0xA5A5A5A5u
#define DLL_GUARD_TAIL_WORD 0x5A5A5A5Au
#define DLL_ADDR_HEAD ((void *)(uintptr_t)DLL_GUARD_HEAD_WORD)
#define DLL_ADDR_TAIL ((void *)(uintptr_t)DLL_GUARD_TAIL_WORD)

/*
 * ---- The record ----
 *
 * One shared object of the service. Its layout is part of the binary
 * interface and pinned at the end of this header.
 *
 * Written by the caller before the record's first use, and left unchanged
 * while the record is in the database or a call is using it:
 *   lib_name    the object's file name, or a path to it, handed to the
 *               dynamic loader unchanged at the first load (see
 *               dll_load_obj); its file name (see File name) has 3 to 258
 *               characters, whose last three are stripped to form the
 *               callbacks' names (see Callbacks)
 *   func_num    number of functions n, at least 0
 *   func_names  n + 2 names: the two markers around the function names
 *   func_addrs  n + 2 words: the two guard words around n entries that may
 *               hold anything before the first load
 *
 * Initialised by the caller before the record's first use, then written
 * only by the library (DLL_OBJ_INITIALIZER does all of it):
 *   next        NULL
 *   lock, readers_gone, writer_gone   default-initialised; see Record lock
 *   readers, writer   0
 *   handle      NULL
 *   unload_cb   NULL
 *
 * Written by the library:
 *   next        the list link, by dll_add_obj_2_db; a removed record keeps
 *               the value it had
 *   readers, writer   the lock's state (see Record lock): the number of
 *               threads holding the read side, and 1 while a writer has
 *               claimed the lock, else 0. Callers never write them after
 *               the first use and read them only for diagnostics.
 *   handle      the loader's handle, non-null exactly while the record is
 *               opened; by dll_load_obj and dll_unload_obj
 *   func_addrs[1..n]  the resolved addresses, by dll_load_obj; kept after
 *               an unload, and still callable (the object stays mapped)
 *   unload_cb   the unload callback found when the load callback last ran
 */
typedef struct dll_obj {
    struct dll_obj *next;          /* library: list link */
    pthread_mutex_t lock;          /* caller initialises; unused */
    pthread_cond_t readers_gone;   /* caller initialises; unused */
    pthread_cond_t writer_gone;    /* caller initialises; unused */
    uint16_t readers;              /* library: read-side holders */
    uint16_t writer;               /* library: 1 while a writer has claimed */
    const char *lib_name;          /* caller: file name */
    void *handle;                  /* library: non-null while opened */
    int32_t func_num;              /* caller: n */
    const char **func_names;       /* caller: n + 2 names */
    void **func_addrs;             /* caller: markers; library: 1..n */
    int32_t (*unload_cb)(void);    /* library: the unload callback */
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

/* ---- Registration ---- */

/*
 * dll_add_obj_2_db: puts a record into the database and loads it.
 *
 * Does       Refuses, in this order, a null obj, a null or empty
 *            lib_name, and an obj that is in the database already (that
 *            record itself, by address); then puts obj at the head of the
 *            list (newest first) and loads it with dll_load_obj. The record
 *            stays in the database whatever the load returned: one whose
 *            open failed or whose tables were refused is listed as not
 *            opened, and dll_open_avail_libs tries it again. Records with
 *            the same lib_name are all kept, the newest first.
 * Returns    DLL_ERR_NULL_ARG, DLL_ERR_NO_NAME, or DLL_ERR_STATE for a record
 *            already in the database; each of these changes nothing.
 *            Otherwise dll_load_obj's status: 0, DLL_ERR_STATE (obj was
 *            opened already), DLL_ERR_NAME_TABLE, DLL_ERR_ADDR_TABLE or
 *            DLL_ERR_OPEN. A function that cannot be resolved ends the
 *            process.
 * Threads    Changes the list: serialised with every list call. The load
 *            takes obj's write lock around the open.
 * Callbacks  After the start-up report, obj's load callback, as in
 *            dll_load_obj; what a callback must not do is under Callbacks.
 * Must not   Hold either side of obj's lock; call it from a callback; end
 *            or change obj while it is in the database.
 */
DLL_API int32_t dll_add_obj_2_db(dll_obj *obj) DLL_NOEXCEPT;

/*
 * dll_rm_obj_from_db: takes a record out of the database and unloads it.
 *
 * Does       Finds the newest record whose lib_name equals name exactly
 *            (same length, same characters), unlinks it, then takes its
 *            write lock, unloads it with dll_unload_obj and releases the
 *            lock. A record that was not opened is removed all the same.
 *            The record's next keeps its old value; the caller owns the
 *            record again and may add it anew.
 * Returns    The removed record, or NULL when name is NULL or no record has
 *            that name.
 * Threads    Changes the list: serialised with every list call. The record
 *            leaves the list before the call waits for its write lock, so
 *            threads holding its read side finish while it is already out.
 * Callbacks  After the start-up report, the record's unload callback (if it
 *            was opened), under its write lock; see Callbacks.
 * Must not   Hold either side of that record's lock (the call would wait
 *            for itself); call it from a callback.
 */
DLL_API dll_obj *dll_rm_obj_from_db(const char *name) DLL_NOEXCEPT;

/* ---- One record ---- */

/*
 * dll_load_obj: opens a record's shared object and resolves its functions.
 *
 * Does       In this order: refuses a null obj; refuses an opened obj;
 *            checks the name table (func_num at least 0, func_names
 *            non-null, its first and last entries the two markers), then
 *            the address table (func_addrs non-null, its first and last
 *            entries the two guard words). These checks take no lock and
 *            change nothing when they fail. Then, under obj's write lock, it
 *            opens lib_name with immediate binding and without global
 *            visibility (a null or empty lib_name opens the main program,
 *            as the loader does), and looks up func_names[i] in the object
 *            for i = 1..n, storing each address into func_addrs[i]. The
 *            record need not be in the database.
 *            Which file it opens. While no object answers to lib_name, the
 *            loader opens it as it opens any name (a bare name is searched
 *            for: the program's DT_RPATH while the library has no run path
 *            of its own, LD_LIBRARY_PATH, the cache, the default
 *            directories). Once one does (the record was loaded before: an
 *            unload leaves its object mapped), the load opens the file as
 *            it stands now: for a path, the file lib_name names; for a bare
 *            name, the file of that name in the directory where the loader
 *            found the mapped object (a file of that name elsewhere on the
 *            search path is not looked for). So an update installs the new
 *            file where the old one is: a new file renamed over the old one
 *            (never written over the mapped file itself, which changes the
 *            running code under the threads). Then:
 *            - the same file (same device and inode) as an object already
 *              mapped: that object comes back, with the same addresses;
 *            - another file: it is mapped as a new object and the table is
 *              resolved from it; the old object stays mapped, so addresses
 *              taken from it before the unload stay callable;
 *            - no file: DLL_ERR_OPEN, as for a record never loaded.
 *            The look at the file and at the process's mappings comes
 *            before the write lock is taken (it takes time in proportion to
 *            the objects mapped, which callers need not wait for); an object
 *            found already mapped is taken then, and an open that maps a new
 *            one runs under the lock.
 *            A new object is opened under a spelling of its path that the
 *            process has not used before, with "./" and "/" segments that
 *            name the same file (/opt/p/./libx.so, /opt/p/.//libx.so, ...):
 *            the name the loader and debuggers show for it. A process-wide
 *            counter numbers the spellings, one segment per binary digit,
 *            so they stay under 64 characters longer than the path. Each
 *            version mapped costs its object's mappings and the loader's
 *            record of it for the life of the process. The mapped objects
 *            are found through /proc/self/maps (the last 16 found are
 *            remembered, so an unchanged file is found again without it);
 *            without it, or where it
 *            shows other device numbers than stat (some stacked file
 *            systems), a reload of an unchanged file still gives the same
 *            object, by the loader's own comparison, at the cost of one more
 *            name the loader keeps.
 *            A failed open leaves the record not opened and prints
 *            "dlopen error: <loader's text>" only while the marker file
 *            exists. A name the loader cannot resolve prints
 *            "dlsym failed: <name> [<loader's text>] " (with that trailing
 *            space) and "dlsym error: <loader's text>", then the object is
 *            closed, the lock released and the process ended with abort();
 *            a null name, or one that resolves to a null address, ends it
 *            the same way without a message.
 * Returns    0 once the record is opened, whatever its load callback did;
 *            DLL_ERR_NULL_ARG; DLL_ERR_STATE when obj is opened already;
 *            DLL_ERR_NAME_TABLE (also for a negative func_num), checked
 *            before DLL_ERR_ADDR_TABLE; DLL_ERR_OPEN when the loader fails.
 * Threads    Takes obj's write lock around the open and the lookups: it
 *            waits until the readers have left, and readers that arrive
 *            meanwhile wait until every address is in place. The opened
 *            test comes before the lock: the caller serialises the loads
 *            and unloads of one record.
 * Callbacks  After the start-up report, and once the record is opened and
 *            its lock released: obj's load callback. It must not take
 *            obj's lock, load or unload obj, nor make a list call but the
 *            listings (see Callbacks).
 * Must not   Hold either side of obj's lock (the load takes the write
 *            side); load or unload obj from another thread meanwhile;
 *            change obj's lib_name or tables while it runs.
 */
DLL_API int32_t dll_load_obj(dll_obj *obj) DLL_NOEXCEPT;

/*
 * dll_unload_obj: takes a record back to not opened.
 *
 * Does       Refuses a null obj and an obj that is not opened. After the
 *            start-up report it runs the unload callback stored in
 *            unload_cb, if any. Then it sets handle to NULL. It does not
 *            close the object: the object stays mapped, func_addrs keeps the
 *            addresses of the last load, and unload_cb keeps its value. A
 *            later dll_load_obj opens the record's file as it stands then
 *            (a new version, if one was installed) and resolves every
 *            entry afresh.
 * Returns    0; DLL_ERR_NULL_ARG; DLL_ERR_STATE when obj is not opened.
 * Threads    Takes no lock itself: the caller holds obj's write lock around
 *            the call (dll_wlock, dll_unload_obj, dll_unwlock), so that no
 *            reader holds the record while its state changes.
 * Callbacks  After the start-up report, the unload callback, under the
 *            write lock the caller holds. It must not take obj's lock (it
 *            would wait for itself), load or unload obj, nor make a list
 *            call but the listings (see Callbacks).
 * Must not   Call it without holding obj's write lock; call it from obj's
 *            own unload callback (which would run again, endlessly); load or
 *            unload obj from another thread meanwhile.
 */
DLL_API int32_t dll_unload_obj(dll_obj *obj) DLL_NOEXCEPT;

/* ---- Start-up report ---- */

/*
 * dll_srv_inform_init_done: reports that the service's start-up is done.
 *
 * Does       On the first call: walks the database, newest first, and for
 *            every opened record runs its load callback (records not opened
 *            get theirs when they are loaded later); then sets the start-up
 *            flag, which is never cleared. From then on every load runs its
 *            load callback and every unload its unload callback. Later calls
 *            do nothing, and so does a call made while the report runs
 *            (from a load callback).
 * Returns    Nothing.
 * Threads    Walks the list: serialised with every list call. It takes no
 *            lock, neither the list's nor a record's.
 * Callbacks  The load callbacks of the opened records, outside any lock,
 *            newest record first; see Callbacks.
 * Must not   Call it while another list call runs, nor from a callback.
 */
DLL_API void dll_srv_inform_init_done(void) DLL_NOEXCEPT;

/*
 * ---- Record lock ----
 *
 * Every record carries a reader/writer lock. The read side is the
 * service's: hold it around every call through func_addrs, so that no load
 * or unload of the record proceeds meanwhile and handle and the addresses
 * stay as they are. The library takes the write side around every change of
 * a record's opened state: dll_load_obj takes it itself, and the callers of
 * dll_unload_obj (the service, dll_rm_obj_from_db, dll_close_unavail_libs)
 * hold it around that call. No call of the library takes the read side.
 *
 * What a caller can observe: readers counts the threads holding the read
 * side (at most 65,535 at once; one more waits in dll_rlock until one of
 * them leaves), a reader let in by a release counting from that release on,
 * before its dll_rlock returns; and writer is 1 from the moment a writer
 * claims the lock in dll_wlock, while it may still wait for readers to
 * leave, until its dll_unwlock, and while readers let in for a turn (below)
 * hold it; else 0. The lock is in one of four states:
 *   free         writer 0, readers 0
 *   read-held    writer 0, readers >= 1
 *   draining     writer 1, readers >= 1: a writer has claimed the lock and
 *                waits for the readers inside to leave, or (below) readers
 *                let in for a turn hold it, and those who come wait
 *   write-held   writer 1, readers 0
 * The lock prefers writers: once a writer has claimed it, new readers and
 * writers wait until it releases it (save that a reader arriving just as a
 * release lets readers in may go in in the place of one of them, which then
 * waits behind the writer: never more readers than were let in). A release
 * lets in at once the readers waiting behind it when many of them wait and
 * no writer does, or when one of them has waited longer than a few
 * milliseconds; it hands the lock to a waiting writer, writer staying 1,
 * once one has waited that long; else the waiting threads take the lock as
 * they come, writers first. Where many more threads wait than there are
 * CPUs (eight per CPU), every release hands the lock on instead. Where they
 * share one CPU, writers and readers take turns: a waiting writer, then at
 * most sixteen of the waiting readers, those waiting longest, who hold the
 * lock with writer staying 1 until the last of them leaves and hands it on
 * in its dll_unrlock, and so on; the lock is free again once nobody waits.
 * Where they share more CPUs, a release hands the lock to a waiting writer
 * whenever one waits, with the waiting readers let in beside it at least
 * every two milliseconds, and to the readers when no writer waits. Woken
 * threads then need not wait behind others that run on with the lock,
 * which keeps the waits short there, at the cost of a context switch per
 * operation. The lock is not recursive: a thread
 * holding either side must not take either side again, and a thread
 * holding the read side must not load, unload, add or remove that record,
 * nor run a pass. Every release matches an earlier acquisition of the same
 * side; a dll_unrlock with no reader inside is still a misuse, but it leaves the
 * lock as it was (readers stays 0, writer keeps its value) and wakes
 * nobody.
 *
 * The library no longer uses lock, readers_gone and writer_gone; callers
 * still initialise them (DLL_OBJ_INITIALIZER does) so that the layout, and
 * builds against older versions of the library, stay compatible. The
 * waiters' state lives in the library, beside the records: a record is
 * locked through one copy of the library per process (two copies loaded
 * side by side, under two names, would lose each other's wake-ups).
 *
 * Waiters sleep in the kernel (futex). On Linux 2.6.25 and later they sleep
 * in queues of their own (readers, writers, the draining writer); an older
 * kernel, found out once, wakes them all at each release, each then trying
 * again, which is slower under contention but just as correct.
 *
 * The four calls share one block:
 *
 * Does       dll_rlock takes the read side, waiting while a writer has
 *            claimed the lock, and while 65,535 readers hold it until one
 *            of them leaves; dll_unrlock releases it. dll_wlock claims the
 *            write side, waiting while another writer has it, then waits
 *            for the readers inside to leave; dll_unwlock releases it, and
 *            the readers and writers waiting get the lock in turn, in no
 *            promised order. They work on any initialised record, in the
 *            database or not.
 * Returns    0, always.
 * Threads    Any thread, alongside every other call. The waits have no
 *            time-out.
 * Callbacks  None.
 * Must not   Pass a null or uninitialised obj (they check nothing); take a
 *            side again while holding either; release a side not held (an
 *            unmatched dll_unrlock changes nothing, see above); take a
 *            record's lock from that record's callback; let the record end
 *            while a thread holds or waits for its lock.
 */
DLL_API int32_t dll_rlock(dll_obj *obj) DLL_NOEXCEPT;
DLL_API int32_t dll_unrlock(dll_obj *obj) DLL_NOEXCEPT;
DLL_API int32_t dll_wlock(dll_obj *obj) DLL_NOEXCEPT;
DLL_API int32_t dll_unwlock(dll_obj *obj) DLL_NOEXCEPT;

/* ---- Batch passes ---- */

/*
 * dll_open_avail_libs: loads every record that is not opened.
 *
 * Does       Walks the database, newest first, and loads each record that
 *            is not opened with dll_load_obj. An open failure does not stop
 *            the walk; any other failure stops the pass at that record, and
 *            the records after it are not loaded (a record whose tables are
 *            refused stops every pass there).
 * Returns    The first load status other than 0 and DLL_ERR_OPEN that stops
 *            the pass; else DLL_ERR_OPEN when some open failed; else 0 (also
 *            when no record needed loading).
 * Threads    Walks the list: serialised with every list call. Each load
 *            takes its record's write lock.
 * Callbacks  After the start-up report, the load callback of every record
 *            it loads, as in dll_load_obj; see Callbacks.
 * Must not   Hold either side of the lock of a record in the database; call
 *            it from a callback.
 */
DLL_API int32_t dll_open_avail_libs(void) DLL_NOEXCEPT;

/*
 * dll_close_unavail_libs: unloads the opened records a directory names, or
 * all of them.
 *
 * Does       With dir NULL, unloads every opened record. Otherwise scans
 *            directory dir, reading only its entry names, leaves out the
 *            names that begin with '.', sorts the rest in byte order, and
 *            unloads every opened record that an entry matches. An entry
 *            matches lib_name when it begins with lib_name and then ends,
 *            or has exactly one more character, or continues with ".0": for
 *            libx.so, libx.so, libx.so~, libx.so.0 and libx.so.0.1 match;
 *            libx.so.1 and libx.so_old do not. A record named by a path is
 *            looked for by its file name (see File name), in whichever
 *            directory dir is. Records are visited newest first; each
 *            unload runs under the record's write lock.
 * Returns    0, also when nothing is unloaded (dir has no visible entry,
 *            or the database is empty); DLL_ERR_SCAN_DIR when dir cannot be
 *            scanned or the listing's memory cannot be had (nothing is
 *            unloaded); the status of the first unload that fails, which
 *            stops the pass (records before it stay unloaded).
 * Threads    Walks the list: serialised with every list call. It takes each
 *            selected record's write lock around its unload; it tests the
 *            opened state before it takes the lock, so an unload of the same
 *            record by another thread meanwhile fails it with DLL_ERR_STATE.
 * Callbacks  After the start-up report, the unload callback of every record
 *            it unloads, under that record's write lock; see Callbacks.
 * Must not   Hold either side of the lock of an opened record in the
 *            database; call it from a callback.
 */
DLL_API int32_t dll_close_unavail_libs(const char *dir) DLL_NOEXCEPT;

/*
 * ---- Listings ----
 *
 * The four listings print the database on standard output, records newest
 * first. Every line ends with a line feed; an indented line begins with four
 * spaces. <lib_name> and <n> stand for a record's lib_name and func_num.
 * They share one block:
 *
 * Does       Prints the lines below; reads the records, changes nothing.
 * Returns    0; dll_print_named_lib returns DLL_ERR_NULL_ARG for a null
 *            name and prints nothing.
 * Threads    Walks the list: serialised with every list call. Takes no
 *            lock; a record's opened state is the one it has when printed.
 * Callbacks  None.
 * Must not   Call one while the list changes.
 */

/*
 * dll_print_all_lib prints every record:
 *
 *   Service's DLL database:
 *       <lib_name> (opened): number of functions = <n>
 *       <lib_name> (not opened): number of functions = <n>
 *
 * one line per record, or the single line "    empty" for an empty database.
 */
DLL_API int32_t dll_print_all_lib(void) DLL_NOEXCEPT;

/*
 * dll_print_resolved_lib prints the opened records:
 *
 *   Service's DLL database "opened" list:
 *       <lib_name>: number of functions = <n>
 *
 * one line per opened record, or "    empty" when there is none.
 */
DLL_API int32_t dll_print_resolved_lib(void) DLL_NOEXCEPT;

/*
 * dll_print_unresolved_lib prints the records that are not opened, in the
 * form of dll_print_resolved_lib, under the heading
 *
 *   Service's DLL database "not opened" list:
 */
DLL_API int32_t dll_print_unresolved_lib(void) DLL_NOEXCEPT;

/*
 * dll_print_named_lib prints the function table of every record whose
 * lib_name equals name exactly:
 *
 *   Library function symbols: <name>
 *       <i>: <func_names[i]> 0x<func_addrs[i]>
 *
 * one line for each i = 1..n of each such record, newest record first, the
 * address in lower-case hexadecimal without leading zeros, as it stands (the
 * last load's, or the caller's before the first load); a null function name
 * prints as (null). A record with no functions, or with a null table, prints
 * no line but counts as found. When no record has that name the heading is
 * followed by the single line "    not found".
 */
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
