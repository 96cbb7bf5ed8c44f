/*
 * Keeps suspended delivery threads by place number and picks which may run. rest stores one,
 * relist names the message its address may send next, takeDue moves it out and counts it as
 * running, and ended or refused takes that count back.
 */
#include "deliverygate.h"

#include <algorithm>
#include <utility>

TDeliveryGate::TDeliveryGate(int limit)
    : m_limit(std::max(1, limit))
{
}

void TDeliveryGate::rest(quint64 number, std::unique_ptr<TThread> carrier)
{
    m_resting.emplace(number, std::move(carrier));
}

void TDeliveryGate::relist(const QByteArray& address, quint64 first)
{
    // A later message's thread may rest, but its address waits until the first one's does.
    if (first && m_resting.count(first)) {
        m_first[address] = first;
        m_shares.wait(address, first);
    } else {
        m_first.erase(address);
        m_shares.stopWaiting(address);
    }
}

std::vector<TDeliveryGate::Due> TDeliveryGate::takeDue()
{
    std::vector<Due> due;
    while (m_running < m_limit) {
        const std::optional<QByteArray> address = m_shares.next();
        if (!address)
            break;
        const auto first = m_first.find(*address);
        // relist lists only numbers that rest, so both finds succeed.
        const auto resting = m_resting.find(first->second);
        due.push_back({ std::move(resting->second), *address, first->second });
        m_resting.erase(resting);
        m_first.erase(first);
        // Its sender's next can go once this one is queued (relist).
        m_shares.stopWaiting(*address);
        m_shares.hold(*address, 1);
        ++m_running;
    }
    return due;
}

void TDeliveryGate::refused(Due due)
{
    ended(due.address);
    m_resting.emplace(due.number, std::move(due.carrier));
}

void TDeliveryGate::ended(const QByteArray& address)
{
    --m_running;
    m_shares.hold(address, -1);
}

std::map<quint64, std::unique_ptr<TThread>> TDeliveryGate::takeAll()
{
    for (const auto& [address, first] : m_first)
        m_shares.stopWaiting(address);
    // m_running is left alone: threads already let go still report through ended.
    m_first.clear();
    return std::exchange(m_resting, {});
}
