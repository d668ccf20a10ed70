/*
 * Decides by a port's mapped name alone which backend to() picks for it.
 */
#include "routingbackend.h"

#include "mbap.h"

namespace serial
{

// Neither backend may be null: to() dereferences the chosen one unchecked.
RoutingBackend::RoutingBackend(PortMap map, std::shared_ptr<SerialBackend> serialPorts,
                               std::shared_ptr<SerialBackend> networkPorts)
    : m_map(std::move(map)), m_serial(std::move(serialPorts)), m_network(std::move(networkPorts))
{
}

bool RoutingBackend::isNetworkPort(int port) const
{
    return codec::looksLikeNetworkAddress(m_map.value(port));
}

} // namespace serial
