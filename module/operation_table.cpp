/*
 * Connects the operation table to this module's own functions and later recognises such a table by
 * its OpenChart slot, so that slot must keep its value.
 */
#include "module/operation_table.h"

#include "base/operations.h"

namespace tilechart {

void FillOperationTable(OperationTable *table, const uint32_t *handshakeBlock) {
  table->handshakeBlock = handshakeBlock;
  table->reserved = nullptr;
  table->OpenChart = &OpenChart;
  table->CloseChart = &CloseChart;
  table->ReadTile = &ReadTile;
  table->DecodeTile = &DecodeTile;
  table->GetTileLength = &GetTileLength;
  table->GetChartInfo = &GetChartInfo;
  table->GetTileNumber = &GetTileNumber;
}

// Dereferences `table` unchecked, so it must not be null.
bool IsOwnTable(const OperationTable *table) { return table->OpenChart == &OpenChart; }

}  // namespace tilechart
