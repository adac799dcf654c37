/*
 * Splits the text at each LF and parses every line into the map through ReadLine, keeping the
 * first value for each identifier and collecting the later lines for the caller.
 */
#include "xmlapi/support/time_zone_file.h"

namespace xmlapi {
namespace {

std::string UnescapeSpaces(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == ' ') {
      out += ' ';
      ++i;
    } else {
      out += line[i];
    }
  }
  return out;
}

// Adds one line's entry; a line that holds none adds nothing.
void ReadLine(std::string_view line, TimeZoneMap* map, std::vector<std::string>* duplicates) {
  // Removes one trailing CR, so CR LF files parse like LF ones.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find('=') == std::string_view::npos) return;
  std::string entry = UnescapeSpaces(line);
  size_t split = entry.find('=');
  // A line such as "=x" or "x=" adds nothing.
  if (split == 0 || split + 1 == entry.size()) return;
  // try_emplace leaves an existing key alone, so the first line for an identifier keeps its value.
  auto [it, added] = map->try_emplace(entry.substr(0, split), entry.substr(split + 1));
  if (!added) duplicates->push_back(entry);
}

}  // namespace

TimeZoneMap ParseTimeZoneMapping(std::string_view text, std::vector<std::string>* duplicates) {
  TimeZoneMap map;
  while (!text.empty()) {
    size_t end = text.find('\n');
    ReadLine(text.substr(0, end), &map, duplicates);
    // Text that ends in LF empties the view and ends the loop without parsing a final empty line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return map;
}

}  // namespace xmlapi
