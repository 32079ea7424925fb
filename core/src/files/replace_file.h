#pragma once
// Saving over an existing file without putting it at risk: the new content goes to a
// temporary file in the destination's folder, reaches the disk, and only then is
// renamed over the destination. A save that fails anywhere leaves the old file as it was.
//
// The temporary file has no name while it is written (O_TMPFILE) and gets one only to be
// renamed, so a process killed part way leaves nothing behind. Where the file system has
// no unnamed files, it is a hidden named file beside the destination, locked while its save
// runs; the next save of that file removes one whose save was killed.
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

    // Tests: false makes every save take the named temporary, as on a file system
    // without unnamed files.
    static void AllowUnnamed(bool allowed);

  private:
    // Gives the unnamed temporary a name beside the destination.
    bool LinkIntoFolder();

    std::FILE* m_file = nullptr;
    int m_lock = -1; // a descriptor of the temporary that holds its lock until the end
    bool m_unnamed = false;
    std::string m_target; // the file to replace
    std::string m_folder; // its folder
    std::string m_prefix; // the temporary file's name without its random end
    std::string m_temp;   // the temporary file's path, once it has one
};

} // namespace vdcore
