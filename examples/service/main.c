/*
 * The sample service: the scripted life of a multi-threaded service whose
 * plugins libdll_obj manages. Each step prints a heading, then the library's
 * own lines and the service's checks. The exit status is 0 only when every
 * check passed.
 */
#include "callbacks.h"
#include "dll_obj.h"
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

/* Prints libgreet.so's version and where its code is; copies its addresses. */
static void show_greet_code(const char *when, void *addrs[GREET_TABLE_SIZE]) {
    dll_rlock(&greet_record);
    printf("  %s: greet_version() = \"%s\", greet_hello at %p\n", when, call_text(&greet_record, GREET_VERSION),
           greet_record.func_addrs[GREET_HELLO]);
    memcpy(addrs, greet_record.func_addrs, GREET_TABLE_SIZE * sizeof addrs[0]);
    dll_unrlock(&greet_record);
}

/* The update names libgreet.so's file; a long request is inside it. */
static void step5_close_greet(void) {
    struct outgoing outgoing;
    if (!outgoing_create(&outgoing, "libgreet.so.0")) {
        expect(0, "the outgoing directory is made");
        return;
    }
    printf("  the update names libgreet.so.0 in %s\n", outgoing.dir);
    long_call_start();
    const int32_t status = dll_close_unavail_libs(outgoing.dir);
    long_call_join();
    outgoing_remove(&outgoing);
    printf("  dll_close_unavail_libs(outgoing) = %s\n", status_name(status));
    expect(status == DLL_OK && greet_record.handle == NULL && calc_record.handle != NULL,
           "libgreet.so is unloaded, libcalc.so is not");
    expect(strcmp(callback_log(), "calc:load greet:load greet:unload") == 0,
           "libgreet's unload callback ran once, after the long call released its read lock");
    dll_print_resolved_lib();
    dll_print_unresolved_lib();
}

static void step5_reopen(void *const before[GREET_TABLE_SIZE]) {
    const int32_t status = dll_open_avail_libs();
    printf("  dll_open_avail_libs() = %s\n", status_name(status));
    expect(status == DLL_ERR_OPEN && missing_record.handle == NULL, "the pass reports libmissing.so, still missing");
    expect(greet_record.handle != NULL && strcmp(callback_log(), "calc:load greet:load greet:unload greet:load") == 0,
           "libgreet.so is opened again, and its load callback ran");
    if (greet_record.handle == NULL) return;
    void *after[GREET_TABLE_SIZE];
    show_greet_code("after", after);
    expect(memcmp(before, after, sizeof after) == 0,
           "the same addresses: the unloaded object stayed mapped, so the same code is back");
    expect(workers_wait_for(GREETED), "every worker greets again");
    serve_for_a_moment();
}

static void step5_update(void) {
    void *before[GREET_TABLE_SIZE];
    heading(5, "a field update: libgreet.so is closed and opened again");
    show_greet_code("before", before);
    step5_close_greet();
    step5_reopen(before);
}

static void step6_wind_down(void) {
    heading(6, "a function table, a removal, and the workers' counts");
    dll_print_named_lib("libcalc.so");
    const dll_obj *removed = dll_rm_obj_from_db("libgreet.so");
    printf("  dll_rm_obj_from_db(\"libgreet.so\") = %s\n", removed == &greet_record ? "&greet_record" : "another record");
    expect(removed == &greet_record && greet_record.handle == NULL &&
               strcmp(callback_log(), "calc:load greet:load greet:unload greet:load greet:unload") == 0,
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
        printf("\nThe loader finds the plugins by file name: run with LD_LIBRARY_PATH=%s\n", SAMPLE_PLUGIN_DIR);
        return 1;
    }
    step3_start_workers();
    step4_report_start_up();
    step5_update();
    step6_wind_down();
    if (failures() == 0) {
        printf("\n== Done: every step behaved as expected\n");
        return 0;
    }
    printf("\n== Done: %d checks FAILED\n", failures());
    return 1;
}
