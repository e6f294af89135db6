// Waiting on real events in tests: the main loop is iterated until a condition holds.
#pragma once

#include <chrono>
#include <functional>

namespace apptest {

using namespace std::chrono_literals;

// Iterates the default main context until the condition holds; false when the time ran out.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s);

}  // namespace apptest
