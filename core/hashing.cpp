#include "core/hashing.h"

#include <QCryptographicHash>

namespace tessaron::core {

QString sha256Hex(const QByteArray &data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

bool isSha256Name(const QString &name) {
    if (name.size() != 64) return false;
    for (QChar c : name) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f'))) return false;
    }
    return true;
}

} // namespace tessaron::core
