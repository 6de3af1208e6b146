/*
 * tilechart.h - the interface between the tilechart module and its hosts.
 *
 * A host loads the module, calls SDK_Init with SDK_HANDSHAKE and receives an
 * OperationTable; every chart operation is reached through that table. The
 * records below cross the module boundary and have fixed byte layouts: in a
 * 32-bit process every position is exactly the one documented beside the
 * field. Records without pointers (ChartHeader, CornerRecord, TileIndexEntry,
 * CornerPoint, ChartInfo) have that layout in every build; records with
 * pointers (ChartHandle, OperationTable) widen naturally where pointers are
 * wider, from these same declarations, so a host compiled against this header
 * always sees the module's layout.
 *
 * Plain C99; a C++ host includes it as it is.
 */
#ifndef TILECHART_TILECHART_H
#define TILECHART_TILECHART_H

#include <stdint.h>

#include "tilechart/win_shapes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of both exports and of every operation: callee-cleans
 * (stdcall) on 32-bit Windows, the platform's own elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define SDK_CALL __stdcall
#else
#define SDK_CALL
#endif

/* ResultCode: the signed 32-bit result of every export and operation. */
typedef int32_t ResultCode;

#define SDK_OK 0
/* A read returned fewer bytes than asked. */
#define SDK_ERR_READ 1
/* Tile checksum mismatch, decompression failure, a tile block too long to
 * decode, a null handle in GetTileNumber, a null handle or record in
 * GetChartInfo. */
#define SDK_ERR_DATA 2
/* A memory block cannot be allocated or locked. */
#define SDK_ERR_MEMORY 3
/* The chart file cannot be opened (also: a null path, or one longer than the
 * handle's path field). */
#define SDK_ERR_OPEN 5
/* Wrong file kind, unsupported version, or a tile grid too large to index. */
#define SDK_ERR_FORMAT 6
/* SDK_Exit was given something that is not this module's table. */
#define SDK_ERR_TABLE 7
/* The host's handshake word is not SDK_HANDSHAKE. */
#define SDK_ERR_HANDSHAKE 8
/* A tile column, row or number outside the grid. */
#define SDK_ERR_RANGE 9

/*
 * SDK_HANDSHAKE: the word a host passes to SDK_Init, and the key of the
 * transit scramble that ReadTile applies and DecodeTile removes. The value
 * carries no meaning; it was picked with four distinct nonzero bytes so that
 * the scramble changes every byte of every word it touches.
 */
#define SDK_HANDSHAKE 0x7C1E5A3Du

/* Path field of the ChartHandle, terminating zero included. */
#define SDK_PATH_FIELD_SIZE 388
/* Size of the two text fields of the header and of ChartInfo. */
#define SDK_TEXT_FIELD_SIZE 128
/* Size of every bitmap block DecodeTile delivers. */
#define SDK_BITMAP_BLOCK_SIZE 65536
/* The longest tile block DecodeTile decodes: the size of the module's
 * scratch block, into which a block is copied whole. ReadTile reads longer
 * ones; DecodeTile refuses them (SDK_ERR_DATA). A buffer of this size holds
 * every tile that can be decoded. */
#define SDK_MAX_TILE_BLOCK 65536
/* Room for decompressed pixels inside a bitmap block. */
#define SDK_PIXEL_ROOM 64471
/* Offset of the pixels inside a bitmap block. */
#define SDK_PIXEL_OFFSET 1064

/* A palette entry, the layout of RGBQUAD: blue, green, red, fourth byte.
 * In altPalette the fourth byte is a gray level. */
typedef struct PaletteEntry {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t fourth;
} PaletteEntry;

/*
 * CornerRecord (40 bytes): one corner as stored in a chart file. x is the
 * longitude plus 180, y is 90 minus the latitude, each in degrees, minutes,
 * whole seconds and a fraction of a second in units of 1/(2^32 - 1) second.
 */
