// Small pieces of text every host shows the same way: words in hex, the
// scale, the chart's texts, angles in degrees, minutes and seconds, and
// the cell code in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/tilechart_host.h"

namespace tilechart::host {

// 0x0000ABCD: eight hex digits, capitals.
std::string HexWord(uint32_t value);

// Every byte as two lower-case hex digits.
std::string HexBytes(std::string_view text);

// "1:50000", or "unknown" for a denominator of 0.
std::string ScaleText(uint32_t denominator);

// A chart text field up to its terminating zero (or its whole size), bytes
// as stored.
std::string FieldText(const char (&field)[SDK_TEXT_FIELD_SIZE]);

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at
// text[at], which must lie inside `text`; 0 where none does (a stray or
// overlong byte, a surrogate, a point beyond U+10FFFF, a cut sequence).
size_t Utf8SequenceLength(std::string_view text, size_t at);

// Whether all of `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// Text as UTF-8: kept when it already is, else read as Latin-1 (the 8-bit
// text charts carry) and converted.
std::string TextAsUtf8(std::string_view text);

// UTF-8 text as the Latin-1 bytes a chart's text fields hold; nullopt when
// it is not UTF-8 or holds a character beyond Latin-1 (beyond U+00FF), and
// `offending` (when given) then receives the first such character.
std::optional<std::string> Utf8AsLatin1(std::string_view text, std::string *offending = nullptr);

// A coordinate (degrees or pixels) for a person to read: at most nine
// decimals, trailing zeros dropped, so rounding noise such as 1.4e-14
// reads 0; "1367.6415", "-179.933333333". %.10g for a value beyond the
// range fixed decimals read well in, and "nan"/"inf" as printf has them.
std::string DecimalText(double value);

// 40.125 -> 40d07'30.00"N: whole degrees, minutes, seconds to a hundredth
// and the hemisphere letter (`positive` for >= 0, `negative` below);
// "invalid" for a value that is not a finite number or is far too large.
std::string Dms(double degrees, char positive, char negative);

// Whether the chart's cell code stands for a place: its bottom-right corner
// lies between the equator and the north pole and between the prime
// meridian and 180 degrees west (the quarter of the globe the code can
// hold). Elsewhere the word is still formed, but means nothing.
bool CellCodeHasPosition(const ChartInfo &info);

// The cell code in words: "0x28349200: the 1/8-degree cell at 40d07'30"N
// 105d07'30"W (40N 105W, eighths 1/1)", or, where it stands for no place,
// "0x...: carries no position (the bottom-right corner lies outside ...)".
std::string CellCodeText(const ChartDescription &description);

}  // namespace tilechart::host
