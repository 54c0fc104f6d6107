// One running browser per user: a lock file and a Unix socket in the
// user's own folder under $XDG_RUNTIME_DIR ("torvex", mode 0700). The
// process that holds the lock is the running instance and listens on the
// socket; a second start hands its command line over the socket and ends.
// The running instance accepts a hand-over only from its own user.
//
// A hand-over is {tag (32 bits), byte count (32 bits), bytes}: tag 1025
// carries the UTF-16 command line with its terminating zero, tag 1026 a
// wake-up (repaint) without bytes. The answer is a 32-bit 0.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

struct HostState;

enum : std::uint32_t {
    HostHandOver_commandLine = 1025,
    HostHandOver_wakeup = 1026,
    HostHandOver_maxBytes = 64 * 1024,
};

struct HostInstance;

// The instance folder: $XDG_RUNTIME_DIR/torvex, else /tmp/torvex-UID; made
// with mode 0700 when missing, refused ("" returned) when it is not a
// folder of this user's with that mode.
std::string HostInstance_folder();

// Step 1 of the single-instance rule: takes the lock, or when another
// process holds it hands it commandLine (a wake-up when it is the wake-up
// argument). 1 when handed over (this process ends), 0 otherwise; *out is
// the instance record when this process holds the lock (null otherwise).
int Host_singleInstance(const char16_t* commandLine, HostInstance** out);
// Starts listening on the socket (a stale one is replaced): each accepted
// hand-over is posted to host's window (message 1032, or 1026 for a
// wake-up). 0 or an error.
[[nodiscard]] ErrorNumber HostInstance_listen(HostInstance* instance, HostState* host);
// Serves one accepted connection fd: a hand-over from this process's user
// is posted to host's window and answered. Err_badArgument for another
// user, a malformed or cut hand-over, or a window that takes no message;
// Err_outOfMemory. Nothing is posted on failure.
[[nodiscard]] ErrorNumber HostInstance_serve(HostState* host, int fd);
// Stops listening and removes the socket; the lock stays. Null accepted.
void HostInstance_stopListening(HostInstance* instance);
// Stops listening, removes the socket and releases the lock. Null accepted.
void Host_releaseInstance(HostInstance* instance);
