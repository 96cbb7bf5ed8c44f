#include "held.h"

#include <QCursor>
#include <QGuiApplication>
#include <QInputEvent>

namespace Held {
namespace {

// Window-system time minus ours, in ms, as the least seen; events that waited
// behind a handler show a larger difference and do not move it.
qint64 offsetMs = 0;
bool offsetKnown = false;
// A clock that jumps (a wrap of the window system's 32-bit milliseconds, a
// server on another machine restarted) starts the learning anew.
constexpr qint64 JumpMs = 24LL * 60 * 60 * 1000;

qint64 ourMs(Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

bool carriesWindowSystemTime(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        break;
    default:
        return false;
    }
    // Events that the program makes itself carry no time.
    if (static_cast<const QInputEvent*>(event)->timestamp() == 0)
        return false;
    // The offscreen platform's events come from the tests, with made-up times.
    static const bool realClock = QGuiApplication::platformName() != QLatin1String("offscreen")
        && QGuiApplication::platformName() != QLatin1String("minimal");
    return realClock;
}

}

void observe(const QEvent* event)
{
    if (!carriesWindowSystemTime(event))
        return;
    const qint64 offset = qint64(static_cast<const QInputEvent*>(event)->timestamp()) - ourMs(Clock::now());
    // The least delay is the largest offset of their time over ours.
    if (!offsetKnown || offset > offsetMs || offsetMs - offset > JumpMs) {
        offsetMs = offset;
        offsetKnown = true;
    }
}

bool madeBetween(const QEvent* event, Clock::time_point start, Clock::time_point end)
{
    if (!offsetKnown || !carriesWindowSystemTime(event))
        return false;
    const qint64 made = qint64(static_cast<const QInputEvent*>(event)->timestamp()) - offsetMs;
    return made >= ourMs(start) && made <= ourMs(end);
}

}

namespace {
TBusyCursor* innermost = nullptr;
}

TBusyCursor::TBusyCursor()
    : m_outer(innermost)
{
    innermost = this;
}

TBusyCursor::~TBusyCursor()
{
    innermost = m_outer;
    if (m_shown)
        QGuiApplication::restoreOverrideCursor();
}

void TBusyCursor::show()
{
    if (!innermost || innermost->m_shown)
        return;
    innermost->m_shown = true;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}
