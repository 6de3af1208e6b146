/*
 * Proves that the public headers are plain C99: a C host compiles them with
 * -std=c99 -pedantic and every warning an error, and sees the same record
 * sizes as the module. The checks happen at compile time; the program only
 * has to link and run.
 */
#include <stddef.h> /* offsetof */
#include <stdint.h> /* UINTPTR_MAX */

#include "tilechart/platform.h"
#include "tilechart/result_text.h"
#include "tilechart/tilechart.h"

/* An array of negative size stops the compile when a condition is false. */
#define TC_C_CHECK(name, condition) typedef char tc_check_##name[(condition) ? 1 : -1]

TC_C_CHECK(palette_entry, sizeof(PaletteEntry) == 4);
TC_C_CHECK(corner_record, sizeof(CornerRecord) == 40);
TC_C_CHECK(chart_header, sizeof(ChartHeader) == SDK_HEADER_SIZE);
TC_C_CHECK(header_alt_palette, offsetof(ChartHeader, altPalette) == 0x654);
TC_C_CHECK(tile_index_entry, sizeof(TileIndexEntry) == 8);
TC_C_CHECK(tile_entry, sizeof(TileEntry) == 20);
TC_C_CHECK(corner_point, sizeof(CornerPoint) == 24);
TC_C_CHECK(chart_info, sizeof(ChartInfo) == 2488);
TC_C_CHECK(info_alt_palette, offsetof(ChartInfo, altPalette) == 0x5B8);
TC_C_CHECK(ofstruct, sizeof(OFSTRUCT) == 136);
TC_C_CHECK(bitmap_info, sizeof(ChartBitmapInfo) == SDK_PIXEL_OFFSET);

#if UINTPTR_MAX == 0xFFFFFFFFu
TC_C_CHECK(chart_handle, sizeof(ChartHandle) == 4152);
TC_C_CHECK(handle_handshake_copy, offsetof(ChartHandle, handshakeCopy) == 0xDE8);
TC_C_CHECK(operation_table, sizeof(OperationTable) == 36);
TC_C_CHECK(slot_get_tile_number, offsetof(OperationTable, GetTileNumber) == 32);
#else
TC_C_CHECK(operation_table, sizeof(OperationTable) == 9 * sizeof(void *));
#endif

int main(void) {
  /* The function-pointer types must be usable from C as they are. */
  SDK_InitFn init = 0;
  SDK_ExitFn exit_fn = 0;
  return (init == 0 && exit_fn == 0) ? 0 : 1;
}
