/*
 * Exercises registration, posting and removal of observers on a local center for each test, so no
 * registrations carry over. Handlers run during post, and the checks rely on that by looking at
 * the results right after it.
 */
#include <gtest/gtest.h>

#include "NotificationCenter.h"

namespace platform {
namespace {

TEST(NotificationCenter, DeliversToEveryObserverOfTheNameWithTheObject)
{
    NotificationCenter center;
    // Only the addresses of these integers matter: they identify the observers, and their values
    // are never read.
    int a = 0, b = 0;
    std::vector<std::string> seen;
    center.addObserver(&a, "open",
                       [&](const Notification& n) { seen.push_back("a " + std::any_cast<std::string>(n.object)); });
    center.addObserver(&b, "open",
                       [&](const Notification& n) { seen.push_back("b " + std::any_cast<std::string>(n.object)); });
    center.addObserver(&b, "other", [&](const Notification&) { seen.push_back("b other"); });
    center.post("open", std::string("http://localhost:8080"));
    // Delivery follows the order of registration, and the handler for "other" stays silent.
    EXPECT_EQ(seen, (std::vector<std::string>{"a http://localhost:8080", "b http://localhost:8080"}));
}

TEST(NotificationCenter, RemovedObserversHearNothingAndRemovingTwiceIsHarmless)
{
    NotificationCenter center;
    int a = 0;
    int calls = 0;
    center.addObserver(&a, "active", [&](const Notification&) { ++calls; });
    center.removeObserver(&a, "active");
    center.removeObserver(&a, "active");
    center.post("active");
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, AnObserverMayRemoveItselfOrAnotherWhileNotified)
{
    NotificationCenter center;
    int a = 0, b = 0;
    int calls = 0;
    // The first post calls this handler, which also drops b before its turn, so calls stays at 1
    // through both posts.
    center.addObserver(&a, "active", [&](const Notification&) {
        ++calls;
        center.removeObserver(&a);
        center.removeObserver(&b);
    });
    center.addObserver(&b, "active", [&](const Notification&) { ++calls; });
    center.post("active");
    center.post("active");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform
