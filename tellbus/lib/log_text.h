#pragma once

#include <string>
#include <string_view>

namespace CORE::internal {

// Appends the text of one log record to `*record` (which already holds the record's prefix) so
// that nothing in it can pass for a record of its own: every line break (LF, or CR LF) becomes a
// break followed by a tab, so only a record's first line starts at column 0; a lone CR is written
// "\r", other control characters (C0 but tab, DEL, C1) "\xhh" or "\u00hh", the line and paragraph
// separators U+2028 and U+2029 "\u2028" and "\u2029", and a byte that is not part of valid UTF-8
// "\xhh". Line breaks at the end of `text` are dropped: the record's own newline ends it.
// Text with nothing to escape is appended in one piece.
void AppendRecordText(std::string_view text, std::string* record);

}  // namespace CORE::internal
