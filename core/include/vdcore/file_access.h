#pragma once
// How the program meets files it did not make: a path that names a pipe, a device or a
// folder where a data or settings file belongs, and the process's file size limit.
#include <cstdio>
#include <string>

namespace vdcore
{

struct OpenedFile {
    std::FILE* file = nullptr; // open for reading ("rb"); null on failure; the caller closes it
    bool notRegular = false;   // the path names a pipe, device, folder or socket
    std::string error;         // on failure, what went wrong in plain words
};

// Opens `path` for reading only when it is a regular file (or a link to one). The check
// opens without waiting, so a named pipe or a device returns at once; the stream itself then
// reads as any other file.
OpenedFile OpenRegularFile(const std::string& path);

// "<path> is not a regular file." when `path` exists and is anything else; empty when it is
// a regular file or does not exist. Looks at the path without opening it.
std::string NotARegularFile(const std::string& path);

// The user's settings file (the INI file of organisation "Veltrix", application
// "Valdorix470"), found without reading it. QSettings reads its file as it is made, so a
// caller checks this path with NotARegularFile first.
std::string SettingsFilePath();

// A write beyond the process's file size limit (RLIMIT_FSIZE) then fails with EFBIG, so the
// save or the run ends through its own error path, instead of SIGXFSZ ending the program.
// Called once at start-up, before threads start.
void IgnoreFileSizeSignal();

} // namespace vdcore
