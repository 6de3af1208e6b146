/*
 * example_host.c - the smallest complete host of the tilechart module.
 *
 * Usage: example_host MODULE CHART
 *
 * Loads the module, initialises it, opens the chart, prints its grid,
 * decodes tile (0, 0) (the top-left tile), frees the bitmap block, closes
 * the chart and shuts the module down. Exits 0 when every step worked, 1
 * otherwise, naming the step and the result code.
 */
#include <stdio.h>
#include <string.h>

#include "tilechart/platform.h" /* GlobalLock, GlobalUnlock, GlobalFree */
#include "tilechart/result_text.h"
#include "tilechart/tilechart.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

static int failed(const char *step, ResultCode code) {
  fprintf(stderr, "example_host: %s failed with result %d %s: %s\n", step, (int)code,
          tilechart_result_name(code), tilechart_result_sentence(code));
  return 1;
}

/* Decodes the tile at column 0, row 0 and prints its first pixel. */
static int show_first_tile(const OperationTable *table, ChartHandle *chart) {
  static unsigned char buffer[SDK_MAX_TILE_BLOCK];
  int32_t number = 0;
  uint32_t length = 0;
  HGLOBAL block = NULL;
  ResultCode result = table->GetTileNumber(chart, 0, 0, &number);
  if (result != SDK_OK) return failed("GetTileNumber", result);
  table->GetTileLength(chart, number, &length);
  /* No tile longer than a bitmap block can be decoded. */
  if (length > sizeof buffer) return failed("GetTileLength", SDK_ERR_DATA);
  result = table->ReadTile(chart, number, buffer);
  if (result != SDK_OK) return failed("ReadTile", result);
  result = table->DecodeTile(chart, number, buffer, &block);
  if (result == SDK_OK) {
    const unsigned char *bytes = (const unsigned char *)GlobalLock(block);
    BITMAPINFOHEADER header;
    if (bytes == NULL) {
      result = SDK_ERR_MEMORY;
    } else {
      memcpy(&header, bytes, sizeof header);
      /* Rows are stored bottom row first: the top-left pixel starts the
       * last row. */
      printf("tile %d: %ld x %ld pixels, top-left pixel %u\n", (int)number, (long)header.biWidth,
             (long)header.biHeight,
             (unsigned)
                 bytes[SDK_PIXEL_OFFSET + (size_t)(header.biHeight - 1) * (size_t)header.biWidth]);
      GlobalUnlock(block);
    }
  }
  /* The block is the host's once delivered, even when the decode failed. */
  if (block != NULL) GlobalFree(block);
  return result == SDK_OK ? 0 : failed("DecodeTile", result);
}

int main(int argc, char **argv) {
  SDK_InitFn init;
  SDK_ExitFn exit_module;
  OperationTable *table = NULL;
  ChartHandle *chart = NULL;
  ChartInfo info;
  ResultCode result;
  int status;

  if (argc != 3) {
    fprintf(stderr, "usage: example_host MODULE CHART\n");
    return 2;
  }

#if defined(_WIN32)
  HMODULE library = LoadLibraryA(argv[1]);
  if (library == NULL) return failed("LoadLibrary", SDK_ERR_OPEN);
  /* Through the generic function type, which converts to any other. */
  init = (SDK_InitFn)(void (*)(void))GetProcAddress(library, SDK_INIT_NAME);
  exit_module = (SDK_ExitFn)(void (*)(void))GetProcAddress(library, SDK_EXIT_NAME);
#else
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "example_host: %s\n", dlerror());
    return 1;
  }
  {
    /* POSIX makes the address dlsym returns usable as a function pointer
     * of the same size; copy its bytes rather than cast between the two. */
    void *found = dlsym(library, SDK_INIT_NAME);
    memcpy(&init, &found, sizeof init);
    found = dlsym(library, SDK_EXIT_NAME);
    memcpy(&exit_module, &found, sizeof exit_module);
  }
#endif
  if (init == NULL || exit_module == NULL) return failed("finding the exports", SDK_ERR_OPEN);

  result = init(SDK_HANDSHAKE, &table);
  if (result != SDK_OK) return failed("SDK_Init", result);

  result = table->OpenChart(table, &chart, argv[2]);
  if (result != SDK_OK) {
    status = failed("OpenChart", result);
  } else {
    table->GetChartInfo(chart, &info);
    printf("grid: %u x %u tiles of %u x %u pixels, image %u x %u\n", (unsigned)info.tilesAcross,
           (unsigned)info.tilesDown, (unsigned)info.tileWidth, (unsigned)info.tileHeight,
           (unsigned)info.imageWidth, (unsigned)info.imageHeight);
    status = show_first_tile(table, chart);
  }
  /* A handle published by a failed open is closed like any other. */
  if (chart != NULL) table->CloseChart(chart);

  result = exit_module(table);
  if (result != SDK_OK && status == 0) status = failed("SDK_Exit", result);
#if defined(_WIN32)
  FreeLibrary(library);
#else
  dlclose(library);
#endif
  return status;
}
