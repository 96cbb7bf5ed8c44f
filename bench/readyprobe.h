#pragma once

// Benchmark builds only: prints the monotonic time at which a window is first
// exposed, so that a driver can time exec -> window on screen.

#include <QEvent>
#include <QObject>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <time.h>

class ReadyProbe : public QObject {
public:
    ReadyProbe(QWindow* window, std::function<bool()> ready)
        : m_ready(std::move(ready))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWindow*>(watched);
        if (!m_done && event->type() == QEvent::Expose && window->isExposed() && m_ready()) {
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
