#include "RecentFiles.h"

#include "profile.h"
#include "profile_keys.h"

#include <QFileInfo>

namespace vdui
{

void RecentFileList::Load()
{
    m_files.clear();
    auto s = OpenProfile();
    s->beginGroup(QLatin1String(keys::kRecentFileSection));
    for (int i = 1; i <= m_size; ++i) {
        const QString f = s->value(QString::fromLatin1(keys::kRecentFileEntry).arg(i)).toString();
        if (!f.isEmpty() && !m_files.contains(f)) m_files << f;
    }
}

void RecentFileList::Save() const
{
    auto s = OpenProfile();
    s->beginGroup(QLatin1String(keys::kRecentFileSection));
    for (int i = 1; i <= m_size; ++i) {
        if (i <= m_files.size())
            s->setValue(QString::fromLatin1(keys::kRecentFileEntry).arg(i), m_files[i - 1]);
        else
            s->remove(QString::fromLatin1(keys::kRecentFileEntry).arg(i));
    }
}

void RecentFileList::Add(const QString& path)
{
    if (path.isEmpty()) return;
    const QString full = QFileInfo(path).absoluteFilePath();
    m_files.removeAll(full);
    m_files.prepend(full);
    while (m_files.size() > m_size)
        m_files.removeLast();
}

void RecentFileList::Remove(int index)
{
    if (index >= 0 && index < m_files.size()) m_files.removeAt(index);
}

} // namespace vdui
