#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace xmlapi {

// Identifier to Windows time-zone name.
using TimeZoneMap = std::map<std::string, std::string>;

// Reads the lines of a time-zone mapping file: "identifier=Windows name" per line, LF or CR LF
// line ends, every byte one character. "\ " becomes a space; the first "=" splits and later
// ones belong to the name; nothing is trimmed; lines without "=" or with an empty side are
// ignored; the first line for an identifier wins and each later one is appended (as read) to
// *duplicates.
TimeZoneMap ParseTimeZoneMapping(std::string_view text, std::vector<std::string>* duplicates);

}  // namespace xmlapi
