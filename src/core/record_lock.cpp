// The record's writer-preferring reader/writer lock.
//
// `lock` guards `readers` and `writer` and is held only inside these four
// calls, never across the caller's work, a callback or the loader. A writer
// sets its mark before it waits for the readers to drain, so readers that
// arrive meanwhile queue behind it on `writer_gone`.
//
// tests/model/record_lock.pml models this protocol for spin; a change here
// changes the model with it.
#include "dll_obj.h"
#include "mutex_guard.h"

#include <cstdint>

using dll::MutexGuard;

extern "C" {

int32_t dll_rlock(dll_obj *obj) noexcept {
    MutexGuard held(obj->lock);
    held.wait_until(obj->writer_gone, [obj] { return obj->writer == 0; });
    ++obj->readers;
    return 0;
}

int32_t dll_unrlock(dll_obj *obj) noexcept {
    MutexGuard held(obj->lock);
    --obj->readers;
    // Only the writer holding the mark ever waits here, so one wake-up is enough.
    if (obj->readers == 0) pthread_cond_signal(&obj->readers_gone);
    return 0;
}

int32_t dll_wlock(dll_obj *obj) noexcept {
    MutexGuard held(obj->lock);
    held.wait_until(obj->writer_gone, [obj] { return obj->writer == 0; });
    obj->writer = 1;
    held.wait_until(obj->readers_gone, [obj] { return obj->readers == 0; });
    return 0;
}

int32_t dll_unwlock(dll_obj *obj) noexcept {
    MutexGuard held(obj->lock);
    --obj->writer;
    // Readers and writers alike wait on writer_gone: wake them all.
    pthread_cond_broadcast(&obj->writer_gone);
    return 0;
}

}  // extern "C"
