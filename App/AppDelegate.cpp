#include "AppDelegate.h"

#include <QStringList>

#include <algorithm>

std::uint32_t AppDelegate::versionToInteger(const QString &version)
{
    const QStringList parts = version.split(u'.');
    std::uint32_t value = 0;
    for (int index = 0; index < 4; ++index) {
        bool ok = false;
        const qlonglong part = index < parts.size() ? parts.at(index).trimmed().toLongLong(&ok) : 0;
        const std::uint32_t byte = ok ? std::uint32_t(std::clamp<qlonglong>(part, 0, 255)) : 0;
        value = (value << 8) | byte;
    }
    return value;
}
