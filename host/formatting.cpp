// Hex words, scale, texts, degrees-minutes-seconds and the cell code.
#include "host/formatting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tilechart::host {

std::string HexWord(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

std::string ScaleText(uint32_t denominator) {
  return denominator == 0 ? "unknown" : "1:" + std::to_string(denominator);
}

// Stops at the first zero byte. A field filled to its last byte has none, and then find returns
// the end and the whole field is taken.
std::string FieldText(const char (&field)[SDK_TEXT_FIELD_SIZE]) {
  const char *end = std::find(field, field + SDK_TEXT_FIELD_SIZE, '\0');
  return std::string(field, end);
}

// Returns the byte count of the character starting at `at`, or 0 if no valid one starts there;
// `at` must be inside the text. The payload bits are gathered into `point` to check its range: C3
// A9 gives 0x03 << 6 | 0x29 = 0xE9, length 2.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t point = 0;
  // Leads C0 and C1 could only start overlong forms and those above F4 only points past the
  // Unicode range, so they fall through to 0 along with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07u;
  } else {
    return 0;
  }
  // A character cut off by the end of the text is refused before its missing bytes are read.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
    point = point << 6 | (byte(at + i) & 0x3Fu);
  }
  // Overlong forms, surrogates and points beyond U+10FFFF are not UTF-8.
  if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF ||
      (point >= 0xD800 && point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceLength(text, at);
    // A length of 0 has to end the loop, since `at` would not advance. Empty text never enters it
    // and counts as UTF-8.
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string TextAsUtf8(std::string_view text) {
  // The choice is made for the whole text: one invalid byte makes every byte read as Latin-1,
  // including any that form valid UTF-8 characters.
  if (IsUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {  // Latin-1 is the first 256 code points
      // A byte from 0x80 up becomes two, the top two bits in the first and the low six in the
      // second: 0xE9 becomes C3 A9. Hence the reserve of twice the length.
      out += static_cast<char>(0xC0 | byte >> 6);
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> Utf8AsLatin1(std::string_view text, std::string *offending) {
  // Checking the whole text first guarantees that Utf8SequenceLength is not 0 in the loop, so `i`
  // always advances.
  if (!IsUtf8(text)) {
    if (offending != nullptr) *offending = "bytes that are not UTF-8";
    return std::nullopt;
  }
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8SequenceLength(text, i);
    if (lead < 0x80) {
      out += text[i];
    } else if (length == 2 && lead <= 0xC3) {  // U+0080 to U+00FF
      // Reverses the split in TextAsUtf8: C3 A9 gives 3 << 6 | 0x29 = 0xE9. Leads above C3 stand
      // for points past U+00FF, which one byte cannot hold.
      out +=
          static_cast<char>((lead & 0x1F) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
    } else {
      if (offending != nullptr) *offending = std::string(text.substr(i, length));
      return std::nullopt;
    }
    i += length;
  }
  return out;
}

std::string DecimalText(double value) {
  char text[64];
  // Very large values, NaN and infinities skip the fixed form, which keeps its output within the
  // buffer and away from the zero stripping below.
  if (!std::isfinite(value) || std::fabs(value) >= 1e15) {
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
  }
  std::snprintf(text, sizeof text, "%.9f", value);
  std::string out = text;
  // The text has nine decimals and a point, so stripping stops at the point at the latest:
  // "100.000000000" becomes "100." and then "100", not "1". A tiny negative value ends as "-0",
  // which is returned as "0".
  out.erase(out.find_last_not_of('0') + 1);
  if (out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

std::string Dms(double degrees, char positive, char negative) {
  if (!std::isfinite(degrees)) return "invalid";
  const char hemisphere = degrees < 0 ? negative : positive;
  // Rounds once, in hundredths of a second (360000 a degree), and splits the integer afterwards,
  // so carries work out: 0.9999999999 gives 1d00'00.00" rather than sixty seconds. 12.5 gives
  // 4500000, or 12d30'00.00". The letter comes from the unrounded sign, so a tiny negative angle
  // keeps the negative letter with all zeros.
  const double hundredths = std::round(std::fabs(degrees) * 360000.0);
  // Refuses magnitudes no angle has, before the conversion to an integer could overflow.
  if (hundredths > 1e15) return "invalid";
  const auto total = static_cast<long long>(hundredths);
  const long long whole = total / 360000;
  const long long minutes = total / 6000 % 60;
  const long long seconds = total / 100 % 60;
  const long long fraction = total % 100;
  char text[64];
  std::snprintf(text, sizeof text, "%lldd%02lld'%02lld.%02lld\"%c", whole, minutes, seconds,
                fraction, hemisphere);
  return text;
}

bool CellCodeHasPosition(const ChartInfo &info) {
  // The equator and the prime meridian themselves are accepted. A NaN fails the comparisons and so
  // yields no position.
  const ChartCornerDegrees &corner = info.cornerDegrees[SDK_CORNER_BOTTOM_RIGHT];
  return corner.latitude >= 0 && corner.latitude <= 90 && corner.longitude <= 0 &&
         corner.longitude >= -180;
}

std::string CellCodeText(const ChartDescription &description) {
  const std::string word = HexWord(description.cellCode);
  if (!CellCodeHasPosition(description.info)) {
    return word +
           ": carries no position (it has one only for a bottom-right corner north of the "
           "equator and west of the prime meridian)";
  }
  const CellCode cell = DecodeCellCode(description.cellCode);
  // Whole degrees plus eighths: 41 and 3 give 41.375, shown as 41d22'30.00". West longitude is
  // held as a positive number, so 'W' is passed to Dms as the letter for positive values.
  const double latitude = cell.latitude + cell.latitudeEighths / 8.0;
  const double west = cell.westLongitude + cell.longitudeEighths / 8.0;
  return word + ": the 1/8-degree cell at " + Dms(latitude, 'N', 'S') + " " + Dms(west, 'W', 'E') +
         " (" + std::to_string(cell.latitude) + "N " + std::to_string(cell.westLongitude) +
         "W, eighths " + std::to_string(cell.latitudeEighths) + "/" +
         std::to_string(cell.longitudeEighths) + ")";
}

std::string HexBytes(std::string_view text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    // Char may be signed; without the cast a byte from 0x80 up could give a negative index into
    // kDigits. The high half is written first, so 0xE9 becomes "e9".
    const auto byte = static_cast<uint8_t>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

}  // namespace tilechart::host