typedef struct CornerRecord {
  uint32_t xDegrees;    /* 0 */
  uint32_t xMinutes;    /* 4 */
  uint32_t xSeconds;    /* 8 */
  uint32_t xFraction;   /* 12 */
  uint32_t yDegrees;    /* 16 */
  uint32_t yMinutes;    /* 20 */
  uint32_t ySeconds;    /* 24 */
  uint32_t yFraction;   /* 28 */
  uint32_t pixelRow;    /* 32: from the top row */
  uint32_t pixelColumn; /* 36: from the left column */
} CornerRecord;

/* Corner order everywhere: top-left, bottom-left, top-right, bottom-right. */
#define SDK_CORNER_TOP_LEFT 0
#define SDK_CORNER_BOTTOM_LEFT 1
#define SDK_CORNER_TOP_RIGHT 2
#define SDK_CORNER_BOTTOM_RIGHT 3

/* The offset comments of the records below are kept in columns. */
/* clang-format off */
/* ChartHeader (2668 bytes at offset 0 of a chart file). */
typedef struct ChartHeader {
  uint32_t headerWord0;                        /* 0x000 */
  uint32_t fileKind;                           /* 0x004: must be 3 */
  uint32_t formatVersion;                      /* 0x008: 1 to 11 */
  uint32_t layoutFlags;                        /* 0x00C: bit 0 margins */
  uint32_t headerWord4;                        /* 0x010 */
  char primaryText[SDK_TEXT_FIELD_SIZE];       /* 0x014 */
  char secondaryText[SDK_TEXT_FIELD_SIZE];     /* 0x094 */
  uint32_t mapClass;                           /* 0x114 */
  CornerRecord corners[4];                     /* 0x118 */
  uint32_t packedPair;                         /* 0x1B8 */
  uint32_t imageWidth;                         /* 0x1BC */
  uint32_t imageHeight;                        /* 0x1C0 */
  uint32_t tileWidth;                          /* 0x1C4 */
  uint32_t tileHeight;                         /* 0x1C8 */
  uint32_t tilesAcross;                        /* 0x1CC */
  uint32_t tilesDown;                          /* 0x1D0 */
  uint32_t auxValue1;                          /* 0x1D4 */
  uint32_t auxValue2;                          /* 0x1D8 */
  uint32_t trailerGroup1[2];                   /* 0x1DC */
  uint32_t trailerSkip1;                       /* 0x1E4 */
  uint32_t trailerGroup2[2];                   /* 0x1E8 */
  uint32_t trailerSkip2;                       /* 0x1F0 */
  uint32_t insetLeft;                          /* 0x1F4 */
  uint32_t insetTop;                           /* 0x1F8 */
  uint32_t insetRight;                         /* 0x1FC */
  uint32_t insetBottom;                        /* 0x200 */
  uint32_t infoWord1;                          /* 0x204 */
  uint32_t infoWord2;                          /* 0x208 */
  uint32_t headerWord20C;                      /* 0x20C */
  uint32_t infoWord3;                          /* 0x210 */
  uint32_t headerWords214[5];                  /* 0x214 */
  uint32_t specialIndex;                       /* 0x228 */
  uint32_t headerWords22C[10];                 /* 0x22C */
  PaletteEntry tilePalette[256];               /* 0x254 */
  PaletteEntry altPalette[256];                /* 0x654 */
  uint32_t leadGroup1[2];                      /* 0xA54 */
  uint32_t leadSkip1;                          /* 0xA5C */
  uint32_t leadGroup2[2];                      /* 0xA60 */
  uint32_t leadSkip2;                          /* 0xA68 */
} ChartHeader;

#define SDK_FILE_KIND 3u
#define SDK_MIN_VERSION 1u
#define SDK_MAX_VERSION 11u
#define SDK_HEADER_SIZE 2668

/* TileIndexEntry (8 bytes): one per tile in the file's tile index. */
typedef struct TileIndexEntry {
  uint32_t blockLength; /* 0 */
  uint32_t blockOffset; /* 4: from the start of the file */
} TileIndexEntry;

/* TileEntry (20 bytes): one per tile in the handle's tile table. */
typedef struct TileEntry {
  uint32_t unused0;     /* 0 */
  uint32_t blockLength; /* 4 */
  uint32_t blockOffset; /* 8 */
  uint32_t unused12;    /* 12 */
  uint32_t unused16;    /* 16 */
} TileEntry;

