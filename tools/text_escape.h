// Chart texts (8-bit, any encoding, any bytes) made safe to show.
#pragma once

#include <string>
#include <string_view>

namespace tilechart::tools {

// For a terminal: control characters (C0, DEL and C1) become \n, \t, \r or
// \xNN, a backslash becomes \\, and bytes that are not UTF-8 become \xNN;
// everything else is kept as it is.
std::string EscapeForTerminal(std::string_view text);

}  // namespace tilechart::tools
