// The keychain-event thread: started by the first VESKInitialize of the process, it counts the
// keychains of the dynamic search list (gSmartcardCount, under gMutex) at start and at every
// keychain-list change, for the life of the process.
#pragma once

#include "PlatformKeychain.h"

#include <cstdint>

// Starts the thread once per process and waits (at least one 100 ms pass, about 1.1 s at most)
// for its first count. Later calls do nothing. Returns 1.
int ETInitialize();
// The thread and its state outlive every handle: nothing is stopped. Returns 1.
int ETFinalize();

void* ETEventThread(void* context);
plat::OSStatus ETEventCallback(plat::KeychainEvent event, plat::KeychainCallbackInfo* info, void* context);

// Store and read gSmartcardCount under gMutex.
int ETSetSmartcardCount(int32_t count);
int32_t ETGetSmartcardCount();