/* CornerPoint (24 bytes): a corner in degrees, column before row. */
typedef struct CornerPoint {
  double x;             /* 0: longitude + 180 */
  double y;             /* 8: 90 - latitude */
  uint32_t pixelColumn; /* 16 */
  uint32_t pixelRow;    /* 20 */
} CornerPoint;

/* The bitmap header and colour table a handle carries (1064 bytes). */
typedef struct ChartBitmapInfo {
  BITMAPINFOHEADER bmiHeader;
  PaletteEntry bmiColors[256];
} ChartBitmapInfo;

/*
 * ChartHandle (4152 bytes in a 32-bit process): the whole state of one open
 * chart. The host reads it and may store graphicsObject; everything else is
 * the module's. Positions are those of a 32-bit process.
 */
typedef struct ChartHandle {
  uint8_t unused000[12];             /* 0x000 */
  uint32_t extentWidth;              /* 0x00C */
  uint32_t extentHeight;             /* 0x010 */
  uint32_t spanWidth;                /* 0x014 */
  uint32_t spanHeight;               /* 0x018 */
  uint32_t spanX;                    /* 0x01C */
  uint32_t spanY;                    /* 0x020 */
  ChartHeader header;                /* 0x024 */
  HGLOBAL tileTableBlock;            /* 0xA90 */
  TileEntry *tileTable;              /* 0xA94 */
  uint8_t unusedA98[12];             /* 0xA98 */
  int32_t fileHandle;                /* 0xAA4: -1 when no file is open */
  OFSTRUCT openFileRecord;           /* 0xAA8 */
  uint8_t unusedB30[28];             /* 0xB30 */
  HGDIOBJ graphicsObject;            /* 0xB4C: the host's; deleted at close */
  CornerPoint cornerPoints[4];       /* 0xB50 */
  uint8_t unusedBB0[12];             /* 0xBB0 */
  int32_t verticalPadding;           /* 0xBBC */
  char path[SDK_PATH_FIELD_SIZE];    /* 0xBC0 */
  uint32_t insets[4];                /* 0xD44: left, top, right, bottom */
  uint32_t unusedD54;                /* 0xD54 */
  uint32_t cellCode;                 /* 0xD58 */
  uint8_t unusedD5C[52];             /* 0xD5C */
  uint32_t *tileChecksums;           /* 0xD90: null below version 4 */
  uint32_t hostScratchWords[4];      /* 0xD94 */
  ChartBitmapInfo *bitmapInfo;       /* 0xDA4 */
  uint8_t unusedDA8[64];             /* 0xDA8 */
  uint32_t handshakeCopy;            /* 0xDE8 */
  uint8_t unusedDEC[588];            /* 0xDEC */
} ChartHandle;

#define SDK_INSET_LEFT 0
#define SDK_INSET_TOP 1
#define SDK_INSET_RIGHT 2
#define SDK_INSET_BOTTOM 3

/* ChartInfo (2488 bytes): the description of an open chart. */
typedef struct ChartCornerPixel {
  uint32_t pixelColumn;
  uint32_t pixelRow;
} ChartCornerPixel;

typedef struct ChartCornerDegrees {
  double latitude;  /* positive north */
  double longitude; /* positive east */
} ChartCornerDegrees;

typedef struct ChartInfo {
  ChartCornerPixel cornerPixels[4];             /* 0x000 */
  ChartCornerDegrees cornerDegrees[4];          /* 0x020 */
  uint32_t insets[4];                           /* 0x060 */
  uint32_t fileKind;                            /* 0x070 */
  uint32_t formatVersion;                       /* 0x074 */
  uint32_t scaleDenominator;                    /* 0x078 */
  uint32_t auxClassBits;                        /* 0x07C */
  char primaryText[SDK_TEXT_FIELD_SIZE];        /* 0x080 */
  char secondaryText[SDK_TEXT_FIELD_SIZE];      /* 0x100 */
  uint32_t packedLow;                           /* 0x180 */
  uint32_t packedHigh;                          /* 0x184 */
  uint32_t imageWidth;                          /* 0x188 */
  uint32_t imageHeight;                         /* 0x18C */
  uint32_t tileWidth;                           /* 0x190 */
  uint32_t tileHeight;                          /* 0x194 */
  uint32_t tilesAcross;                         /* 0x198 */
  uint32_t tilesDown;                           /* 0x19C */
  uint32_t auxValue1;                           /* 0x1A0 */
  uint32_t auxValue2;                           /* 0x1A4 */
  uint32_t infoWord1;                           /* 0x1A8 */
  uint32_t infoWord2;                           /* 0x1AC */
  uint32_t infoWord3Low;                        /* 0x1B0 */
  uint32_t infoWord3Top;                        /* 0x1B4 */
  PaletteEntry tilePalette[256];                /* 0x1B8 */
  PaletteEntry altPalette[256];                 /* 0x5B8 */
} ChartInfo;

