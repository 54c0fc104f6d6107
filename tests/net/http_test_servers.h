// Test support for the HTTP tests: real servers (nginx, tinyproxy, openssl
// s_server, httpbin, the odd-behaviour script) started on 127.0.0.1 with a
// free port and stopped by pid, a test certificate authority, and curl.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/socket_test_support.h"

extern char** environ;

namespace httptest {

using sockettest::runTool;
using sockettest::TempDir;

// A port nobody listens on right now.
inline int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

inline bool accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// True when process pid holds a socket listening on port (IPv4 or IPv6).
inline bool listensOn(pid_t pid, int port)
{
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            // "sl local_address rem_address st ... uid timeout inode": the
            // address ends in ":PORT" (hex), state 0A is listening.
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode) ||
                state != "0A")
                continue;
            const std::size_t colon = local.rfind(':');
            if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                inodes.push_back("socket:[" + inode + "]");
        }
    }
    if (inodes.empty())
        return false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        for (const std::string& inode : inodes)
            if (target == inode)
                return true;
    }
    return false;
}

// The full path of a program, empty when it is not installed.
inline std::string findProgram(const std::string& name)
{
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/bin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// A server process listening on port; killed by pid when the record goes.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts argv with its output in logPath and waits up to 10 s until it
    // listens on port; false when it ends first.
    bool start(const std::vector<std::string>& argv, int port, const std::string& logPath)
    {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int r = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (r != 0) {
            pid_ = -1;
            return false;
        }
        for (int i = 0; i < 1000; i++) {
            // Another process may hold the port (it was free when picked):
            // only a listening socket of our own process counts, and ours
            // then fails to bind and ends.
            if (listensOn(pid_, port))
                return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// Starts the server argvFor(port) makes on a free port, and again on a new
// one when another process took the port between its pick and the server's
// bind. The port, or 0 when the server would not start.
template <typename ArgvFor>
int startOnFreePort(ServerProcess& server, ArgvFor argvFor, const std::string& logPath)
{
    for (int attempt = 0; attempt < 5; attempt++) {
        const int port = freePort();
        if (port != 0 && server.start(argvFor(port), port, logPath))
            return port;
    }
    return 0;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A test CA (ca.pem) and a server certificate for 127.0.0.1 and localhost
// signed by it (server.pem, server.key), and a self-signed one (self.pem,
// self.key), made with the openssl tool in dir. false when it fails.
inline bool makeCertificates(const std::string& dir)
{
    auto f = [&](const char* name) { return dir + "/" + name; };
    writeFile(f("san.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    return runTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                    "/CN=Nimbo Test CA", "-keyout", f("ca.key"), "-out", f("ca.pem")}) == 0 &&
           runTool({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                    f("server.key"), "-out", f("server.csr")}) == 0 &&
           runTool({"openssl", "x509", "-req", "-in", f("server.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"),
                    "-CAcreateserial", "-days", "2", "-extfile", f("san.ext"), "-out", f("server.pem")}) == 0 &&
           runTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                    "/CN=self-signed.example", "-keyout", f("self.key"), "-out", f("self.pem")}) == 0;
}

// curl's bytes of url (identity encoding), or "<curl failed>".
inline std::string curlFetch(const std::string& url, const std::string& outPath, const std::string& caFile = {})
{
    std::vector<std::string> argv = {"curl", "-s", "-f", "--noproxy", "*", "-o", outPath};
    if (!caFile.empty()) {
        argv.push_back("--cacert");
        argv.push_back(caFile);
    }
    argv.push_back(url);
    if (runTool(argv) != 0)
        return "<curl failed>";
    return readFile(outPath);
}

}  // namespace httptest
