/*
 * Makes text printable on a terminal without letting it act on the terminal. It walks the text one
 * UTF-8 sequence at a time, escaping control characters and malformed bytes and copying the rest
 * unchanged.
 */
#include "tools/text_escape.h"

#include <cstdint>
#include <cstdio>

#include "host/formatting.h"

namespace tilechart::tools {

namespace {

std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  return text;
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t length = host::Utf8SequenceLength(text, at);
    const auto lead = static_cast<uint8_t>(text[at]);
    // A malformed byte is escaped alone, and decoding resumes at the very next byte.
    if (length == 0) {
      out += Hex(lead);
      ++at;
      continue;
    }
    if (length == 1) {
      if (lead == '\n') {
        out += "\\n";
      } else if (lead == '\t') {
        out += "\\t";
      } else if (lead == '\r') {
        out += "\\r";
      } else if (lead == '\\') {
        // Doubled so that a literal "\n" in the text stays distinct from an escaped newline.
        out += "\\\\";
      } else if (lead < 0x20 || lead == 0x7F) {
        out += Hex(lead);
      } else {
        out += static_cast<char>(lead);
      }
    } else if (length == 2 && lead == 0xC2 && static_cast<uint8_t>(text[at + 1]) < 0xA0) {
      // U+0080 to U+009F: the C1 controls, which terminals act on too.
      out += Hex(lead);
      out += Hex(static_cast<uint8_t>(text[at + 1]));
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace tilechart::tools