/* clang-format on */

/*
 * The operations reached through the table.
 *
 * Each block below is the contract of one operation: every result it
 * returns and when, what it writes and what it leaves untouched on each, and
 * who owns what afterwards. "Untouched" means not written at all. Calls must
 * not overlap: make them one at a time, from one thread. A handle is one
 * that OpenChart published and CloseChart has not yet released; a null one
 * is refused as each block says, a stale one is not detected.
 */
struct OperationTable;

/*
 * OpenChart(table, out, path): opens the chart file at `path` into a new
 * handle. `table` is the table SDK_Init delivered (the handshake word is
 * read through its slot 0).
 *
 *   SDK_ERR_OPEN    `table`, its handshake block or `out` is null: nothing
 *                   allocated, *out untouched.
 *   SDK_ERR_MEMORY  the handle record cannot be had: *out untouched.
 *
 * Otherwise *out receives the new handle before the file is read, and the
 * handle is the module's whatever follows: pass it to CloseChart, also when
 * the open failed.
 *
 *   SDK_ERR_OPEN    `path` is null or does not fit the handle's path field
 *                   (SDK_PATH_FIELD_SIZE with its zero), or the file cannot
 *                   be opened (openFileRecord.nErrCode says why).
 *   SDK_ERR_READ    the header, the tile index or the checksum table is
 *                   shorter than the header says (a cut file, or a lead span
 *                   that runs past the end).
 *   SDK_ERR_FORMAT  the file kind is not SDK_FILE_KIND, the version lies
 *                   outside SDK_MIN_VERSION..SDK_MAX_VERSION, or the grid is
 *                   empty or too large to index.
 *   SDK_ERR_MEMORY  the bitmap information, the index, the tile table or
 *                   the checksums cannot be allocated or locked.
 *   SDK_OK          the handle holds the header copy, tile table,
 *                   checksums (version 4 on), palettes and derived values.
 *
 * On a failure the handle holds what the open got so far; its derived
 * values (insets, corner points, cell code, extent words) stay 0. The host
 * may read the handle and store graphicsObject; everything else in it is
 * the module's.
 */
typedef ResultCode(SDK_CALL *SDK_OpenChartFn)(const struct OperationTable *table, ChartHandle **out,
                                              const char *path);

/*
 * CloseChart(handle): releases everything the handle holds, whether its open
 * succeeded or not: closes the file, frees the tile table, checksums and
 * bitmap information, deletes a graphicsObject the host stored, and frees
 * the record. The handle is gone afterwards. Bitmap blocks from DecodeTile
 * stay the host's.
 *
 *   SDK_OK          always; a null handle is ignored.
 */
typedef ResultCode(SDK_CALL *SDK_CloseChartFn)(ChartHandle *handle);

/*
 * ReadTile(handle, tileNumber, buffer): reads tile `tileNumber`'s block into
 * the host's buffer, which must hold at least GetTileLength's length. At
 * most that many bytes are written, from the buffer's start; the handle is
 * not changed.
 *
 *   SDK_ERR_RANGE   a null handle, one without a tile table, or a tile
 *                   number outside 0..tile count - 1: buffer untouched.
 *   SDK_ERR_READ    the block lies where no 32-bit read reaches (length or
 *                   offset above 0x7FFFFFFF): buffer untouched; or the file
 *                   ends inside it: the buffer holds the raw bytes read.
 *   SDK_ERR_DATA    the block does not match its stored checksum (version 4
 *                   on): the buffer is in transit form, as on SDK_OK, and
 *                   may still decode.
 *   SDK_OK          the buffer holds the block in transit form: scrambled,
 *                   never a plain zlib stream; only DecodeTile reads it.
 *
 * The buffer is the host's throughout.
 */
