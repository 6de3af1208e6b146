/*
 * What loading the plug-in costs before SDK_Init, under Windows or Wine:
 * the C runtime heap, all of the process's heaps and the TLS indices that
 * LoadLibrary alone takes, next to a plain C DLL built the same way
 * (load_cost_reference.c). The module may take no more than the reference:
 * its load records the instance handle and does no other work. GDI32,
 * which the module imports and the reference does not, is loaded first so
 * that only the two DLLs themselves are measured. Prints the figures;
 * exits 0 when the module takes no more.
 */
#include <malloc.h>
#include <stdio.h>
#include <windows.h>

/* The process heaps may grow by this much more for the module than for the
 * reference: the loader's own records of a larger image with a longer name
 * (measured under Wine 8: 24 bytes). */
#define LOADER_SLACK_BYTES 256

typedef struct Cost {
  long crtHeap;
  long allHeaps;
  long tlsIndices;
} Cost;

static long CrtHeapUsed(void) {
  _HEAPINFO info;
  long used = 0;
  info._pentry = NULL;
  while (_heapwalk(&info) == _HEAPOK) {
    if (info._useflag == _USEDENTRY) used += (long)info._size;
  }
  return used;
}

static long AllHeapsUsed(void) {
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  long used = 0;
  for (DWORD h = 0; h < count && h < 256; ++h) {
    PROCESS_HEAP_ENTRY entry;
    entry.lpData = NULL;
    HeapLock(heaps[h]);
    while (HeapWalk(heaps[h], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) used += (long)entry.cbData;
    }
    HeapUnlock(heaps[h]);
  }
  return used;
}

/* The lowest free TLS index: it moves up by one for each index taken. */
static long NextTlsIndex(void) {
  const DWORD index = TlsAlloc();
  TlsFree(index);
  return (long)index;
}

static int Measure(const char *name, Cost *cost) {
  const long crt = CrtHeapUsed(), all = AllHeapsUsed(), tls = NextTlsIndex();
  if (LoadLibraryA(name) == NULL) {
    fprintf(stderr, "cannot load %s (error %lu)\n", name, GetLastError());
    return 0;
  }
  cost->crtHeap = CrtHeapUsed() - crt;
  cost->allHeaps = AllHeapsUsed() - all;
  cost->tlsIndices = NextTlsIndex() - tls;
  printf("%-28s C runtime heap +%ld bytes, all heaps +%ld bytes, TLS indices +%ld\n", name,
         cost->crtHeap, cost->allHeaps, cost->tlsIndices);
  return 1;
}

int main(void) {
  Cost reference, module;
  if (LoadLibraryA("gdi32.dll") == NULL) return 2;
  if (!Measure("load_cost_reference.dll", &reference) || !Measure("tilechart.dll", &module)) {
    return 2;
  }
  if (module.crtHeap > reference.crtHeap || module.tlsIndices > reference.tlsIndices ||
      module.allHeaps > reference.allHeaps + LOADER_SLACK_BYTES) {
    fprintf(stderr, "loading the module costs more than loading a plain C DLL\n");
    return 1;
  }
  return 0;
}
