// One address may leave for the desktop per press of the user's. The engine lets a press's handlers,
// their microtasks and their timers of up to about a second act as the user's own, however many
// addresses they ask for; so each press (button, touch or key) that reaches the web view leaves one
// token, at most one is pending, the first address let out consumes it, and it expires about a
// second after the press, or after the release that ends a slow click.
#pragma once

#include <glib.h>

#include <functional>

namespace shell {

class UserActivation {
public:
    // Microseconds of a monotonic clock.
    using Clock = std::function<gint64()>;
    static constexpr gint64 kLifetime = G_USEC_PER_SEC;

    explicit UserActivation(Clock clock = g_get_monotonic_time) : clock_(std::move(clock)) {}

    // A button press, touch begin or key press: the token is pending, dated now.
    void pressed();
    // A button release or touch end: a token still pending is dated now.
    void released();
    // True when a token is pending and alive, which it consumes; an expired one goes as well.
    bool consume();

private:
    Clock clock_;
    bool pending_ = false;
    gint64 dated_ = 0;
};

}  // namespace shell
