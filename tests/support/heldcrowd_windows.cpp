/*
 * Opens a set of loopback connections to one port, taking their source addresses in turn from a
 * list, sends the same bytes on each and keeps them all open until the object is destroyed.
 */
#include "heldcrowd.h"

#include "rawpeer.h"

#include <vector>

namespace TestSupport {

struct HeldCrowd::Held {
    std::vector<int> connections;
    bool opened = false;
};

HeldCrowd::HeldCrowd(quint16 port, const QList<QByteArray>& sources, const QByteArray& sent, int size)
    : m_held(std::make_unique<Held>())
{
    int opened = 0;
    for (int i = 0; i < size; ++i) {
        const int fd = connectTo(port, 0, sources.at(i % sources.size()).constData());
        if (fd < 0)
            continue;
        m_held->connections.push_back(fd);
        if (sendSome(fd, sent.constData(), sent.size()) == sent.size())
            ++opened;
    }
    // One failed connect or short send is enough to make this false; the connections that were
    // made stay held all the same.
    m_held->opened = opened == size;
}

HeldCrowd::~HeldCrowd()
{
    for (int fd : m_held->connections)
        closePeer(fd);
}

bool HeldCrowd::opened() { return m_held->opened; }

}
