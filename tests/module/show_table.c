/*
 * show_table - a minimal C host: loads the tilechart module through its two
 * exports, as a map viewer would, and prints the operation table it hands
 * out. It shows the handshake being checked, the table's nine slots, one
 * call through the table, and the table taken back. ctest runs it in both
 * builds (a C host can drive the module).
 *
 *   show_table [path/to/module]
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* dlopen */
#endif

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "tilechart/result_text.h"
#include "tilechart/tilechart.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef TC_DEFAULT_MODULE
#if defined(_WIN32)
#define TC_DEFAULT_MODULE "tilechart.dll"
#else
#define TC_DEFAULT_MODULE "tilechart.so"
#endif
#endif

/* The address a function pointer holds, for printing. */
static uintptr_t function_address(const void *function_pointer, size_t size) {
  uintptr_t address = 0;
  memcpy(&address, function_pointer, size < sizeof address ? size : sizeof address);
  return address;
}

#define ADDRESS_OF(fn) function_address(&(fn), sizeof(fn))

/* Looks up an export by name into *out (a function pointer variable). */
#if defined(_WIN32)
typedef HMODULE module_t;
static module_t load_module(const char *path) { return LoadLibraryA(path); }
static int find_export(module_t module, const char *name, void *out, size_t size) {
  FARPROC symbol = GetProcAddress(module, name);
  memcpy(out, &symbol, size);
  return symbol != NULL;
}
#else
typedef void *module_t;
static module_t load_module(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static int find_export(module_t module, const char *name, void *out, size_t size) {
  void *symbol = dlsym(module, name);
  memcpy(out, &symbol, size);
  return symbol != NULL;
}
#endif

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : TC_DEFAULT_MODULE;
  module_t module = load_module(path);
  SDK_InitFn init = NULL;
  SDK_ExitFn exit_fn = NULL;
  OperationTable *table = NULL;
  ResultCode result;
  int32_t tile_number = -1;

  if (module == NULL) {
    fprintf(stderr, "show_table: cannot load %s\n", path);
    return 1;
  }
  if (!find_export(module, SDK_INIT_NAME, &init, sizeof init) ||
      !find_export(module, SDK_EXIT_NAME, &exit_fn, sizeof exit_fn)) {
    fprintf(stderr, "show_table: %s does not export %s and %s\n", path, SDK_INIT_NAME,
            SDK_EXIT_NAME);
    return 1;
  }
  printf("module %s\n", path);
  printf("  %s at 0x%" PRIxPTR ", %s at 0x%" PRIxPTR "\n\n", SDK_INIT_NAME, ADDRESS_OF(init),
         SDK_EXIT_NAME, ADDRESS_OF(exit_fn));

  result = init(0u, &table);
  printf("SDK_Init(0x00000000)  -> %d %s (a wrong handshake word)\n", (int)result,
         tilechart_result_name(result));

  result = init(SDK_HANDSHAKE, &table);
  printf("SDK_Init(0x%08" PRIX32 ")  -> %d %s\n", (uint32_t)SDK_HANDSHAKE, (int)result,
         tilechart_result_name(result));
  if (result != SDK_OK || table == NULL) return 1;

  printf("\noperation table at %p (%u bytes)\n", (void *)table, (unsigned)sizeof *table);
  printf("  slot 0  handshakeBlock  %p -> word 0x%08" PRIX32 "\n",
         (const void *)table->handshakeBlock, *table->handshakeBlock);
  printf("  slot 1  (reserved)      %p\n", table->reserved);
  printf("  slot 2  OpenChart       0x%" PRIxPTR "\n", ADDRESS_OF(table->OpenChart));
  printf("  slot 3  CloseChart      0x%" PRIxPTR "\n", ADDRESS_OF(table->CloseChart));
  printf("  slot 4  ReadTile        0x%" PRIxPTR "\n", ADDRESS_OF(table->ReadTile));
  printf("  slot 5  DecodeTile      0x%" PRIxPTR "\n", ADDRESS_OF(table->DecodeTile));
  printf("  slot 6  GetTileLength   0x%" PRIxPTR "\n", ADDRESS_OF(table->GetTileLength));
  printf("  slot 7  GetChartInfo    0x%" PRIxPTR "\n", ADDRESS_OF(table->GetChartInfo));
  printf("  slot 8  GetTileNumber   0x%" PRIxPTR "\n\n", ADDRESS_OF(table->GetTileNumber));

  result = table->GetTileNumber(NULL, 0, 0, &tile_number);
  printf("GetTileNumber(null handle, 0, 0) -> %d %s\n", (int)result, tilechart_result_name(result));

  result = exit_fn(NULL);
  printf("SDK_Exit(null)  -> %d %s\n", (int)result, tilechart_result_name(result));
  result = exit_fn(table);
  printf("SDK_Exit(table) -> %d %s\n", (int)result, tilechart_result_name(result));
  return result == SDK_OK ? 0 : 1;
}
