/*
 * Keeps registrations in one list under a mutex. A post copies the matching handlers while locked,
 * then calls them in the order they were added, so an observer added by a handler is first reached
 * by the next post.
 */
#include "NotificationCenter.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(const void* observer, const std::string& name, Handler handler)
{
    std::lock_guard lock(mutex_);
    // Adding the same observer and name twice makes two registrations, and both are called.
    registrations_.push_back({observer, name, std::move(handler), nextId_++});
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name)
{
    std::lock_guard lock(mutex_);
    std::erase_if(registrations_,
                  [&](const Registration& r) { return r.observer == observer && (name.empty() || r.name == name); });
}

void NotificationCenter::post(const std::string& name, std::any object)
{
    const Notification notification{name, std::move(object)};
    std::vector<std::pair<unsigned long, Handler>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& r : registrations_)
            if (r.name == name)
                targets.emplace_back(r.id, r.handler);
    }
    // Handlers run unlocked so that they can add or remove observers; one removed meanwhile is skipped.
    for (const auto& [id, handler] : targets) {
        bool stillRegistered;
        {
            std::lock_guard lock(mutex_);
            // The id stands for one registration, not for its observer: an observer removed and
            // added again during the post has a new id, so its old handler is skipped.
            stillRegistered = std::any_of(registrations_.begin(), registrations_.end(),
                                          [id = id](const Registration& r) { return r.id == id; });
        }
        if (stillRegistered)
            handler(notification);
    }
}

}  // namespace platform