typedef ResultCode(SDK_CALL *SDK_ReadTileFn)(ChartHandle *handle, int32_t tileNumber, void *buffer);

/*
 * DecodeTile(handle, tileNumber, buffer, bitmapBlock): decodes a buffer that
 * ReadTile filled for the same tile (SDK_OK or SDK_ERR_DATA) into a new
 * bitmap block. Needs the module initialised.
 *
 *   SDK_ERR_RANGE   a null handle, one without a tile table, or a tile
 *                   number outside the grid: buffer and *bitmapBlock
 *                   untouched.
 *
 * Otherwise the buffer is consumed first, in place (its transit scramble
 * removed), whatever follows: to decode the tile again, read it again.
 *
 *   SDK_ERR_DATA    the block is longer than SDK_MAX_TILE_BLOCK:
 *                   *bitmapBlock = NULL.
 *   SDK_ERR_MEMORY  the module is not initialised, or the bitmap block
 *                   cannot be allocated: *bitmapBlock = NULL.
 *
 * Otherwise *bitmapBlock receives a movable block of SDK_BITMAP_BLOCK_SIZE
 * bytes, handed over unlocked, and it is the host's from that moment,
 * whatever the result: free it with GlobalFree.
 *
 *   SDK_ERR_MEMORY  a lock failed (nothing written), or the inflater's
 *                   working memory could not be had.
 *   SDK_ERR_DATA    the stream is empty, damaged, cut, fails its check
 *                   value, asks for a preset dictionary or needs more than
 *                   SDK_PIXEL_ROOM bytes: the head is written, the pixel
 *                   area partly written or untouched.
 *   SDK_OK          the block holds a BITMAPINFOHEADER (tile width and
 *                   height, 8 bits, biSizeImage width x height), the tile
 *                   palette as its colour table, and from SDK_PIXEL_OFFSET
 *                   the pixels, bottom row first, rows not padded. Bytes the
 *                   stream did not produce, and the block's last byte, hold
 *                   whatever the allocation left.
 *
 * The handle is not changed; the module keeps no reference to the block.
 */
typedef ResultCode(SDK_CALL *SDK_DecodeTileFn)(ChartHandle *handle, int32_t tileNumber,
                                               void *buffer, HGLOBAL *bitmapBlock);

/*
 * GetTileLength(handle, tileNumber, length): the length in bytes of tile
 * `tileNumber`'s block, the size of buffer ReadTile needs.
 *
 *   SDK_ERR_RANGE   a null handle, one without a tile table, or a tile
 *                   number outside the grid: *length untouched.
 *   SDK_OK          *length = the stored block length. It may exceed
 *                   SDK_MAX_TILE_BLOCK: such a tile reads, but does not
 *                   decode.
 */
typedef ResultCode(SDK_CALL *SDK_GetTileLengthFn)(ChartHandle *handle, int32_t tileNumber,
                                                  uint32_t *length);

/*
 * GetChartInfo(handle, info): fills the host's ChartInfo from the handle as
 * its open left it (call it after a successful open).
 *
 *   SDK_ERR_DATA    a null handle or a null record: nothing read or
 *                   written.
 *   SDK_OK          every field written; the text fields up to and with
 *                   their terminating zero, the bytes after it untouched.
 *
 * The record is the host's.
 */
typedef ResultCode(SDK_CALL *SDK_GetChartInfoFn)(ChartHandle *handle, ChartInfo *info);

/*
 * GetTileNumber(handle, column, row, tileNumber): the tile number of a grid
 * position, column from the left and row from the top (the tile index holds
 * the bottom row first).
 *
 *   SDK_ERR_DATA    a null handle (tested before the position).
 *   SDK_ERR_RANGE   the row or the column lies outside the grid, negative
 *                   included.
 *   SDK_OK          *tileNumber = (tilesDown - 1 - row) * tilesAcross +
 *                   column.
 *
 * *tileNumber is written only on SDK_OK.
 */
