// Building the operation table SDK_Init hands to the host.
#pragma once

#include "tilechart/tilechart.h"

namespace tilechart {

// Fills all nine slots: the handshake block's address, 0, then the seven
// operations in table order.
void FillOperationTable(OperationTable *table, const uint32_t *handshakeBlock);

// True when slot 2 of `table` holds this module's own OpenChart: the mark by
// which SDK_Exit knows its table.
bool IsOwnTable(const OperationTable *table);

}  // namespace tilechart
