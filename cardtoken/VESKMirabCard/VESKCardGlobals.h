// Process-wide state of the card library, exported under the names the module documents.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <unordered_set>

using VESKStorageSet = std::unordered_set<const void*>;

extern "C" {

// The handle registry's set of addresses; made on first use, never freed.
extern VESKStorageSet* gStorages;

// Keychain-event thread. gMultiThreaded: started in this process (set once, only VESKInitialize
// touches it). gEndCallBack: the thread registered its callback and made its first count.
// gSmartcardCount: keychains in the dynamic search list at the last count, 0 before the first;
// written and read only under gMutex.
extern unsigned char gMultiThreaded;
extern pthread_t gEventThread;
extern std::atomic<unsigned char> gEndCallBack;
extern pthread_mutex_t gMutex;
extern int32_t gSmartcardCount;

}  // extern "C"
