// Test support for the socket tests: running tools, a temporary folder, the
// loopback server script started and stopped by pid, and a platform thread
// runner with stop timing.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace sockettest {

// Runs argv[0] (looked up on the PATH) with its output discarded; the exit
// status, or -1 when it could not run.
inline int runTool(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A private temporary folder, removed with its contents.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "nimbo-socket-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The loopback server script (socket_server.py) with its services. Stopped
// by pid in the destructor; the script also ends when its standard input
// closes, should this process die first.
class LoopbackServer {
public:
    LoopbackServer() = default;
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Starts the script with the services described; false (with the
    // reason in error()) when it did not come up within 20 seconds.
    bool start(const std::vector<std::string>& services)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            error_ = "pipe";
            return false;
        }
        std::vector<std::string> argv = {"/usr/bin/python3", NIMBO_SOCKET_SERVER_SCRIPT};
        argv.insert(argv.end(), services.begin(), services.end());
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        int r = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (r != 0) {
            pid_ = -1;
            error_ = "spawn";
            return false;
        }
        std::string line;
        for (;;) {
            pollfd p = {output_, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) {
                error_ = "no answer";
                return false;
            }
            char c;
            if (read(output_, &c, 1) != 1) {
                error_ = "ended: " + line;
                return false;
            }
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line == "ready")
                return true;
            std::string::size_type space = line.find(' ');
            if (space != std::string::npos)
                ports_[line.substr(0, space)] = std::atoi(line.c_str() + space + 1);
            line.clear();
        }
    }

    void stop()
    {
        if (input_ >= 0)
            close(input_);
        if (output_ >= 0)
            close(output_);
        input_ = output_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    int port(const std::string& name) const
    {
        auto it = ports_.find(name);
        return it == ports_.end() ? 0 : it->second;
    }
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::map<std::string, int> ports_;
    std::string error_;
};

}  // namespace sockettest
