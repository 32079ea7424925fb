#include "RecentFiles.h"

#include "profile.h"

#include <QFileInfo>

namespace vdui
{

void RecentFileList::Load()
{
    m_files.clear();
    auto s = OpenProfile();
    s->beginGroup(QStringLiteral("Recent File List"));
    for (int i = 1; i <= m_size; ++i) {
        const QString f = s->value(QStringLiteral("File%1").arg(i)).toString();
        if (!f.isEmpty() && !m_files.contains(f)) m_files << f;
    }
}

void RecentFileList::Save() const
{
    auto s = OpenProfile();
    s->beginGroup(QStringLiteral("Recent File List"));
    for (int i = 1; i <= m_size; ++i) {
        if (i <= m_files.size())
            s->setValue(QStringLiteral("File%1").arg(i), m_files[i - 1]);
        else
            s->remove(QStringLiteral("File%1").arg(i));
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
