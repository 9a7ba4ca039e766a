#pragma once

// File helpers shared by the note-file tests.
#include "knowledge/notes/vault_error.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <functional>

namespace tessaron::notes_test {

// Writes a file through Qt, creating its folders.
inline void put(const QString &path, const QByteArray &data) {
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

inline QByteArray get(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// "io:<errno>", "vault:<case>", "note:<case>" or "ok".
inline QString outcome(const std::function<void()> &f) {
    try {
        f();
    } catch (const VaultError &e) {
        return e.errorCase() == VaultError::io ? QStringLiteral("io:%1").arg(e.errorNumber())
                                               : QStringLiteral("vault:") + e.message();
    } catch (const NoteDocumentError &e) {
        return QStringLiteral("note:") + e.message();
    }
    return QStringLiteral("ok");
}

} // namespace tessaron::notes_test
