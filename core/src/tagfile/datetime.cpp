#include "vdcore/tagfile.h"

#include <cmath>
#include <ctime>

namespace
{

constexpr double kUnixEpochDay = 25569.0;

// Offset of local time from UTC now, in seconds east: the daylight flag times 3600 minus
// the bias times 60.
long CurrentUtcOffset()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_gmtoff;
}

} // namespace

double TimeToDateTime(const TimeRecord& t)
{
    return (static_cast<double>(t.time) + t.dstflag * 3600.0 - t.timezone * 60.0) / 86400.0 +
           t.millitm / 86400000.0 + kUnixEpochDay;
}

double TimeToDateTime64(const TimeRecord64& t)
{
    return (static_cast<double>(t.time) + t.dstflag * 3600.0 - t.timezone * 60.0) / 86400.0 +
           t.millitm / 86400000.0 + kUnixEpochDay;
}

double NowToDateTime(std::int64_t seconds)
{
    return (static_cast<double>(seconds) + static_cast<double>(CurrentUtcOffset())) / 86400.0 + kUnixEpochDay;
}

namespace
{
std::int64_t DayToSeconds(double day, double secondsWest)
{
    double s = (day - kUnixEpochDay) * 86400.0 + secondsWest;
    if (!std::isfinite(s)) return 0;
    // A whole second stored as a day number comes back as x.99999..: round to the
    // millisecond first, then drop the fraction.
    double ms = std::round(s * 1000.0);
    if (ms >= 9.2e18) return INT64_MAX / 1000;
    if (ms <= -9.2e18) return INT64_MIN / 1000;
    return static_cast<std::int64_t>(ms) / 1000;
}
} // namespace

std::int64_t DateTimeToTimeWith(double day, int bias, int dstflag)
{
    return DayToSeconds(day, bias * 60.0 - dstflag * 3600.0);
}

std::int64_t DateTimeToTime(double day)
{
    // bias x 60 - flag x 3600 is minus the offset east of UTC.
    return DayToSeconds(day, -static_cast<double>(CurrentUtcOffset()));
}
