#pragma once

#include <QEvent>

#include <chrono>

// A handler that holds the window (a send waiting for its peer) leaves the
// user's input queued behind it. Typing that came meanwhile is kept; a press
// that came meanwhile on what started the handler must not start it again.
namespace Held {
using Clock = std::chrono::steady_clock;

// Every event passes here first: the window system's clock is learnt from
// the input events, as the least delay seen between its time and ours.
void observe(const QEvent* event);
// Whether the window system made the input event between start and end;
// false where that cannot be told (a platform whose events carry no time of
// the window system's, such as the offscreen one of the tests).
bool madeBetween(const QEvent* event, Clock::time_point start, Clock::time_point end);
}

// The busy pointer over the application's windows, shown on request while
// the scope lasts; the pointer of before comes back at its end.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

    // Shows it for the innermost scope under way, at once, although the loop
    // is not running; nothing outside a scope.
    static void show();

private:
    TBusyCursor* m_outer;
    bool m_shown = false;
};
