// Test hooks of the thread layer, apart from pal_thread.h so that only the
// tests that use them and pal_thread.cpp include them.
#pragma once

// When set, runs before each thread is started, with the thread's name; a
// non-zero result refuses that thread as if the system could not start it
// (PalThread_create returns Err_threadCreate). Null removes it.
using PalThreadCreateHook = int (*)(const char* name);
void PalThread_setCreateHook(PalThreadCreateHook hook);
