/*
 * Ties one listening descriptor to a readiness set and a socket filter. The caller asks mayWatch()
 * before watch(true), since watch() checks neither the retry time nor the release. accept() takes
 * one connection per call, and running out of descriptors takes the socket out of the set until
 * m_retryAt.
 */
#include "listendoor.h"

#include "doorfilter.h"
#include "logging.h"
#include "readiness.h"

static_assert(TListenDoor::MostHeldBack <= DoorFilter::MostHeldBack);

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

void TListenDoor::holdBack(const QList<QByteArray>& addresses)
{
    if (addresses == m_heldBack || m_released)
        return;
    if (addresses.isEmpty() || !DoorFilter::holdBack(m_descriptor, addresses)) {
        // Reached with nothing to hold back or when the filter was refused: both fall back to an
        // open door. If open() returns false the old list stays, so a later call with an empty
        // list tries again.
        if (m_heldBack.isEmpty() || DoorFilter::open(m_descriptor))
            m_heldBack.clear();
        return;
    }
    if (m_heldBack.isEmpty())
        qCInfo(lcNet).noquote() << "holding back new connections from" << addresses.size() << "addresses, first"
                                << addresses.first();
    m_heldBack = addresses;
}

void TListenDoor::shut() { DoorFilter::shut(m_descriptor); }

void TListenDoor::release()
{
    watch(false);
    m_released = true;
}
