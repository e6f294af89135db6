// One token per press: what lets an address leave for the desktop, on a clock of the test's.
#include <gtest/gtest.h>

#include <vector>

#include "UserActivation.h"

namespace {

using shell::UserActivation;

enum class Step { Press, Release, Consume };

// One scripted sequence. The steps run in the order written, and `consumed` holds one answer per
// Consume step; presses and releases add none.
struct ActivationCase {
    // Becomes the suffix of the test's name through the generator below, so it must be unique and
    // hold only letters, digits and underscores.
    const char* name;
    // Each step at a time in microseconds, and what each consume answers.
    std::vector<std::pair<Step, gint64>> steps;
    std::vector<bool> consumed;
};

class Activation : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(Activation, LetsOneAddressOutPerPress)
{
    gint64 now = 0;
    // The clock reads `now` by reference, so a step moves time by assignment, and `now` must
    // outlive the activation.
    UserActivation activation([&] { return now; });
    std::vector<bool> consumed;
    for (const auto& [step, at] : GetParam().steps) {
        // Time moves before the call, so a clock read during the step gives this step's time.
        now = at;
        switch (step) {
        case Step::Press:
            activation.pressed();
            break;
        case Step::Release:
            activation.released();
            break;
        case Step::Consume:
            consumed.push_back(activation.consume());
            break;
        }
    }
    EXPECT_EQ(consumed, GetParam().consumed);
}

// Taken from the class, so the limit cases stay on the edge if the lifetime changes.
constexpr gint64 kSecond = UserActivation::kLifetime;

// The lifetime includes its last microsecond: after a press at 0, a consume at kSecond answers
// true and one at kSecond + 1 false. A release restarts the count only while the press is unused:
// released at 3 * kSecond, it still lets an address out at 4 * kSecond, but a release after the
// consume brings nothing back.
INSTANTIATE_TEST_SUITE_P(
    Navigation, Activation,
    ::testing::Values(
        ActivationCase{
            "no_press_no_address", {{Step::Consume, 0}, {Step::Release, 1}, {Step::Consume, 2}}, {false, false}},
        ActivationCase{"one_press_one_address",
                       {{Step::Press, 0}, {Step::Release, 100}, {Step::Consume, 200}, {Step::Consume, 300}},
                       {true, false}},
        ActivationCase{
            "presses_while_one_is_pending_leave_one",
            {{Step::Press, 0}, {Step::Press, 10}, {Step::Press, 20}, {Step::Consume, 30}, {Step::Consume, 40}},
            {true, false}},
        ActivationCase{
            "each_press_after_the_last_was_used_leaves_one",
            {{Step::Press, 0}, {Step::Consume, 10}, {Step::Press, 20}, {Step::Consume, 30}, {Step::Consume, 40}},
            {true, true, false}},
        ActivationCase{"alive_for_a_second", {{Step::Press, 0}, {Step::Consume, kSecond}}, {true}},
        ActivationCase{"expired_after_it",
                       {{Step::Press, 0}, {Step::Consume, kSecond + 1}, {Step::Consume, kSecond + 2}},
                       {false, false}},
        ActivationCase{"a_slow_click_counts_from_its_release",
                       {{Step::Press, 0}, {Step::Release, 3 * kSecond}, {Step::Consume, 4 * kSecond}},
                       {true}},
        ActivationCase{"a_release_after_the_address_left_gives_no_second",
                       {{Step::Press, 0}, {Step::Consume, 10}, {Step::Release, 20}, {Step::Consume, 30}},
                       {true, false}},
        ActivationCase{"a_held_key_counts_from_its_last_repeat",
                       {{Step::Press, 0}, {Step::Press, 2 * kSecond}, {Step::Consume, 2 * kSecond + 10}},
                       {true}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
