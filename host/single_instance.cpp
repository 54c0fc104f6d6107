// The single-instance lock, the hand-over socket and its listener.
#include "host/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/host.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

// The first process to lock a file in a per-user folder becomes the instance; a later one sends
// its command line or a wakeup over a Unix socket and learns from the answer whether it was taken.
// The instance's listener thread accepts connections and posts what they bring to the backend as
// messages. Host_singleInstance must come first, then HostInstance_listen, and
// Host_releaseInstance ends both. The file lock is held throughout, which is what entitles its
// owner to replace or remove the socket.
struct HostInstance {
    int lockFd = -1;
    int listenFd = -1;
    int stopFd = -1;
    std::string socketPath;
    std::thread listener;
    HostState* host = nullptr;
};

namespace {

// A hand-over is read within this time, however its bytes trickle in.
constexpr auto k_readTime = std::chrono::seconds(2);

// Fills the whole buffer or fails; a peer that closes early counts as failure. The deadline is a
// point in time, so several reads can share one, and the default gives a call two seconds of its
// own.
bool readAll(int fd, void* buffer, std::size_t bytes,
             std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + k_readTime)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (bytes > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const ssize_t n = ::read(fd, p, bytes);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* buffer, std::size_t bytes)
{
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (bytes > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process. A short send continues with the rest.
        const ssize_t n = ::send(fd, p, bytes, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool socketAddress(const std::string& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, which leaves room for the terminating zero that
    // the memset put there.
    if (path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

// Hands text over to the instance listening at path; true when it answered 0.
bool handOver(const std::string& path, const char16_t* text)
{
    sockaddr_un address;
    if (!socketAddress(path, &address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (ok) {
        const bool wakeup = text != nullptr && UStr_compare(text, Host_wakeupArgument) == 0;
        const std::size_t chars = text != nullptr ? UStr_len(text) : 0;
        // The length counts the terminator: "ab" is sent as (2 + 1) * 2 = 6 bytes and a null text
        // as 2. A wakeup has no body.
        const std::uint32_t header[2] = {wakeup ? std::uint32_t{HostHandOver_wakeup}
                                                : std::uint32_t{HostHandOver_commandLine},
                                         wakeup ? 0u : static_cast<std::uint32_t>((chars + 1) * 2)};
        static constexpr char16_t empty[1] = {0};
        ok = header[1] <= HostHandOver_maxBytes && writeAll(fd, header, sizeof header) &&
             (header[1] == 0 || writeAll(fd, text != nullptr ? text : empty, header[1]));
        // Starts at 1 so that only a 0 received from the other side counts as success.
        std::uint32_t answer = 1;
        ok = ok && readAll(fd, &answer, sizeof answer) && answer == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

// Serves one connection and leaves closing fd to the caller. The answer is sent only after the
// backend took the message; on failure the peer sees the connection close without one, and its
// handOver returns false.
ErrorNumber HostInstance_serve(HostState* host, int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    // Only a peer process running under the same user id is served.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        peer.uid != ::getuid())
        return Err_badArgument;
    // Header and text share this deadline: if the header takes 1.5 seconds, half a second is left
    // for the text.
    const auto deadline = std::chrono::steady_clock::now() + k_readTime;
    std::uint32_t header[2] = {0, 0};
    if (!readAll(fd, header, sizeof header, deadline))
        return Err_badArgument;
    const HostBackend* b = host->backend;
    if (b == nullptr)
        return Err_nullArgument;
    if (header[0] == HostHandOver_wakeup && header[1] == 0) {
        if (b->post(b->data, HostMsg_repaint, 0, 0) != 0)
            return Err_badArgument;
    } else if (header[0] == HostHandOver_commandLine && header[1] >= 2 && header[1] <= HostHandOver_maxBytes &&
               header[1] % 2 == 0) {
        // The record and its text in one block, freed by the window.
        auto* data = static_cast<HostCopyData*>(Heap_alloc(sizeof(HostCopyData) + header[1]));
        if (data == nullptr)
            return Err_outOfMemory;
        auto* text = reinterpret_cast<char16_t*>(data + 1);
        if (!readAll(fd, text, header[1], deadline)) {
            Heap_free(data);
            return Err_badArgument;
        }
        data->tag = HostCopy_commandLine;
        data->bytes = header[1];
        data->data = text;
        // Once the post succeeds, the block belongs to the receiver of the message; a refused post
        // leaves it here to be freed.
        if (b->post(b->data, HostMsg_handOver, 0, reinterpret_cast<std::uintptr_t>(data)) != 0) {
            Heap_free(data);
            return Err_badArgument;
        }
    } else {
        return Err_badArgument;
    }
    const std::uint32_t answer = 0;
    (void)writeAll(fd, &answer, sizeof answer);
    return Err_none;
}

namespace {

// Connections are served one after another, and the read deadline limits how long a silent peer
// keeps the next one waiting.
void listenLoop(HostInstance* instance)
{
    for (;;) {
        pollfd pfd[2] = {{instance->listenFd, POLLIN, 0}, {instance->stopFd, POLLIN, 0}};
        if (::poll(pfd, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop signal is looked at before accepting, so a waiting connection does not delay
        // the shutdown.
        if (pfd[1].revents != 0)
            return;
        const int fd = ::accept4(instance->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        (void)HostInstance_serve(instance->host, fd);
        ::close(fd);
    }
}

}  // namespace

// Returns an empty string when no usable folder exists, and the caller then runs without a lock.
std::string HostInstance_folder()
{
    std::string folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        folder = std::string(runtime) + "/torvex";
    else
        folder = "/tmp/torvex-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st{};
    // An existing folder passes mkdir, so it is checked here: lstat does not follow a symbolic
    // link, and the folder must belong to this user with mode exactly 0700.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0777) != 0700)
        return {};
    return folder;
}

// Returns 1 when another instance took the command line and 0 when this process should go on. With
// 0, out may still be null: it is set only when the lock was obtained.
int Host_singleInstance(const char16_t* commandLine, HostInstance** out)
{
    *out = nullptr;
    const std::string folder = HostInstance_folder();
    if (folder.empty())
        return 0;
    const std::string lockPath = folder + "/instance.lock";
    // O_CLOEXEC keeps the descriptor, and with it the lock, from passing to programs that this
    // process executes.
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0)
        return 0;
    const std::string socketPath = folder + "/instance.socket";
    // The kernel drops this lock when its holder ends, even after a crash, so a leftover lock file
    // does no harm.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd);
        // Another instance holds the lock: hand over, or run alone when it
        // does not answer (it is starting, or it is stuck).
        return handOver(socketPath, commandLine) ? 1 : 0;
    }
    auto* instance = new HostInstance();
    instance->lockFd = lockFd;
    instance->socketPath = socketPath;
    *out = instance;
    return 0;
}

ErrorNumber HostInstance_listen(HostInstance* instance, HostState* host)
{
    if (instance == nullptr || host == nullptr || host->backend == nullptr)
        return Err_nullArgument;
    sockaddr_un address;
    if (!socketAddress(instance->socketPath, &address))
        return Err_badArgument;
    // The lock is ours: a socket left there belongs to an instance that
    // ended without removing it.
    (void)::unlink(instance->socketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Err_badArgument;
    // Binding fails if the path already exists, which is why the old socket is unlinked first.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return Err_badArgument;
    }
    (void)::chmod(instance->socketPath.c_str(), 0600);
    instance->stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (instance->stopFd < 0) {
        ::close(fd);
        return Err_syncCreate;
    }
    // These fields must be set before the thread starts, because listenLoop reads them without a
    // lock.
    instance->listenFd = fd;
    instance->host = host;
    instance->listener = std::thread(listenLoop, instance);
    return Err_none;
}

// Can be called again, or without a listener: closed descriptors are set to -1 and the thread is
// joined only if it runs.
void HostInstance_stopListening(HostInstance* instance)
{
    if (instance == nullptr)
        return;
    if (instance->listener.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(instance->stopFd, &one, sizeof one);
        // Writing to the eventfd wakes the poll. The join comes before the closes, so the loop
        // never polls a descriptor that is already closed.
        instance->listener.join();
    }
    if (instance->listenFd >= 0) {
        ::close(instance->listenFd);
        instance->listenFd = -1;
        (void)::unlink(instance->socketPath.c_str());
    }
    if (instance->stopFd >= 0)
        ::close(instance->stopFd);
    instance->stopFd = -1;
}

void Host_releaseInstance(HostInstance* instance)
{
    if (instance == nullptr)
        return;
    // The socket is removed while the lock is still held; the other way round, a new instance
    // could have its fresh socket unlinked.
    HostInstance_stopListening(instance);
    if (instance->lockFd >= 0)
        ::close(instance->lockFd);
    delete instance;
}