typedef ResultCode(SDK_CALL *SDK_GetTileNumberFn)(ChartHandle *handle, int32_t column, int32_t row,
                                                  int32_t *tileNumber);

/* OperationTable (nine slots, 36 bytes in a 32-bit process). */
typedef struct OperationTable {
  const uint32_t *handshakeBlock;    /* slot 0 */
  void *reserved;                    /* slot 1: always 0 */
  SDK_OpenChartFn OpenChart;         /* slot 2 */
  SDK_CloseChartFn CloseChart;       /* slot 3 */
  SDK_ReadTileFn ReadTile;           /* slot 4 */
  SDK_DecodeTileFn DecodeTile;       /* slot 5 */
  SDK_GetTileLengthFn GetTileLength; /* slot 6 */
  SDK_GetChartInfoFn GetChartInfo;   /* slot 7 */
  SDK_GetTileNumberFn GetTileNumber; /* slot 8 */
} OperationTable;

/*
 * Loading. Before SDK_Init the module's own code does nothing but record
 * its instance handle (on Windows, at DLL_PROCESS_ATTACH; elsewhere loading
 * runs none of its code). The DLL links no part of the C++ runtime that
 * works at load: the module is built without exceptions, so there is no
 * exception emergency pool (about 19 KB from the C runtime heap) and no
 * threads library with its TLS callback and index, and LoadLibrary takes
 * no TLS index for it. What remains is what every DLL built by mingw-w64 costs, a plain C
 * one included: its start-up code (dllcrt2) allocates a 128-byte table of
 * exit handlers from the C runtime heap (32 pointers) at
 * DLL_PROCESS_ATTACH and frees it at DLL_PROCESS_DETACH, and runs the
 * runtime's pseudo-relocation and TLS set-up, which allocate nothing. The
 * test module_load_cost measures this under Wine against a plain C DLL.
 *
 * SDK_Init(handshake, table): starts the module for one host and delivers
 * the operation table. Once at a time: again only after SDK_Exit, or after
 * an SDK_Init that failed.
 *
 *   SDK_ERR_HANDSHAKE  `handshake` is not SDK_HANDSHAKE: nothing allocated,
 *                      *table untouched.
 *   SDK_ERR_MEMORY     the scratch block or the inflater cannot be had:
 *                      *table untouched; or the table or the handshake block
 *                      cannot be had: *table = NULL. Either way nothing is
 *                      left allocated.
 *   SDK_OK             *table = the new table, the module's until SDK_Exit:
 *                      slot 0 points to the handshake word, slot 1 is 0,
 *                      slots 2 to 8 are the operations. It stays at a fixed
 *                      address, needing no lock.
 */
typedef ResultCode(SDK_CALL *SDK_InitFn)(uint32_t handshake, OperationTable **table);

/*
 * SDK_Exit(table): takes back the table SDK_Init delivered and releases
 * what SDK_Init made. It closes no chart: close every one first.
 *
 *   SDK_ERR_TABLE   `table` is null, or slot 2 does not hold this module's
 *                   OpenChart (a copy changed there, a foreign table):
 *                   nothing released, the module stays initialised.
 *   SDK_OK          the table, the handshake block, the scratch block and
 *                   the inflater are gone; no slot may be called any more.
 */
typedef ResultCode(SDK_CALL *SDK_ExitFn)(OperationTable *table);

/* Export names, for GetProcAddress and dlsym; ordinals on Windows. */
#define SDK_INIT_NAME "SDK_Init"
#define SDK_EXIT_NAME "SDK_Exit"
#define SDK_INIT_ORDINAL 1
#define SDK_EXIT_ORDINAL 2

ResultCode SDK_CALL SDK_Init(uint32_t handshake, OperationTable **table);
ResultCode SDK_CALL SDK_Exit(OperationTable *table);

#ifdef __cplusplus
}
#endif

#endif /* TILECHART_TILECHART_H */
