/*
 * The sample service: the scripted life of a multi-threaded service whose
 * plugins libdll_obj manages. Each step prints a heading, then the library's
 * own lines and the service's checks. The exit status is 0 only when every
 * check passed.
 */
#include "callbacks.h"
#include "dll_obj.h"
#include "install.h"
#include "long_call.h"
#include "outgoing.h"
#include "records.h"
#include "report.h"
#include "timing.h"
#include "workers.h"

#include <stdio.h>
#include <string.h>

#define RECORD_COUNT 3
static dll_obj *const records[RECORD_COUNT] = {&greet_record, &calc_record, &missing_record};

/* Lets the workers serve for a while; the checks never depend on it. */
static void serve_for_a_moment(void) { sleep_ms(250); }

static void step1_lay_out(void) {
    heading(1, "three records, laid out statically");
    for (int r = 0; r < RECORD_COUNT; ++r) {
        printf("  %s:", records[r]->lib_name);
        for (int i = 1; i <= records[r]->func_num; ++i) printf(" %s", records[r]->func_names[i]);
        putchar('\n');
    }
}

/* Returns 1 when both plugins are opened, which the later steps need. */
static int step2_register(void) {
    static const int32_t expected[RECORD_COUNT] = {DLL_OK, DLL_OK, DLL_ERR_OPEN};
    int as_expected = 1;
    heading(2, "registration");
    for (int r = 0; r < RECORD_COUNT; ++r) {
        const int32_t status = dll_add_obj_2_db(records[r]);
        printf("  dll_add_obj_2_db(%s) = %s\n", records[r]->lib_name, status_name(status));
        as_expected = as_expected && status == expected[r];
    }
    expect(as_expected, "both plugins are opened, libmissing.so is not found");
    expect(callback_log()[0] == '\0', "no callback runs before the start-up report");
    dll_print_all_lib();
    return greet_record.handle != NULL && calc_record.handle != NULL;
}

static void step3_start_workers(void) {
    heading(3, "worker threads call the plugins under the read lock");
    workers_start();
    printf("  %d workers started\n", WORKER_COUNT);
    expect(workers_wait_for(GREETED) && workers_wait_for(CALCULATED), "every worker has greeted and calculated");
    serve_for_a_moment();
}

static void step4_report_start_up(void) {
    heading(4, "start-up report: the load callbacks run");
    dll_srv_inform_init_done();
    expect(strcmp(callback_log(), "calc:load greet:load") == 0, "each load callback ran once, newest record first");
}

/* Copies a record's address table, as it stands, under its read lock. */
static void copy_table(dll_obj *record, void **addrs) {
    dll_rlock(record);
    memcpy(addrs, record->func_addrs, (size_t)(record->func_num + 2) * sizeof addrs[0]);
    dll_unrlock(record);
}

/* 1 when no function of a table of n has the address it had before. */
static int every_address_moved(void *const *before, void *const *after, int n) {
    for (int i = 1; i <= n; ++i) {
        if (before[i] == after[i]) return 0;
    }
    return 1;
}

/* Prints libgreet.so's version and where its code is; copies its addresses.
 * Returns the version. */
static const char *show_greet_code(const char *when, void *addrs[GREET_TABLE_SIZE]) {
    dll_rlock(&greet_record);
    const char *version = call_text(&greet_record, GREET_VERSION);
    printf("  %s: greet_version() = \"%s\", greet_hello at %p\n", when, version, greet_record.func_addrs[GREET_HELLO]);
    memcpy(addrs, greet_record.func_addrs, GREET_TABLE_SIZE * sizeof addrs[0]);
    dll_unrlock(&greet_record);
    return version;
}

/* The close pass over a fresh outgoing directory that names one file.
 * Returns its status, or -1 when the directory cannot be made. */
static int32_t close_pass_naming(const char *entry) {
    struct outgoing outgoing;
    if (!outgoing_create(&outgoing, entry)) {
        expect(0, "the outgoing directory is made");
        return -1;
    }
    printf("  the update names %s in %s\n", entry, outgoing.dir);
    const int32_t status = dll_close_unavail_libs(outgoing.dir);
    outgoing_remove(&outgoing);
    printf("  dll_close_unavail_libs(outgoing) = %s\n", status_name(status));
    return status;
}

/* The open pass; libmissing.so is still missing. Returns 1 when it reported
 * just that. */
static int open_pass(void) {
    const int32_t status = dll_open_avail_libs();
    printf("  dll_open_avail_libs() = %s\n", status_name(status));
    return status == DLL_ERR_OPEN && missing_record.handle == NULL;
}

