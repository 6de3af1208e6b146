/*
 * instrument.h - test seams of the tilechart platform library.
 *
 * Only the test build of the platform library (tilechart_platform_test, on
 * non-Windows builds) has them; the shipped library and the module neither
 * call nor export them. Tests use them to count what is live,
 * to make movable blocks really move, and to make the Nth allocation, lock
 * or read fail.
 *
 * Threads: each call is safe from any thread (they take the library's
 * lock), but the counters and armed faults are process-wide: the Nth call
 * is the Nth of every thread together. Arm faults and read counters from a
 * test that runs its calls on one thread.
 */
#ifndef TILECHART_PLATFORM_INSTRUMENT_H
#define TILECHART_PLATFORM_INSTRUMENT_H

#include "tilechart/platform.h"

#if !defined(_WIN32)
#define TILECHART_HAVE_INSTRUMENT 1

#ifdef __cplusplus
extern "C" {
#endif

/* Clears every fault and counter except the live blocks and open files,
 * which only frees and closes change. The moving mode stays as it was. */
TILECHART_PLATFORM_API void tcplat_reset_faults(void);

/* With moving on, a movable block moves whenever its lock count falls to
 * zero: its contents go to a new address and the old memory is poisoned
 * with 0xDD before it is released. Off by default. With moving off a
 * movable block keeps its memory, but its address still stops naming the
 * block (GlobalHandle) once unlocked.
 *
 * Whatever the mode, in this build new blocks not asked to be zeroed are
 * filled with 0xCD, and freed memory is filled with 0xDD and held back a
 * while before it is released, so a stale pointer reads poison (under
 * AddressSanitizer it is released at once, for the sanitizer to report). */
TILECHART_PLATFORM_API void tcplat_set_moving_blocks(int on);

/* Blocks allocated and not yet freed; files opened and not yet closed. */
TILECHART_PLATFORM_API size_t tcplat_live_blocks(void);
TILECHART_PLATFORM_API size_t tcplat_open_files(void);

/* Misuse seen since the last reset: a lock, unlock or free of an unknown
 * or already freed block, an unlock of an unlocked block, a free of a
 * locked movable block (which is freed all the same, as Windows does), a
 * read, seek or close of an unknown or closed file. Null is no misuse for
 * GlobalLock and GlobalFree (both do nothing); it is for GlobalUnlock.
 * Every misused call returns the Windows failure value. */
TILECHART_PLATFORM_API size_t tcplat_misuse_count(void);

/* Allocations made since the last reset (successful or not). */
TILECHART_PLATFORM_API size_t tcplat_alloc_calls(void);

/* Makes the Nth GlobalAlloc (or GlobalLock) from now return null: 1 is the
 * next call. 0 switches the fault off. One fault of each kind at a time.
 * Every call counts, a null or unknown handle's too; a failed lock adds no
 * lock. */
TILECHART_PLATFORM_API void tcplat_fail_alloc_at(unsigned nth);
TILECHART_PLATFORM_API void tcplat_fail_lock_at(unsigned nth);

/* Makes the Nth _lread or _hread from now deliver one byte fewer than asked
 * (HFILE_ERROR when 0 bytes were asked); the position moves by what was
 * delivered. Every call counts, whatever file it names. */
TILECHART_PLATFORM_API void tcplat_short_read_at(unsigned nth);

/* Lock count of a block, or -1 for an unknown one. */
TILECHART_PLATFORM_API int tcplat_lock_count(HGLOBAL block);

/* Size of a live block, or 0 for an unknown one. */
TILECHART_PLATFORM_API size_t tcplat_block_size(HGLOBAL block);

/* Graphics objects deleted since the last reset, and the last one. */
TILECHART_PLATFORM_API size_t tcplat_deleted_objects(void);
TILECHART_PLATFORM_API HGDIOBJ tcplat_last_deleted_object(void);

#ifdef __cplusplus
}
#endif

#endif /* !_WIN32 */

#endif /* TILECHART_PLATFORM_INSTRUMENT_H */
