/*
 * Two file-local handles behind plain accessors; setting the scratch block neither frees the old
 * one nor allocates.
 */
#include "base/module_state.h"

namespace tilechart {
namespace {

HGLOBAL scratchBlock = nullptr;
void *moduleInstance = nullptr;

}  // namespace

HGLOBAL ScratchBlock() { return scratchBlock; }

void SetScratchBlock(HGLOBAL block) { scratchBlock = block; }

void RecordInstance(void *instance) { moduleInstance = instance; }

}  // namespace tilechart
