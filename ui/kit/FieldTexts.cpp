/*
 * Turns a long path or a millisecond count into short display text, with negative durations shown
 * as zero.
 */
#include "FieldTexts.h"

namespace vdui
{

QString ShortenedPath(const QString& path)
{
    if (path.size() <= 32) return path;
    return path.left(3) + QStringLiteral(" ... ") + path.right(25);
}

QString ElapsedText(std::int64_t ms)
{
    const std::int64_t s = ms < 0 ? 0 : ms / 1000;
    // 90061000 ms gives "25:01:01".
    return QString::asprintf("%02lld:%02d:%02d", static_cast<long long>(s / 3600),
                             static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
}

} // namespace vdui
