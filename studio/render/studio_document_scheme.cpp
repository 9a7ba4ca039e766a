#include "studio/render/studio_document_scheme.h"

#include <QHash>
#include <QUuid>

namespace tessaron::StudioDocumentScheme {

namespace {

QHash<QString, QByteArray> &documents() {
    static QHash<QString, QByteArray> map;
    return map;
}

} // namespace

std::shared_ptr<platform::WebProfile> profile(std::optional<LibraryLoadFailure> *failure) {
    static const std::shared_ptr<platform::WebProfile> shared = [failure] {
        platform::WebEngine *engine = platform::webEngine(failure);
        if (!engine) return std::shared_ptr<platform::WebProfile>();
        std::shared_ptr<platform::WebProfile> made = engine->profile();
        made->serveDocuments([](const QString &path) -> std::optional<QByteArray> {
            const auto found = documents().constFind(path);
            if (found == documents().constEnd()) return std::nullopt;
            return *found;
        });
        return made;
    }();
    if (failure && !shared) platform::webEngine(failure);
    return shared;
}

QUrl publish(const QByteArray &html) {
    const QString path =
        QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".html");
    documents().insert(path, html);
    QUrl url;
    url.setScheme(QString::fromLatin1(scheme));
    url.setPath(path);
    return url;
}

void withdraw(const QUrl &url) {
    documents().remove(url.path());
}

} // namespace tessaron::StudioDocumentScheme
