// What the stream layer and its schemes share: the scheme records and the
// entry points of the Mem and File schemes.
#pragma once

#include "net/vfs.h"

// The layer's word on the engine context.
struct VfsState {
    void* cacheManager;  // owned by the cache manager
    void* httpClient;    // owned by the HTTP client
    const VfsScheme* schemes[VfsScheme_none];  // by VfsSchemeIndex (Vfs_registerScheme)
};

extern const VfsScheme AboutScheme_record;
extern const VfsScheme FileScheme_record;
extern const VfsScheme MemScheme_record;

// Makes handle (already on schemeIndex 3) a reader of a new block over data.
// Flags outside 0x7C31 give 769. An owned block is freed on failure.
[[nodiscard]] ErrorNumber MemScheme_openBlock(EngineContext* ctx, VfsHandle* handle, const void* data,
                                              std::size_t length, int owned, std::uint32_t flags,
                                              std::uint32_t* effective);

// New UTF-16 path of a file URL: its host's folder followed by the decoded
// path with "." and ".." segments resolved. 10 without host, 801 for an
// unknown host, 803 when ".." would leave the folder, 1 out of memory or
// without path.
[[nodiscard]] ErrorNumber FileScheme_mapHost(const Url* url, char16_t** path, EngineContext* ctx);
