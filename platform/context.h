// The engine context: one record per engine, passed first to nearly every
// engine and platform function. Each module keeps its state in one word of
// it, set by the module's initialiser and cleared by its finaliser.
#pragma once

struct PalPlatform;
struct VfsState;

struct EngineContext {
    PalPlatform* platform = nullptr;  // platform core record (Pal_init)
    VfsState* vfs = nullptr;          // stream layer (Vfs_init)
    // Further module words are added by their modules.
};
