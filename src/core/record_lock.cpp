// The record's writer-preferring reader/writer lock.
//
// readers and writer form one word that is only changed atomically
// (lock_word.h). While no writer is marked, readers enter and leave with
// one atomic operation on it and never take `lock`. The rest happens under
// `lock`, which is held only inside these four calls, never across the
// caller's work, a callback or the loader:
// - a writer sets its mark before it waits for the readers to drain, so
//   readers that arrive meanwhile fail their compare-and-swap and queue
//   behind it on `writer_gone`;
// - the mark changes only under `lock`, so a reader that has seen it clear
//   there is sure to get in;
// - the marked writer first watches the count for a moment without `lock`
//   (readers leave without it, usually at once), and only then sleeps on
//   `readers_gone`, testing the count under `lock`;
// - the last reader to leave a marked writer signals `readers_gone` holding
//   `lock`, so the signal cannot fall between the writer's test of the count
//   and its wait.
//
// tests/model/record_lock.pml models this protocol for spin; a change here
// changes the model with it.
#include "dll_obj.h"
#include "lock_word.h"
#include "mutex_guard.h"

#include <cstdint>

using dll::LockWord;
using dll::MutexGuard;

namespace {

// How often a marked writer looks at the count before it goes to sleep:
// a few microseconds, which is how long readers usually take to leave.
constexpr int kDrainLooks = 200;

void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// True once the readers have left, false if they are still inside after
// kDrainLooks looks.
bool drained_soon(const LockWord &word) noexcept {
    for (int look = 0; look < kDrainLooks; ++look) {
        if (word.counts().readers == 0) return true;
        cpu_relax();
    }
    return false;
}

// The reader's way in while a writer is marked: queue behind it. Kept out
// of line, so that the way in without a writer stays a leaf call.
[[gnu::noinline]] void wait_behind_writer(dll_obj &obj) noexcept {
    LockWord word(obj);
    MutexGuard held(obj.lock);
    // Succeeds, and counts the reader in, once the mark is clear.
    held.wait_until(obj.writer_gone, [&word] { return word.try_add_reader(); });
}

// Only the writer holding the mark ever waits here, so one wake-up is enough.
[[gnu::noinline]] void wake_draining_writer(dll_obj &obj) noexcept {
    MutexGuard held(obj.lock);
    pthread_cond_signal(&obj.readers_gone);
}

}  // namespace

extern "C" {

int32_t dll_rlock(dll_obj *obj) noexcept {
    if (!LockWord(*obj).try_add_reader()) wait_behind_writer(*obj);
    return 0;
}

int32_t dll_unrlock(dll_obj *obj) noexcept {
    if (LockWord(*obj).remove_reader()) wake_draining_writer(*obj);
    return 0;
}

int32_t dll_wlock(dll_obj *obj) noexcept {
    LockWord word(*obj);
    {
        MutexGuard held(obj->lock);
        held.wait_until(obj->writer_gone, [&word] { return word.counts().writer == 0; });
        word.add_writer();
    }
    if (drained_soon(word)) return 0;
    MutexGuard held(obj->lock);
    held.wait_until(obj->readers_gone, [&word] { return word.counts().readers == 0; });
    return 0;
}

int32_t dll_unwlock(dll_obj *obj) noexcept {
    MutexGuard held(obj->lock);
    LockWord(*obj).remove_writer();
    // Readers and writers alike wait on writer_gone: wake them all.
    pthread_cond_broadcast(&obj->writer_gone);
    return 0;
}

}  // extern "C"
