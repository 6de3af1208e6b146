// The byte layouts of the records that cross the module boundary, checked at
// compile time. Records without pointers have their layout in every build;
// the chart handle and the operation table are checked where pointers and
// block handles are 4 bytes, the only build in which their positions bind.
// Nothing here generates code.

#include <cstddef>  // offsetof
#include <cstdint>  // UINTPTR_MAX

#include "tilechart/platform.h"
#include "tilechart/tilechart.h"

namespace tilechart {
namespace {

// Turns one expected position into a build failure when a member moves. The # operator does not
// expand its operand, so the message keeps the spelling of the call: a misplaced mapClass gives
// "ChartHeader.mapClass is not at 0x114". `field` may also name an array element or a nested
// member.
#define TC_AT(record, field, position) \
  static_assert(offsetof(record, field) == (position), #record "." #field " is not at " #position)

// Palette entries: RGBQUAD order.
static_assert(sizeof(PaletteEntry) == 4);
TC_AT(PaletteEntry, blue, 0);
TC_AT(PaletteEntry, green, 1);
TC_AT(PaletteEntry, red, 2);
TC_AT(PaletteEntry, fourth, 3);

// One corner in the file.
static_assert(sizeof(CornerRecord) == 40);
TC_AT(CornerRecord, xDegrees, 0);
TC_AT(CornerRecord, xMinutes, 4);
TC_AT(CornerRecord, xSeconds, 8);
TC_AT(CornerRecord, xFraction, 12);
TC_AT(CornerRecord, yDegrees, 16);
TC_AT(CornerRecord, yMinutes, 20);
TC_AT(CornerRecord, ySeconds, 24);
TC_AT(CornerRecord, yFraction, 28);
// Row comes before column here, while CornerPoint has the column first, so the pixel pair cannot
// be copied across as one eight-byte piece.
TC_AT(CornerRecord, pixelRow, 32);
TC_AT(CornerRecord, pixelColumn, 36);

// The file header.
static_assert(sizeof(ChartHeader) == 2668);
// Ties the public constant to the struct, so neither can change alone.
static_assert(sizeof(ChartHeader) == SDK_HEADER_SIZE);
TC_AT(ChartHeader, headerWord0, 0x000);
TC_AT(ChartHeader, fileKind, 0x004);
TC_AT(ChartHeader, formatVersion, 0x008);
TC_AT(ChartHeader, layoutFlags, 0x00C);
TC_AT(ChartHeader, headerWord4, 0x010);
TC_AT(ChartHeader, primaryText, 0x014);
TC_AT(ChartHeader, secondaryText, 0x094);
TC_AT(ChartHeader, mapClass, 0x114);
TC_AT(ChartHeader, corners, 0x118);
// Corners are 40 bytes apart and run down the left side before the right, not clockwise: 0x118 +
// 40 = 0x140 is the bottom left. The fourth ends at 0x190 + 40 = 0x1B8, where packedPair starts.
TC_AT(ChartHeader, corners[SDK_CORNER_TOP_LEFT], 0x118);
TC_AT(ChartHeader, corners[SDK_CORNER_BOTTOM_LEFT], 0x140);
TC_AT(ChartHeader, corners[SDK_CORNER_TOP_RIGHT], 0x168);
TC_AT(ChartHeader, corners[SDK_CORNER_BOTTOM_RIGHT], 0x190);
TC_AT(ChartHeader, packedPair, 0x1B8);
TC_AT(ChartHeader, imageWidth, 0x1BC);
TC_AT(ChartHeader, imageHeight, 0x1C0);
TC_AT(ChartHeader, tileWidth, 0x1C4);
TC_AT(ChartHeader, tileHeight, 0x1C8);
TC_AT(ChartHeader, tilesAcross, 0x1CC);
TC_AT(ChartHeader, tilesDown, 0x1D0);
TC_AT(ChartHeader, auxValue1, 0x1D4);
TC_AT(ChartHeader, auxValue2, 0x1D8);
TC_AT(ChartHeader, trailerGroup1, 0x1DC);
TC_AT(ChartHeader, trailerSkip1, 0x1E4);
TC_AT(ChartHeader, trailerGroup2, 0x1E8);
TC_AT(ChartHeader, trailerSkip2, 0x1F0);
TC_AT(ChartHeader, insetLeft, 0x1F4);
TC_AT(ChartHeader, insetTop, 0x1F8);
TC_AT(ChartHeader, insetRight, 0x1FC);
TC_AT(ChartHeader, insetBottom, 0x200);
TC_AT(ChartHeader, infoWord1, 0x204);
TC_AT(ChartHeader, infoWord2, 0x208);
TC_AT(ChartHeader, headerWord20C, 0x20C);
TC_AT(ChartHeader, infoWord3, 0x210);
// The length of this array is held by its neighbour: specialIndex at 0x228 leaves it 20 bytes, and
// a longer array would push that member out of place.
TC_AT(ChartHeader, headerWords214, 0x214);
TC_AT(ChartHeader, specialIndex, 0x228);
TC_AT(ChartHeader, headerWords22C, 0x22C);
// Each palette has room for 256 entries of 4 bytes, which is 0x400: 0x254 + 0x400 = 0x654, and
// 0x654 + 0x400 = 0xA54, where leadGroup1 starts.
TC_AT(ChartHeader, tilePalette, 0x254);
TC_AT(ChartHeader, altPalette, 0x654);
TC_AT(ChartHeader, leadGroup1, 0xA54);
TC_AT(ChartHeader, leadSkip1, 0xA5C);
TC_AT(ChartHeader, leadGroup2, 0xA60);
TC_AT(ChartHeader, leadSkip2, 0xA68);

// The file's tile index and the handle's tile table.
static_assert(sizeof(TileIndexEntry) == 8);
TC_AT(TileIndexEntry, blockLength, 0);
TC_AT(TileIndexEntry, blockOffset, 4);

static_assert(sizeof(TileEntry) == 20);
TC_AT(TileEntry, unused0, 0);
// Length and offset sit 4 bytes further in than in TileIndexEntry, and entries are 20 bytes apart
// instead of 8, so an array of one cannot be read as the other: entry 3 starts at byte 24 there
// and at byte 60 here.
TC_AT(TileEntry, blockLength, 4);
TC_AT(TileEntry, blockOffset, 8);
TC_AT(TileEntry, unused12, 12);
TC_AT(TileEntry, unused16, 16);

// A corner in degrees: column before row.
static_assert(sizeof(CornerPoint) == 24);
TC_AT(CornerPoint, x, 0);
TC_AT(CornerPoint, y, 8);
TC_AT(CornerPoint, pixelColumn, 16);
TC_AT(CornerPoint, pixelRow, 20);

// The description record the host provides.
static_assert(sizeof(ChartCornerPixel) == 8);
TC_AT(ChartCornerPixel, pixelColumn, 0);
TC_AT(ChartCornerPixel, pixelRow, 4);
static_assert(sizeof(ChartCornerDegrees) == 16);
TC_AT(ChartCornerDegrees, latitude, 0);
TC_AT(ChartCornerDegrees, longitude, 8);

static_assert(sizeof(ChartInfo) == 2488);
TC_AT(ChartInfo, cornerPixels, 0x000);
// Pixels and degrees are separate arrays here, whereas CornerPoint keeps both for one corner
// together. Four pixel pairs of 8 bytes end at 0x020, and four degree pairs of 16 bytes end at
// 0x060, where the insets start.
TC_AT(ChartInfo, cornerDegrees, 0x020);
TC_AT(ChartInfo, insets, 0x060);
TC_AT(ChartInfo, fileKind, 0x070);
TC_AT(ChartInfo, formatVersion, 0x074);
TC_AT(ChartInfo, scaleDenominator, 0x078);
TC_AT(ChartInfo, auxClassBits, 0x07C);
TC_AT(ChartInfo, primaryText, 0x080);
TC_AT(ChartInfo, secondaryText, 0x100);
TC_AT(ChartInfo, packedLow, 0x180);
TC_AT(ChartInfo, packedHigh, 0x184);
TC_AT(ChartInfo, imageWidth, 0x188);
TC_AT(ChartInfo, imageHeight, 0x18C);
TC_AT(ChartInfo, tileWidth, 0x190);
TC_AT(ChartInfo, tileHeight, 0x194);
TC_AT(ChartInfo, tilesAcross, 0x198);
TC_AT(ChartInfo, tilesDown, 0x19C);
TC_AT(ChartInfo, auxValue1, 0x1A0);
TC_AT(ChartInfo, auxValue2, 0x1A4);
TC_AT(ChartInfo, infoWord1, 0x1A8);
TC_AT(ChartInfo, infoWord2, 0x1AC);
TC_AT(ChartInfo, infoWord3Low, 0x1B0);
TC_AT(ChartInfo, infoWord3Top, 0x1B4);
TC_AT(ChartInfo, tilePalette, 0x1B8);
// The second palette closes the record: 0x5B8 + 0x400 = 0x9B8, which is the 2488 bytes asserted
// above.
TC_AT(ChartInfo, altPalette, 0x5B8);

// The Windows records the handle embeds or points to.
static_assert(sizeof(OFSTRUCT) == 136);
TC_AT(OFSTRUCT, cBytes, 0);
TC_AT(OFSTRUCT, fFixedDisk, 1);
TC_AT(OFSTRUCT, nErrCode, 2);
// The path has 136 - 8 = 128 bytes of room, its terminating zero included.
TC_AT(OFSTRUCT, szPathName, 8);

static_assert(sizeof(BITMAPINFOHEADER) == 40);
TC_AT(BITMAPINFOHEADER, biSize, 0);
TC_AT(BITMAPINFOHEADER, biWidth, 4);
TC_AT(BITMAPINFOHEADER, biHeight, 8);
TC_AT(BITMAPINFOHEADER, biPlanes, 12);
TC_AT(BITMAPINFOHEADER, biBitCount, 14);
TC_AT(BITMAPINFOHEADER, biCompression, 16);
TC_AT(BITMAPINFOHEADER, biSizeImage, 20);
TC_AT(BITMAPINFOHEADER, biXPelsPerMeter, 24);
TC_AT(BITMAPINFOHEADER, biYPelsPerMeter, 28);
TC_AT(BITMAPINFOHEADER, biClrUsed, 32);
TC_AT(BITMAPINFOHEADER, biClrImportant, 36);

static_assert(sizeof(ChartBitmapInfo) == 1064);
// Pixels start directly after the colour table: 40 + 256 * 4 = 1064.
static_assert(sizeof(ChartBitmapInfo) == SDK_PIXEL_OFFSET);
TC_AT(ChartBitmapInfo, bmiHeader, 0);
TC_AT(ChartBitmapInfo, bmiColors, 40);

// Header, colour table and pixel room fill the bitmap block but for its
// last byte, which is never written.
static_assert(SDK_PIXEL_OFFSET + SDK_PIXEL_ROOM == SDK_BITMAP_BLOCK_SIZE - 1);

#if UINTPTR_MAX == 0xFFFFFFFFu

// The chart handle, as the host reads it.
static_assert(sizeof(ChartHandle) == 4152);
TC_AT(ChartHandle, unused000, 0x000);
TC_AT(ChartHandle, extentWidth, 0x00C);
TC_AT(ChartHandle, extentHeight, 0x010);
TC_AT(ChartHandle, spanWidth, 0x014);
TC_AT(ChartHandle, spanHeight, 0x018);
TC_AT(ChartHandle, spanX, 0x01C);
TC_AT(ChartHandle, spanY, 0x020);
// The header is embedded whole and ends at 0x024 + 2668 = 0xA90, where tileTableBlock starts, so a
// change in its size shifts what follows in the handle.
TC_AT(ChartHandle, header, 0x024);
TC_AT(ChartHandle, tileTableBlock, 0xA90);
// A block handle and a pointer take 4 bytes each here; at 8 bytes each, fileHandle and the members
// after it would move.
TC_AT(ChartHandle, tileTable, 0xA94);
TC_AT(ChartHandle, unusedA98, 0xA98);
TC_AT(ChartHandle, fileHandle, 0xAA4);
TC_AT(ChartHandle, openFileRecord, 0xAA8);
TC_AT(ChartHandle, unusedB30, 0xB30);
TC_AT(ChartHandle, graphicsObject, 0xB4C);
// Four corners of 24 bytes end at 0xB50 + 96 = 0xBB0.
TC_AT(ChartHandle, cornerPoints, 0xB50);
TC_AT(ChartHandle, unusedBB0, 0xBB0);
TC_AT(ChartHandle, verticalPadding, 0xBBC);
TC_AT(ChartHandle, path, 0xBC0);
TC_AT(ChartHandle, insets, 0xD44);
TC_AT(ChartHandle, insets[SDK_INSET_LEFT], 0xD44);
TC_AT(ChartHandle, insets[SDK_INSET_TOP], 0xD48);
TC_AT(ChartHandle, insets[SDK_INSET_RIGHT], 0xD4C);
TC_AT(ChartHandle, insets[SDK_INSET_BOTTOM], 0xD50);
TC_AT(ChartHandle, unusedD54, 0xD54);
TC_AT(ChartHandle, cellCode, 0xD58);
TC_AT(ChartHandle, unusedD5C, 0xD5C);
TC_AT(ChartHandle, tileChecksums, 0xD90);
TC_AT(ChartHandle, hostScratchWords, 0xD94);
TC_AT(ChartHandle, bitmapInfo, 0xDA4);
TC_AT(ChartHandle, unusedDA8, 0xDA8);
TC_AT(ChartHandle, handshakeCopy, 0xDE8);
// No later member pins the end of this stretch, so only the size assertion does: 4152 - 0xDEC
// leaves 588 bytes.
TC_AT(ChartHandle, unusedDEC, 0xDEC);
// Header offset X lies at handle position 0x024 + X.
TC_AT(ChartHandle, header.formatVersion, 0x024 + 0x008);
TC_AT(ChartHandle, header.tilePalette, 0x024 + 0x254);
TC_AT(ChartHandle, header.leadSkip2, 0x024 + 0xA68);
static_assert(sizeof(HGLOBAL) == 4 && sizeof(HGDIOBJ) == 4);

// The operation table: nine 4-byte slots.
static_assert(sizeof(OperationTable) == 36);
TC_AT(OperationTable, handshakeBlock, 0);
TC_AT(OperationTable, reserved, 4);
// Slot n lies at 4 * n, so OpenChart in slot 2 is at 8 and GetTileNumber in slot 8 is at 32.
// Reordering the members fails here, before a host could call the wrong operation through a slot.
TC_AT(OperationTable, OpenChart, 8);
TC_AT(OperationTable, CloseChart, 12);
TC_AT(OperationTable, ReadTile, 16);
TC_AT(OperationTable, DecodeTile, 20);
TC_AT(OperationTable, GetTileLength, 24);
TC_AT(OperationTable, GetChartInfo, 28);
TC_AT(OperationTable, GetTileNumber, 32);

#endif  // 4-byte pointers

#undef TC_AT

}  // namespace
}  // namespace tilechart