/* The update names libgreet.so's file; a long request is inside it. */
static void step5_close_greet(void) {
    long_call_start();
    const int32_t status = close_pass_naming("libgreet.so.0");
    long_call_join();
    expect(status == DLL_OK && greet_record.handle == NULL && calc_record.handle != NULL,
           "libgreet.so is unloaded, libcalc.so is not");
    expect(strcmp(callback_log(), "calc:load greet:load greet:unload") == 0,
           "libgreet's unload callback ran once, after the long call released its read lock");
    dll_print_resolved_lib();
    dll_print_unresolved_lib();
}

/* Version 2 takes the name libgreet.so in the directory the loader found
 * version 1 in, as a new file: version 1's file stays as it was. */
static void step5_install_version_2(void) {
    const char *const installed = SAMPLE_PLUGIN_DIR "/libgreet.so";
    const ino_t old_inode = inode_of(installed);
    const int done = install_plugin(SAMPLE_STAGING_DIR "/libgreet.so", SAMPLE_PLUGIN_DIR, "libgreet.so");
    printf("  version 2, copied into %s under a temporary name, is renamed over libgreet.so\n", SAMPLE_PLUGIN_DIR);
    expect(done && inode_of(installed) != old_inode, "libgreet.so is a new file (a new inode)");
}

static void step5_reopen(void *const before[GREET_TABLE_SIZE]) {
    expect(open_pass(), "the pass reports libmissing.so, still missing");
    expect(greet_record.handle != NULL && strcmp(callback_log(), "calc:load greet:load greet:unload greet:load") == 0,
           "libgreet.so is opened again, and its load callback ran");
    if (greet_record.handle == NULL) return;
    void *after[GREET_TABLE_SIZE];
    const char *version = show_greet_code("after", after);
    expect(strcmp(version, greet_v2.version) == 0, "version 2 answers");
    expect(every_address_moved(before, after, greet_record.func_num),
           "new addresses: the new file is mapped as a new object");
    const char *old_version = call_text_at(before[GREET_VERSION]);
    printf("  greet_version at its old address %p answers \"%s\"\n", before[GREET_VERSION], old_version);
    expect(strcmp(old_version, greet_v1.version) == 0,
           "an address copied before the unload still runs version 1: the old object stays mapped");
    expect(workers_wait_for(GREETED), "every worker greets again");
    serve_for_a_moment();
}

static void step5_update(void) {
    void *before[GREET_TABLE_SIZE];
    heading(5, "a field update: version 2 of libgreet.so replaces version 1");
    show_greet_code("before", before);
    step5_close_greet();
    step5_install_version_2();
    step5_reopen(before);
}

/* libcalc.so's file is left as it is: reopened, it is the same object. */
static void step6_reopen_unchanged(void) {
    void *before[CALC_TABLE_SIZE];
    void *after[CALC_TABLE_SIZE];
    heading(6, "an unchanged plugin: libcalc.so is closed and opened again");
    copy_table(&calc_record, before);
    const int32_t status = close_pass_naming("libcalc.so");
    expect(status == DLL_OK && calc_record.handle == NULL, "libcalc.so is unloaded");
    expect(open_pass() && calc_record.handle != NULL, "libcalc.so is opened again");
    copy_table(&calc_record, after);
    printf("  calc_add at %p before, at %p after\n", before[CALC_ADD], after[CALC_ADD]);
    expect(memcmp(before, after, sizeof after) == 0,
           "the same addresses: the same file gives back the object already mapped");
    expect(workers_wait_for(CALCULATED), "every worker calculates again");
}

static void step7_wind_down(void) {
    heading(7, "a function table, a removal, and the workers' counts");
    dll_print_named_lib("libcalc.so");
    const dll_obj *removed = dll_rm_obj_from_db("libgreet.so");
    printf("  dll_rm_obj_from_db(\"libgreet.so\") = %s\n", removed == &greet_record ? "&greet_record" : "another record");
    expect(removed == &greet_record && greet_record.handle == NULL &&
               strcmp(callback_log(), "calc:load greet:load greet:unload greet:load calc:load greet:unload") == 0,
           "libgreet.so is out of the database and unloaded, and its unload callback ran");
    expect(workers_wait_for(SKIPPED), "every worker now finds libgreet.so not opened and skips it");
    workers_stop();
    printf("  workers stopped\n");
    expect(workers_report(WRONG) == 0, "no plugin gave a wrong answer");
    dll_print_all_lib();
}

int main(void) {
    /* Line by line, so that a hang or a crash still shows how far it got. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    step1_lay_out();
    if (!step2_register()) {
        printf("\nThe loader finds the plugins by file name: run with LD_LIBRARY_PATH=%s, a copy of the built"
               " plugins (the run_demo target makes it)\n",
               SAMPLE_PLUGIN_DIR);
        return 1;
    }
    step3_start_workers();
    step4_report_start_up();
    step5_update();
    step6_reopen_unchanged();
    step7_wind_down();
    if (failures() == 0) {
        printf("\n== Done: every step behaved as expected\n");
        return 0;
    }
    printf("\n== Done: %d checks FAILED\n", failures());
    return 1;
}
