/*
 * platform.h - the platform services the module stands on, for the module
 * and for hosts.
 *
 * On Windows these are KERNEL32's and GDI32's own calls. Elsewhere they come
 * from the tilechart platform library (libtilechart_platform), which keeps
 * the same names and the behaviour the module relies on: fixed blocks never
 * move, movable blocks have a stable address only while locked, GlobalHandle
 * maps a locked address back to its block, and the file calls read, seek and
 * close as the Windows ones do. A host frees the bitmap blocks it receives
 * with GlobalFree from here, as a Windows host does with KERNEL32's.
 *
 * Threads: every call here may be made from any number of threads at once
 * (several module instances in one process stand on this one library). The
 * block calls are whole under one lock of the library; a block freed by one
 * thread may have been made by another. The file calls hold the library's
 * lock only to find the file, then a lock of that file alone, so reads of
 * different files run at the same time; one seek or read on a file is
 * whole, but a seek and the read after it are the caller's to keep together
 * (each file belongs to one chart in one module instance, entered by one
 * thread at a time). Closing a file while another thread reads it is a
 * caller's fault: the read then fails, and never touches another file.
 */
#ifndef TILECHART_PLATFORM_H
#define TILECHART_PLATFORM_H

#include "tilechart/win_shapes.h"

#if !defined(_WIN32)

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TILECHART_PLATFORM_BUILD)
#define TILECHART_PLATFORM_API __attribute__((visibility("default")))
#else
#define TILECHART_PLATFORM_API
#endif

/* GlobalAlloc returns a block of `bytes` bytes, or null when memory is
 * exhausted. GMEM_FIXED blocks never move and their handle is their
 * address; GMEM_MOVEABLE blocks may move while unlocked; GMEM_ZEROINIT
 * zero-fills. A movable block of 0 bytes is a discarded block: it exists,
 * but locking it gives null. */
TILECHART_PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);

/* GlobalLock returns the block's address, stable until the matching
 * GlobalUnlock; null for a null or unknown block or on failure. */
TILECHART_PLATFORM_API void *GlobalLock(HGLOBAL block);

/* GlobalUnlock ends one lock; nonzero while the block stays locked. */
TILECHART_PLATFORM_API BOOL GlobalUnlock(HGLOBAL block);

/* GlobalFree releases the block; null on success, the block on failure. */
TILECHART_PLATFORM_API HGLOBAL GlobalFree(HGLOBAL block);

/* GlobalHandle returns the block a locked (or fixed) address belongs to,
 * null for an address that starts no live block. */
TILECHART_PLATFORM_API HGLOBAL GlobalHandle(const void *address);

/* OpenFile opens an existing file for reading (OF_READ) and fills the
 * 136-byte record; HFILE_ERROR with record->nErrCode set on failure. */
TILECHART_PLATFORM_API HFILE OpenFile(const char *path, OFSTRUCT *record, UINT style);

/* _lread and _hread read up to `count` bytes from the current position and
 * return the count read, or HFILE_ERROR. */
TILECHART_PLATFORM_API UINT _lread(HFILE file, void *buffer, UINT count);
TILECHART_PLATFORM_API LONG _hread(HFILE file, void *buffer, LONG count);

/* _llseek moves the position (FILE_BEGIN, FILE_CURRENT, FILE_END) by a
 * signed 32-bit distance and returns the new position's 32 bits, or
 * HFILE_ERROR. As on Windows, a move before the start of the file or beyond
 * 4 GiB - 1 fails and leaves the position as it was; any position between,
 * past the end of the file or above 2 GiB - 1, is reached (a read there
 * delivers nothing). */
TILECHART_PLATFORM_API LONG _llseek(HFILE file, LONG distance, int origin);

/* _lclose closes the file; 0 on success, HFILE_ERROR otherwise. */
TILECHART_PLATFORM_API HFILE _lclose(HFILE file);

/* DeleteObject deletes a graphics object the host created. Here a graphics
 * object is an opaque host value: deletion is counted, nothing is freed. */
TILECHART_PLATFORM_API BOOL DeleteObject(HGDIOBJ object);

#ifdef __cplusplus
}
#endif

#endif /* !_WIN32 */

#endif /* TILECHART_PLATFORM_H */
