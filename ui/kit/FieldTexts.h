#pragma once
// Texts of the dialogs' read-only fields that more than one window shows the same way.
#include <QString>

#include <cstdint>

namespace vdui
{

// A path field's text: the path, or for more than 32 characters its first 3, " ... " and
// its last 25.
QString ShortenedPath(const QString& path);
// A duration as "%02d:%02d:%02d"; the hours keep counting past a day.
QString ElapsedText(std::int64_t ms);

} // namespace vdui
