// Local time and the C library's asctime text.
#include "vdwin/win.h"

#include <cstdio>
#include <ctime>

namespace vdwin
{

// Breaks the current clock reading, or a given count of epoch seconds, down into local time, as
// SYSTEMTIME fields or as a line of text. Both paths use localtime_r, which fills a caller's
// buffer and so shares no static result between threads.
void GetLocalTime(SYSTEMTIME* out)
{
    if (!out) return;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    time_t seconds = ts.tv_sec;
    localtime_r(&seconds, &tm);
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    out->wYear = static_cast<std::uint16_t>(tm.tm_year + 1900);
    out->wMonth = static_cast<std::uint16_t>(tm.tm_mon + 1);
    out->wDayOfWeek = static_cast<std::uint16_t>(tm.tm_wday);
    out->wDay = static_cast<std::uint16_t>(tm.tm_mday);
    out->wHour = static_cast<std::uint16_t>(tm.tm_hour);
    out->wMinute = static_cast<std::uint16_t>(tm.tm_min);
    out->wSecond = static_cast<std::uint16_t>(tm.tm_sec);
    out->wMilliseconds = static_cast<std::uint16_t>(ts.tv_nsec / 1000000);
}

std::string AsctimeText(std::int64_t calendarSeconds)
{
    // The C standard's asctime layout with its fixed English names, whatever the locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = static_cast<time_t>(calendarSeconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char text[64];
    // Day 5 prints as "Jan  5" and day 12 as "Jan 12"; the text ends in a newline.
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[tm.tm_wday], months[tm.tm_mon],
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
    return text;
}

} // namespace vdwin
