#pragma once

// Prints the monotonic time at which a window is first exposed while ready()
// holds, so that a driver can time exec -> window on screen. Installed on the
// application, it watches every window.

#include <QEvent>
#include <QObject>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <time.h>

class ReadyProbe : public QObject {
public:
    ReadyProbe(QObject* watched, std::function<bool()> ready)
        : QObject(watched)
        , m_ready(std::move(ready))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_done || event->type() != QEvent::Expose || !watched->isWindowType())
            return false;
        if (static_cast<QWindow*>(watched)->isExposed() && m_ready()) {
            m_done = true;
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(stderr, "ready %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
            std::fflush(stderr);
        }
        return false;
    }

private:
    std::function<bool()> m_ready;
    bool m_done = false;
};
