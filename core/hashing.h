#pragma once

#include <QByteArray>
#include <QString>

namespace tessaron::core {

// Lower-case hexadecimal SHA-256, the name of content-addressed files.
QString sha256Hex(const QByteArray &data);

// True for exactly 64 lower-case hexadecimal digits (a safe stored name).
bool isSha256Name(const QString &name);

} // namespace tessaron::core
