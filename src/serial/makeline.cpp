/*
 * Picks the Line class for a device name; a malformed network address still gets a NetworkLine,
 * whose open() then reports what is wrong with it.
 */
#include "line.h"

#include "mbap.h"
#include "networkline.h"
#include "qtserialline.h"
#ifdef Q_OS_LINUX
#include "posixserialline.h"
#endif

namespace serial
{

std::unique_ptr<Line> makeLine(const QString& device, SerialKind serialKind)
{
    if (codec::looksLikeNetworkAddress(device))
        return std::make_unique<NetworkLine>();
#ifdef Q_OS_LINUX
    if (serialKind == SerialKind::Posix)
        return std::make_unique<PosixSerialLine>();
#else
    Q_UNUSED(serialKind);
#endif
    return std::make_unique<QtSerialLine>();
}

} // namespace serial
