// Load-time behaviour of the plug-in: on Windows the loader's call records
// the instance handle and nothing else; the module allocates and opens
// nothing before SDK_Init. Elsewhere loading runs no code of the module's.

#if defined(_WIN32)
#include <windows.h>

#include "base/module_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) tilechart::RecordInstance(instance);
  return TRUE;
}
#endif
