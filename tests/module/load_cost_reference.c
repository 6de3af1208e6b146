/* A plain C DLL built as the module is (static runtime, same compiler): the
 * cost of loading any DLL, which load_cost.c measures the module against. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}

__declspec(dllexport) int LoadCostReference(void) { return 1; }
