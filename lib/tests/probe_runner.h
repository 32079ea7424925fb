/*
 * Starts the probe as a child process, collects its standard output and lets a test look up
 * results by call name and device. RunProbe builds the environment and argument list, spawns the
 * child, reads the pipe to its end and then waits for the exit status. The ProbeResult it returns
 * is plain text plus that status, which line(), code() and report() search on demand.
 */
#pragma once
// Runs the probe program with a machine configuration of its own and returns
// what it printed. Each run gets a private folder for the named mutexes unless
// it shares this process's (to meet a board this process holds).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct ProbeResult {
    // Stays -1 when the pipe or the spawn failed and no child ran.
    int exitCode = -1;
    std::string out;
    // The line of a call: "<call> <device> ...", without the call and device.
    std::string line(const std::string& call, int device) const
    {
        // The trailing space keeps device 1 from matching device 10. The match is tried only at
        // line starts, and the first hit wins.
        const std::string head = call + " " + std::to_string(device) + " ";
        for (std::size_t pos = 0; pos < out.size();) {
            std::size_t end = out.find('\n', pos);
            if (end == std::string::npos) end = out.size();
            if (out.compare(pos, head.size(), head) == 0)
                return out.substr(pos + head.size(), end - pos - head.size());
            pos = end + 1;
        }
        return "<missing " + head + ">";
    }
    // atoi stops at the space after the result, so "0 1000001" gives 0.
    int code(const std::string& call, int device) const { return std::atoi(line(call, device).c_str()); }
    // The debug report printed by "report <device>".
    std::string report(int device) const
    {
        const std::size_t at = out.find("report " + std::to_string(device) + " ");
        if (at == std::string::npos) return std::string();
        // Searching from the header's position skips the blocks of reports printed earlier.
        const std::size_t a = out.find("<<<", at), b = out.find(">>>", at);
        return a == std::string::npos || b == std::string::npos ? std::string()
                                                                : out.substr(a + 3, b - a - 3);
    }
};

inline std::string MakeTempDir()
{
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/vd470probeXXXXXX";
    const char* dir = mkdtemp(tmpl);
    return dir ? dir : "/tmp";
}

inline ProbeResult RunProbe(const std::string& config, const std::vector<std::string>& calls,
                            bool shareLocks = false)
{
    ProbeResult result;
    const std::string dir = MakeTempDir();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // The lengths 10 and 16 include the equals sign. Inherited values are dropped so that the
        // child sees just the ones added below, or no VD470_SIM when config is empty.
        if (std::strncmp(*e, "VD470_SIM=", 10) == 0 ||
            (!shareLocks && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) == 0))
            continue;
        env.emplace_back(*e);
    }
    if (!config.empty()) {
        const std::string file = dir + "/machine.cfg";
        FILE* f = std::fopen(file.c_str(), "w");
        std::fputs(config.c_str(), f);
        std::fclose(f);
        env.push_back("VD470_SIM=" + file);
    }
    if (!shareLocks) env.push_back("XDG_RUNTIME_DIR=" + dir);
    // These pointers refer into the strings of env, so env must not change from here until the
    // spawn.
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{VD470_PROBE_PATH};
    args.insert(args.end(), calls.begin(), calls.end());
    std::vector<char*> argv;
    for (auto& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int pipefd[2];
    if (pipe(pipefd) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to close its write end before reading, or read would never report end of
    // file.
    close(pipefd[1]);
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        // Draining comes before waitpid: a child with more output than the pipe holds would block
        // while the parent waited for it.
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
            result.out.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by signal maps to 128 plus its number, for example 134 for SIGABRT (6).
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    close(pipefd[0]);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return result;
}
