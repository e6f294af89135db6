// Delivery of keychain events: callbacks registered by any thread, delivered on the thread that
// runs the loop. Both the Linux keychain services and the tests' keychain build on it.
#pragma once

#include "PlatformKeychain.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace plat {

class KeychainEventHub {
public:
    OSStatus addCallback(KeychainCallback callback, uint32_t eventMask, void* context);

    // Runs until stop(); each posted event goes to every callback whose mask asks for it.
    void run();
    void stop();

    // Queues an event; returns its sequence number (1, 2, ...).
    uint64_t post(KeychainEvent event);
    // Waits until the loop has delivered the event with that sequence number.
    void waitDelivered(uint64_t sequence);

private:
    struct Registration {
        KeychainCallback callback;
        uint32_t mask;
        void* context;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Registration> callbacks_;
    std::deque<KeychainEvent> queue_;
    uint64_t posted_ = 0;
    uint64_t delivered_ = 0;
    bool stopped_ = false;
};

}  // namespace plat
