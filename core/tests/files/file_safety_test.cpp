// Files under conditions of the system: paths that are no regular file (a named pipe would
// block the open), the process's file size limit, and saves that a killed process never ends.
#include "document_fixture.h"
#include "file_fixture.h"
#include "files/replace_file.h"
#include "vdcore/file_access.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace filetest
{
namespace
{

// Ends the test program when an open blocks, instead of hanging it.
class BlockGuard
{
  public:
    BlockGuard() { ::alarm(20); }
    ~BlockGuard() { ::alarm(0); }
};

TEST_F(FileTest, OpenRegularFileAnswersAtOnceForEveryKindOfPath)
{
    WriteAll(Path("data.vhu"), {'d', 'a', 't', 'a'});
    std::filesystem::create_symlink(Path("data.vhu"), Path("link.vhu"));
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0644), 0);
    std::filesystem::create_directory(Path("folder"));
    struct Case {
        std::string path;
        bool opens, notRegular;
        std::string error;
    };
    const Case cases[] = {
        {Path("data.vhu"), true, false, ""},
        {Path("link.vhu"), true, false, ""},
        {Path("pipe"), false, true, Path("pipe") + " is not a regular file."},
        {Path("folder"), false, true, Path("folder") + " is not a regular file."},
        {"/dev/null", false, true, "/dev/null is not a regular file."},
        {Path("missing"), false, false, Path("missing") + ": " + std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        vdcore::OpenedFile f;
        {
            BlockGuard guard;
            f = vdcore::OpenRegularFile(c.path);
        }
        EXPECT_EQ(f.file != nullptr, c.opens);
        EXPECT_EQ(f.notRegular, c.notRegular);
        EXPECT_EQ(f.error, c.error);
        EXPECT_EQ(vdcore::NotARegularFile(c.path), c.notRegular ? c.error : "");
        if (!f.file) continue;
        // An ordinary stream: reads wait again, and a started program does not inherit it.
        const int fd = ::fileno(f.file);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        char buf[8] = {};
        EXPECT_EQ(std::fread(buf, 1, sizeof buf, f.file), 4u);
        EXPECT_STREQ(buf, "data");
        std::fclose(f.file);
    }
}

TEST_F(DocumentTest, OnlyRegularFilesAreOpened)
{
    FillCurve(H(), 4);
    ASSERT_EQ(::mkfifo(Path("pipe.vhu").c_str(), 0644), 0);
    std::filesystem::create_directory(Path("folder.vhu"));
    std::filesystem::create_symlink("/dev/null", Path("device.vtu"));
    for (const char* name : {"pipe.vhu", "folder.vhu", "device.vtu"}) {
        SCOPED_TRACE(name);
        ui.Clear();
        bool opened = true;
        {
            BlockGuard guard;
            opened = doc->OnOpenDocument(Path(name));
        }
        EXPECT_FALSE(opened);
        EXPECT_EQ(ui.MessageTexts(),
                  std::vector<std::string>{Path(name) + " is not a regular file.\nLoading aborted."});
        EXPECT_TRUE(H().m_CurveValid[4].bValid); // refused before the document gave anything up
    }
    // A link to a regular file is opened as the file.
    const std::string saved = SavedFile("saved.vhu");
    std::filesystem::create_symlink(saved, Path("link.vhu"));
    ui.Clear();
    EXPECT_TRUE(doc->OnOpenDocument(Path("link.vhu")));
    EXPECT_TRUE(ui.messages.empty());
}

// How a child process ended, and what it wrote to its pipe.
struct ChildEnd {
    int status = -1; // as waitpid gives it
    std::string out;
    bool ExitedCleanly() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs `body` in a forked child that writes its findings to the descriptor it is given;
// an alarm ends a child that hangs.
ChildEnd InChild(const std::function<void(int)>& body)
{
    ChildEnd end;
    int fds[2];
    if (::pipe(fds) != 0) return end;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(30);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        end.out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (pid > 0) ::waitpid(pid, &end.status, 0);
    return end;
}

void Send(int fd, const std::string& text)
{
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
}

// With the program's start-up call, a save beyond the file size limit fails through the
// save's own error path and the program goes on.
TEST_F(DocumentTest, SaveBeyondTheFileSizeLimitFailsAndTheProgramGoesOn)
{
    const std::string path = SavedFile("limit.vhu", "old");
    const auto before = ReadAll(path);
    FillCurve(H(), 9);
    for (rlim_t limit : {rlim_t{4096}, static_cast<rlim_t>(before.size() + 1000)}) {
        SCOPED_TRACE(limit);
        const ChildEnd end = InChild([&](int out) {
            vdcore::IgnoreFileSizeSignal();
            rlimit lim{};
            ::getrlimit(RLIMIT_FSIZE, &lim);
            lim.rlim_cur = limit;
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return Send(out, "no limit");
            ui.Clear();
            Send(out, doc->OnSaveDocument(path) ? "saved" : "failed");
            for (const std::string& m : ui.MessageTexts())
                Send(out, "|" + m);
        });
        EXPECT_TRUE(end.ExitedCleanly()) << "child status " << end.status;
        EXPECT_EQ(end.out, "failed|Saving Failed!");
        EXPECT_EQ(ReadAll(path), before);
        EXPECT_TRUE(NoTemporaryFiles());
    }
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Which temporaries saves take, for the length of a scope.
class UnnamedTemporaries
{
  public:
    explicit UnnamedTemporaries(bool allowed) { vdcore::ReplacingFile::AllowUnnamed(allowed); }
    ~UnnamedTemporaries() { vdcore::ReplacingFile::AllowUnnamed(true); }
};

// The one name in a folder of two that is not `file`.
std::string OtherThan(const std::string& file, const std::vector<std::string>& names)
{
    return names.size() == 2 ? (names[0] == file ? names[1] : names[0]) : std::string();
}

// A save that a child process starts and does not finish: it writes part of the new file
// and ends without a word, by _exit or by SIGKILL.
ChildEnd KilledSave(const std::string& path, bool killed)
{
    return InChild([&](int) {
        vdcore::ReplacingFile file;
        if (!file.Open(path)) return;
        const std::vector<char> part(100000, 'n');
        std::fwrite(part.data(), 1, part.size(), file.Stream());
        std::fflush(file.Stream());
        if (killed) ::raise(SIGKILL);
        ::_exit(0);
    });
}

// A save that never ends leaves nothing beside the file it would have replaced.
TEST_F(FileTest, AKilledSaveLeavesNoFileBehind)
{
    WriteAll(Path("data.vhu"), {'o', 'l', 'd'});
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "SIGKILL" : "_exit");
        const ChildEnd end = KilledSave(Path("data.vhu"), killed);
        EXPECT_EQ(WIFSIGNALED(end.status), killed) << end.status;
        EXPECT_EQ(Names(dir), std::vector<std::string>{"data.vhu"});
        EXPECT_EQ(ReadAll(Path("data.vhu")), (std::vector<unsigned char>{'o', 'l', 'd'}));
    }
}

// Where a file system has no unnamed files the save goes through a named temporary; one
// that a killed save left is removed by the next save of the file, one of a save still
// under way is not.
TEST_F(FileTest, TheNamedTemporaryOfAKilledSaveGoesWithTheNextSave)
{
    const UnnamedTemporaries named(false);
    const std::string path = Path("data.vhu");
    WriteAll(path, {'o', 'l', 'd'});
    const ChildEnd end = KilledSave(path, true);
    ASSERT_TRUE(WIFSIGNALED(end.status)) << end.status;
    auto names = Names(dir);
    ASSERT_EQ(names.size(), 2u); // the file and the killed save's temporary
    const std::string killed = OtherThan("data.vhu", names);

    // The next save removes it.
    vdcore::ReplacingFile running;
    ASSERT_TRUE(running.Open(path));
    std::fputs("running", running.Stream());
    names = Names(dir);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(OtherThan("data.vhu", names), killed);
    const std::string runningTemp = OtherThan("data.vhu", names);

    // A save beside one under way leaves that one's temporary alone.
    vdcore::ReplacingFile next;
    ASSERT_TRUE(next.Open(path));
    std::fputs("next", next.Stream());
    names = Names(dir);
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(std::count(names.begin(), names.end(), runningTemp), 1);
    ASSERT_TRUE(next.Commit());
    EXPECT_EQ(ReadAll(path), (std::vector<unsigned char>{'n', 'e', 'x', 't'}));
    ASSERT_EQ(Names(dir).size(), 2u);
    ASSERT_TRUE(running.Commit());
    EXPECT_EQ(Names(dir), std::vector<std::string>{"data.vhu"});
    EXPECT_EQ(ReadAll(path), (std::vector<unsigned char>{'r', 'u', 'n', 'n', 'i', 'n', 'g'}));
}

// Either kind of temporary ends as a file with the replaced file's mode, or a new file's.
TEST_F(FileTest, TheSavedFileKeepsTheModeOfTheOneItReplaces)
{
    const mode_t mask = ::umask(022);
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        const UnnamedTemporaries kind(unnamed);
        const std::string old = Path(unnamed ? "old1" : "old2"), fresh = Path(unnamed ? "new1" : "new2");
        WriteAll(old, {'o'});
        ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
        for (const std::string& path : {old, fresh}) {
            vdcore::ReplacingFile file;
            ASSERT_TRUE(file.Open(path));
            std::fputs("x", file.Stream());
            ASSERT_TRUE(file.Commit());
        }
        struct stat st {
        };
        ASSERT_EQ(::stat(old.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    ::umask(mask);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"new1", "new2", "old1", "old2"}));
}

} // namespace
} // namespace filetest
