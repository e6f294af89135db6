/*
 * Queues keychain events from any thread and hands them to the registered callbacks on the thread
 * inside run(). One mutex guards all state, and one condition variable wakes both the loop and the
 * waiters. stop() ends the loop without delivering what is still queued, and it releases the
 * waiters too.
 */
#include "KeychainEventHub.h"

namespace plat {

OSStatus KeychainEventHub::addCallback(KeychainCallback callback, uint32_t eventMask, void* context)
{
    std::lock_guard lock(mutex_);
    callbacks_.push_back({callback, eventMask, context});
    return kStatusOK;
}

void KeychainEventHub::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
        if (stopped_)
            return;
        const KeychainEvent event = queue_.front();
        queue_.pop_front();
        const std::vector<Registration> targets = callbacks_;
        // Callbacks run unlocked: they may call back into the keychain services.
        lock.unlock();
        KeychainCallbackInfo info;
        // The mask's bit number is the event's value: event 3 needs mask bit 8.
        for (const Registration& r : targets)
            if (r.mask & (1u << event))
                r.callback(event, &info, r.context);
        lock.lock();
        // Events leave the queue in posting order, so this count equals the sequence number of the
        // event just delivered.
        ++delivered_;
        changed_.notify_all();
    }
}

void KeychainEventHub::stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

uint64_t KeychainEventHub::post(KeychainEvent event)
{
    std::lock_guard lock(mutex_);
    queue_.push_back(event);
    changed_.notify_all();
    return ++posted_;
}

void KeychainEventHub::waitDelivered(uint64_t sequence)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return delivered_ >= sequence || stopped_; });
}

}  // namespace plat
