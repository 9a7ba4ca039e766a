#include "knowledge/notes/note_document.h"

#include "core/text.h"
#include "core/hashing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace tessaron {

namespace {

using core::isLineBreak;

} // namespace

QString NoteDocument::hash(const QByteArray &bytes) {
    return core::sha256Hex(bytes);
}

NoteDocument NoteDocument::unwritten(const QUuid &id, const QString &root, const QString &templateText) {
    NoteDocument d;
    const QString folder = QStringLiteral("摘录-") + id.toString(QUuid::WithoutBraces).toUpper();
    d.url = QDir::cleanPath(root + QStringLiteral("/Tessaron/收件箱/") + folder + QStringLiteral("/笔记.md"));
    d.markdown = templateText;
    d.fingerprint = hash(templateText.toUtf8());
    d.modifiedAt = QDateTime::currentDateTime();
    return d;
}

QUuid NoteDocument::stableID(const QString &url) {
    const QByteArray digest = QCryptographicHash::hash(QDir::cleanPath(url).toUtf8(), QCryptographicHash::Sha256);
    return QUuid::fromRfc4122(digest.left(16));
}

QString NoteDocument::body() const {
    QString t = markdown;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!t.startsWith(QStringLiteral("---\n"))) return t;
    const qsizetype close = t.indexOf(QStringLiteral("\n---\n"), 4);
    if (close < 0) return t;
    qsizetype from = close + 5;
    qsizetype to = t.size();
    while (from < to && isLineBreak(t.at(from))) ++from;
    while (to > from && isLineBreak(t.at(to - 1))) --to;
    return t.mid(from, to - from);
}

QString NoteDocument::title() const {
    const QString b = body();
    qsizetype start = 0;
    while (start <= b.size()) {
        qsizetype end = start;
        while (end < b.size() && !isLineBreak(b.at(end))) ++end;
        if (QStringView(b).mid(start, end - start).startsWith(QStringLiteral("# ")))
            return b.mid(start + 2, end - start - 2);
        start = end + 1;
    }
    const QString name = QFileInfo(url).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

} // namespace tessaron
