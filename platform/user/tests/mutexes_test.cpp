// Mutexes: ownership within the process, names across processes.
#include "vdwin/win.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vdwin;

namespace
{

// Checks mutexes among the threads of one process, names within a process, and names shared with a
// forked child. The process id in each name keeps test runs that overlap from meeting. A test that
// forks must build its name before the fork, since the child's own id would give a different one.
std::string UniqueName(const char* prefix, const char* what)
{
    return std::string(prefix) + "vdtest_" + what + "_" + std::to_string(getpid());
}

TEST(Mutexes, OwnershipIsRecursiveAndPerThread)
{
    // Created as owned, so the wait below makes it held twice: two releases succeed and the third
    // fails with ERROR_NOT_OWNER.
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // owner re-enters
    DWORD otherWait = 0;
    std::thread other([&] { otherWait = WaitForSingleObject(m, 0); });
    other.join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    std::thread taker([&] {
        // Ownership belongs to the thread, so the same thread has to release it before it ends.
        otherWait = WaitForSingleObject(m, 0);
        ReleaseMutex(m);
    });
    taker.join();
    EXPECT_EQ(otherWait, WAIT_OBJECT_0);
    CloseHandle(m);
}

TEST(Mutexes, SecondCreateInTheProcessFindsTheName)
{
    for (const char* prefix : {"Global\\", "Local\\", ""}) {
        std::string name = UniqueName(prefix, "inproc");
        HANDLE first = CreateMutexA(nullptr, FALSE, name.c_str());
        ASSERT_NE(first, nullptr) << name;
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << name;
        HANDLE second = CreateMutexA(nullptr, FALSE, name.c_str());
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << name;
        EXPECT_NE(second, first);
        CloseHandle(second);
        CloseHandle(first);
        // Both handles are closed by now, so the name is free and counts as new again.
        HANDLE again = CreateMutexA(nullptr, FALSE, name.c_str());
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << name;
        CloseHandle(again);
    }
}

TEST(Mutexes, GlobalAndLocalAreSeparateNamespaces)
{
    std::string bare = UniqueName("", "spaces");
    HANDLE global = CreateMutexA(nullptr, FALSE, ("Global\\" + bare).c_str());
    HANDLE local = CreateMutexA(nullptr, FALSE, ("Local\\" + bare).c_str());
    // This is the result of the Local create; the Global mutex with the same bare name is still
    // open and must not count.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE plain = CreateMutexA(nullptr, FALSE, bare.c_str()); // plain names are local
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    for (HANDLE h : {global, local, plain})
        CloseHandle(h);
}

// The child creates and holds the name; the parent must see it as taken while
// the child holds it, and as free once the child has closed it.
TEST(Mutexes, NameHeldByAnotherProcessAlreadyExists)
{
    const std::string name = UniqueName("Global\\", "xproc") + "_0_already_in_use";
    // Two pipes keep the processes in step: the child reports that it holds the name, the parent
    // tells it to let go, and the child reports again after closing.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
        // The last error is read right after the create, before other calls can change it. Exit
        // status 1 means the child did not get a new mutex, 2 that closing it failed.
        int status = m && GetLastError() == ERROR_SUCCESS ? 0 : 1;
        char c = 'h';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1); // hold until the parent has looked
        if (!CloseHandle(m)) status = 2;
        (void)!write(toParent[1], &c, 1);
        // _exit skips the exit handlers and buffered output the child copied from the parent.
        _exit(status);
    }
    char c;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    HANDLE seen = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Closed before the child lets go; otherwise the parent's own handle would keep the name taken
    // for the last create.
    EXPECT_TRUE(CloseHandle(seen));

    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    // Waits for the second byte, which the child sends only after its CloseHandle.
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    HANDLE free = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(free);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);
}

// A holder that dies without closing frees the name: its lock goes with the process.
TEST(Mutexes, NameIsFreedWhenTheHolderDies)
{
    const std::string name = UniqueName("Global\\", "dies");
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
        // Tells the parent whether the create worked, so that a name which was never held does not
        // pass as one that was freed.
        char c = m ? 'h' : 'x';
        (void)!write(toParent[1], &c, 1);
        _exit(0); // no CloseHandle
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    EXPECT_EQ(c, 'h');
    int status = 0;
    // The lock goes only when the process ends, so the name may be tried again only after this
    // wait.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(m);
    close(toParent[0]);
    close(toParent[1]);
}

} // namespace
