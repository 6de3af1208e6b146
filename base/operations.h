// The seven operations of the table, one declaration each. Every one is
// defined in the room that owns it: chart/ (open, close), tile/ (read,
// decode, addressing), info/ (description).
#pragma once

#include "tilechart/tilechart.h"

namespace tilechart {

ResultCode SDK_CALL OpenChart(const OperationTable *table, ChartHandle **out, const char *path);
ResultCode SDK_CALL CloseChart(ChartHandle *handle);
ResultCode SDK_CALL ReadTile(ChartHandle *handle, int32_t tileNumber, void *buffer);
ResultCode SDK_CALL DecodeTile(ChartHandle *handle, int32_t tileNumber, void *buffer,
                               HGLOBAL *bitmapBlock);
ResultCode SDK_CALL GetTileLength(ChartHandle *handle, int32_t tileNumber, uint32_t *length);
ResultCode SDK_CALL GetChartInfo(ChartHandle *handle, ChartInfo *info);
ResultCode SDK_CALL GetTileNumber(ChartHandle *handle, int32_t column, int32_t row,
                                  int32_t *tileNumber);

}  // namespace tilechart
