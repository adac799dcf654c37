/*
 * Builds an icon's Expires value by splitting the served moment into a UTC date and time of day
 * and printing it one year ahead. For example, 0 gives "1 Jan 1971 00:00:00 GMT".
 */
#include "xmlapi/http/icon_dates.h"

#include <chrono>
#include <cstdio>

namespace xmlapi {
namespace {

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string IconExpires(int64_t now) {
  using namespace std::chrono;
  sys_seconds moment{seconds{now}};
  // Flooring rather than truncating keeps the time of day non-negative for moments before 1970.
  sys_days day = floor<days>(moment);
  hh_mm_ss time{moment - day};
  year_month_day date{day};
  int day_of_month = static_cast<int>(static_cast<unsigned>(date.day()));
  // This keeps a leap day valid next year: 29 Feb 2024 prints as 28 Feb 2025.
  if (date.month() == February && day_of_month == 29) day_of_month = 28;
  char text[64];
  std::snprintf(text, sizeof(text), "%d %s %d %02d:%02d:%02d GMT", day_of_month,
                kMonthNames[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()) + 1, static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace xmlapi
