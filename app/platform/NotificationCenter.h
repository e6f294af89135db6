// The default notification center: named notifications with an object, delivered synchronously
// on the posting thread to every observer registered for the name.
#pragma once

#include <any>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct Notification {
    std::string name;
    std::any object;
};

// Names posted by the application and the shell.
inline constexpr const char* kApplicationWillFinishLaunching = "ApplicationWillFinishLaunching";
inline constexpr const char* kApplicationDidFinishLaunching = "ApplicationDidFinishLaunching";
inline constexpr const char* kApplicationDidBecomeActive = "ApplicationDidBecomeActive";

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    void addObserver(const void* observer, const std::string& name, Handler handler);
    // Removes the observer's registrations for the name (all of them when name is empty);
    // removing what was never added does nothing.
    void removeObserver(const void* observer, const std::string& name = {});
    void post(const std::string& name, std::any object = {});

private:
    struct Registration {
        const void* observer;
        std::string name;
        Handler handler;
        unsigned long id;
    };
    std::mutex mutex_;
    std::vector<Registration> registrations_;
    unsigned long nextId_ = 0;
};

}  // namespace platform
