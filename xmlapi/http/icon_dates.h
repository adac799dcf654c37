#pragma once

// The caching dates of a served icon: icons never change under their name, so clients may keep
// them for a year.

#include <cstdint>
#include <string>

namespace xmlapi {

// The Last-Modified value of every icon.
inline constexpr const char* kIconLastModified = "Thu, 01 Jan 1970 00:00:00 GMT";

// The Expires value of an icon served at `now` (seconds since 1970, UTC): the same moment one
// year later, with 29 February becoming 28 February; e.g. "5 Dec 2027 11:27:28 GMT".
std::string IconExpires(int64_t now);

}  // namespace xmlapi
