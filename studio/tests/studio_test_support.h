#pragma once

#include "core/content_attachment.h"
#include "core/json_coding.h"
#include "core/text.h"
#include "knowledge/store/content_draft.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUuid>

#include "tests/support/wait.h"

#include <chrono>
#include <functional>

namespace tessaron::studio_test {

// Waits for `done` as the application's event loop runs, without a pause
// between its steps: a page's load through our scheme goes step by step
// on this thread, and a pause after each one made a large page take far
// longer than a user ever waits for it.
inline bool waitFor(const std::function<bool()> &done, int milliseconds) {
    return tessaron::testing::waitUntil(done, std::chrono::milliseconds(milliseconds));
}

inline QUuid uuid(int n) {
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// A PNG-signed blob of the given size whose bytes depend on `seed`.
inline QByteArray png(qsizetype size = 64, char seed = 'a') {
    QByteArray bytes = QByteArray::fromHex("89504E470D0A1A0A");
    while (bytes.size() < size) bytes.append(char(seed + bytes.size() % 7));
    bytes.truncate(size);
    return bytes;
}

inline ContentAttachment attachment(int n, const QByteArray &bytes = png(),
                                    ContentAttachment::Kind kind = ContentAttachment::Kind::image) {
    ContentAttachment a;
    a.id = uuid(n);
    a.title = QStringLiteral("Picture %1").arg(n);
    a.kind = kind;
    a.png = bytes;
    return a;
}

inline QString tokenOf(int n) {
    return QStringLiteral("![配图](tovik-asset:") + uuid(n).toString(QUuid::WithoutBraces).toUpper() + u')';
}

inline QByteArray readAll(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

inline void writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

} // namespace tessaron::studio_test
