#include "listendoor.h"

#include "doorfilter.h"
#include "logging.h"
#include "readiness.h"

TListenDoor::TListenDoor(int descriptor, TReadiness& readiness)
    : m_descriptor(descriptor)
    , m_readiness(readiness)
{
}

void TListenDoor::watch(bool on)
{
    if (on == m_watched)
        return;
    if (on)
        m_readiness.watch(m_descriptor);
    else
        m_readiness.unwatch(m_descriptor);
    m_watched = on;
}

void TListenDoor::backOff()
{
    watch(false);
    m_retryAt = Clock::now() + std::chrono::milliseconds(RetryMs);
}

std::optional<ListenSocket::TAccepted> TListenDoor::accept()
{
    using Outcome = ListenSocket::TAccepted::Outcome;
    for (;;) {
        ListenSocket::TAccepted accepted = ListenSocket::accept(m_descriptor);
        if (accepted.outcome == Outcome::Again)
            continue;
        if (accepted.outcome == Outcome::Accepted)
            return accepted;
        if (accepted.outcome == Outcome::Exhausted)
            backOff();
        return std::nullopt;
    }
}

void TListenDoor::holdBack(const QByteArray& address)
{
    if (address == m_heldBack || m_released)
        return;
    if (address.isEmpty() || !DoorFilter::holdBack(m_descriptor, address)) {
        if (m_heldBack.isEmpty() || DoorFilter::open(m_descriptor))
            m_heldBack.clear();
        return;
    }
    m_heldBack = address;
    qCInfo(lcNet) << "holding back new connections from" << address;
}

void TListenDoor::shut() { DoorFilter::shut(m_descriptor); }

void TListenDoor::release()
{
    watch(false);
    m_released = true;
}
