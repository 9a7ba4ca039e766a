#include "knowledge/store/note_trash_receipt.h"

#include "core/json_coding.h"

#include <QJsonArray>
#include <QUrl>

namespace tessaron {

namespace {

QString fileURL(const QString &path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

QString localPath(const QJsonObject &o, const QString &key) {
    const QUrl url(core::requireString(o, key), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty())
        throw core::JsonError(core::JsonError::BadValue, key + QStringLiteral(" is not a file URL"));
    return url.toLocalFile();
}

} // namespace

core::ExactJson NoteTrashReceipt::toJson() const {
    core::ExactJson o = core::ExactJson::object();
    o.insert(QStringLiteral("root"), fileURL(root));
    o.insert(QStringLiteral("original"), fileURL(original));
    o.insert(QStringLiteral("hiddenName"), hiddenName);
    o.insert(QStringLiteral("fingerprint"), fingerprint);
    if (attachments) {
        core::ExactJson list = core::ExactJson::array();
        for (const NoteTrashAttachment &a : *attachments) {
            core::ExactJson item = core::ExactJson::object();
            item.insert(QStringLiteral("name"), a.name);
            item.insert(QStringLiteral("fingerprint"), a.fingerprint);
            list.append(std::move(item));
        }
        o.insert(QStringLiteral("attachments"), std::move(list));
    }
    return o;
}

NoteTrashReceipt NoteTrashReceipt::fromJson(const QJsonObject &o) {
    NoteTrashReceipt r;
    r.root = localPath(o, QStringLiteral("root"));
    r.original = localPath(o, QStringLiteral("original"));
    r.hiddenName = core::requireString(o, QStringLiteral("hiddenName"));
    r.fingerprint = core::requireString(o, QStringLiteral("fingerprint"));
    const QJsonValue list = o.value(QStringLiteral("attachments"));
    if (!list.isUndefined() && !list.isNull()) {
        QList<NoteTrashAttachment> attachments;
        for (const QJsonValue &v : core::requireArray(o, QStringLiteral("attachments"))) {
            if (!v.isObject()) throw core::JsonError(core::JsonError::WrongType, QStringLiteral("attachment"));
            const QJsonObject a = v.toObject();
            attachments.append({core::requireString(a, QStringLiteral("name")),
                                core::requireString(a, QStringLiteral("fingerprint"))});
        }
        r.attachments = attachments;
    }
    return r;
}

} // namespace tessaron
