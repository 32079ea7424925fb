#pragma once
// Saving over an existing file without putting it at risk: the new content goes to a
// temporary file in the destination's folder, reaches the disk, and only then is
// renamed over the destination. A save that fails anywhere leaves the old file as it was.
#include <cstdio>
#include <string>

namespace vdcore
{

class ReplacingFile
{
  public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() { Abandon(); }

    // Creates the temporary file beside `path` (a symbolic link is followed, so that
    // the file it names is replaced and the link kept). False when it cannot be created.
    bool Open(const std::string& path);
    // The stream to write to, open for binary writing; null before Open.
    std::FILE* Stream() const { return m_file; }
    // Flushes, checks the stream, syncs the data to disk, closes and renames the
    // temporary file over the destination. False at the first failure; the
    // destination is then untouched and the temporary file removed.
    bool Commit();
    // Closes and removes the temporary file, if any.
    void Abandon();

  private:
    std::FILE* m_file = nullptr;
    std::string m_target; // the file to replace
    std::string m_temp;   // the temporary file beside it
};

} // namespace vdcore
