// The request records of the service codes the host answers, and the
// host's calls into the application that the window procedure and the
// service callback make.
#pragma once

#include <cstdint>

#include "app/app_host.h"

struct AppObject;

// Codes 0, 1 and 6: HostAddressRequest, HostTextRequest and
// HostLoginRequest, in app/app_host.h (the application asks them).
// Code 7: HostPromptRequest, in app/app_host.h (the application asks it too).
// Code 10.
struct HostAllowRequest {
    std::uintptr_t unused;
    std::uintptr_t done;
};
// Code 17. (Codes 3, 11, 12, 13, 16, 53 and 65 carry one 32-bit word.)
struct HostQueryRequest {
    std::uintptr_t in;
    std::uintptr_t answer;
};
// Code 29.
struct HostPartialWindowRequest {
    std::uintptr_t unused;
    void* parent;  // View
    void* result;  // View out
    std::int32_t x, y, width, height;
    std::uint32_t id;
};

