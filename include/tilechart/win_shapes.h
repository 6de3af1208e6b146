/*
 * win_shapes.h - the Windows types and record shapes the module's interface
 * is written in.
 *
 * On Windows these come from <windows.h>. Everywhere else this header gives
 * the same shapes (same sizes, same field order), so that the module, its
 * platform layer and every host share one definition of each record. Only
 * what the interface needs is declared here.
 */
#ifndef TILECHART_WIN_SHAPES_H
#define TILECHART_WIN_SHAPES_H

#if defined(_WIN32)
#include <windows.h>
#else

#include <stddef.h>
#include <stdint.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG; /* 32 bits, as on Windows, not the host's long */
typedef uint32_t UINT;
typedef int BOOL;
typedef char CHAR;
typedef size_t SIZE_T;

/* A block handle: the address itself for a fixed block, an opaque token for
 * a movable one. */
typedef void *HGLOBAL;
/* A graphics object the host created; the module only hands it back to
 * DeleteObject. */
typedef void *HGDIOBJ;
/* A file handle; HFILE_ERROR when a file call fails. */
typedef int HFILE;

#define HFILE_ERROR ((HFILE)-1)

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u

#define OF_READ 0x0000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define OFS_MAXPATHNAME 128

/* The record the file-open call fills: 136 bytes. */
typedef struct _OFSTRUCT {
  BYTE cBytes;
  BYTE fFixedDisk;
  WORD nErrCode;
  WORD Reserved1;
  WORD Reserved2;
  CHAR szPathName[OFS_MAXPATHNAME];
} OFSTRUCT;

/* The header of a device-independent bitmap: 40 bytes. */
typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;

#define BI_RGB 0u

#endif /* !_WIN32 */

#endif /* TILECHART_WIN_SHAPES_H */
