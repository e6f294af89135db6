// Waiting on real events in tests: the main loop is iterated until a condition holds. Header only,
// so that every test binary that runs a main loop can use it without another library.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace apptest {

using namespace std::chrono_literals;

// Iterates the default main context until the condition holds; false when the time ran out.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool expired = false;
    // Wakes the loop at the deadline even when nothing else happens.
    const guint timer = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    bool met = condition();
    while (!met && !expired && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        met = condition();
    }
    if (!expired)
        g_source_remove(timer);
    return met;
}

}  // namespace apptest
