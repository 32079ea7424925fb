#pragma once
// The recent-file list of the File menu: at most four paths, newest first,
// kept in the settings section "Recent File List" as File1..File4.
#include <QString>
#include <QStringList>

namespace vdui
{

class RecentFileList
{
  public:
    explicit RecentFileList(int size = 4) : m_size(size) {}
    void Load();
    void Save() const;
    void Add(const QString& path);
    void Remove(int index);
    const QStringList& Files() const { return m_files; }
    int Size() const { return m_size; }

  private:
    int m_size;
    QStringList m_files;
};

} // namespace vdui
