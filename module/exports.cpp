// The module's two exports. Everything else is reached through the table.

#include "base/locked_block.h"
#include "base/module_state.h"
#include "module/operation_table.h"
#include "tile/decompress.h"
#include "tilechart/platform.h"
#include "tilechart/tilechart.h"

namespace tilechart {
namespace {

// A failed initialisation takes its scratch block and its decompressor
// back: the host holds no table, so no SDK_Exit could ever free them.
void DropModuleMemory() {
  StopDecompressor();
  GlobalFree(ScratchBlock());
  SetScratchBlock(nullptr);
}

}  // namespace
}  // namespace tilechart

using namespace tilechart;

// The two entry points are the only symbols the plug-in shows: the .def
// file names them on Windows; elsewhere everything else is hidden.
#if defined(_WIN32)
#define TILECHART_ENTRY_POINT
#else
#define TILECHART_ENTRY_POINT __attribute__((visibility("default")))
#endif

extern "C" TILECHART_ENTRY_POINT ResultCode SDK_CALL SDK_Init(uint32_t handshake,
                                                              OperationTable **tableOut) {
  if (handshake != SDK_HANDSHAKE) return SDK_ERR_HANDSHAKE;

  HGLOBAL scratch = GlobalAlloc(GMEM_MOVEABLE, kScratchBlockSize);
  SetScratchBlock(scratch);
  if (scratch == nullptr) return SDK_ERR_MEMORY;

  // The decompressor is made once here and serves every decode until
  // SDK_Exit.
  if (StartDecompressor() != SDK_OK) {
    DropModuleMemory();
    return SDK_ERR_MEMORY;
  }

  auto *table =
      static_cast<OperationTable *>(AllocateLockedBlock(GMEM_FIXED, sizeof(OperationTable)));
  *tableOut = table;
  if (table == nullptr) {
    DropModuleMemory();
    return SDK_ERR_MEMORY;
  }

  auto *handshakeBlock = static_cast<uint32_t *>(AllocateLockedBlock(GMEM_FIXED, sizeof(uint32_t)));
  if (handshakeBlock == nullptr) {
    ReleaseLockedBlock(table);
    // The table is gone; leave the host no address of freed memory.
    *tableOut = nullptr;
    DropModuleMemory();
    return SDK_ERR_MEMORY;
  }

  *handshakeBlock = handshake;
  FillOperationTable(table, handshakeBlock);
  return SDK_OK;
}

extern "C" TILECHART_ENTRY_POINT ResultCode SDK_CALL SDK_Exit(OperationTable *table) {
  if (table == nullptr) return SDK_ERR_TABLE;
  if (!IsOwnTable(table)) return SDK_ERR_TABLE;

  ReleaseLockedBlock(table->handshakeBlock);
  ReleaseLockedBlock(table);
  StopDecompressor();
  if (ScratchBlock() != nullptr) {
    GlobalFree(ScratchBlock());
    SetScratchBlock(nullptr);
  }
  return SDK_OK;
}
