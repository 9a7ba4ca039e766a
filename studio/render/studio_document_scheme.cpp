#include "studio/render/studio_document_scheme.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHash>
#include <QUuid>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace tessaron::StudioDocumentScheme {

namespace {

QHash<QString, QByteArray> &documents() {
    static QHash<QString, QByteArray> map;
    return map;
}

class Handler : public QWebEngineUrlSchemeHandler {
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override {
        const auto found = documents().constFind(job->requestUrl().path());
        if (job->requestMethod() != "GET" || found == documents().constEnd()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(*found);
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html;charset=utf-8", buffer);
    }
};

} // namespace

void registerScheme() {
    static bool done = false;
    if (done) return;
    done = true;
    QWebEngineUrlScheme s(scheme);
    s.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Secure and local: pages of the web cannot reach it, and it reaches nothing.
    s.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme);
    QWebEngineUrlScheme::registerScheme(s);
}

QWebEngineProfile *profile() {
    static QWebEngineProfile *shared = [] {
        auto *p = new QWebEngineProfile(QCoreApplication::instance()); // no storage name: off the record
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        p->setSpellCheckEnabled(false);
        p->installUrlSchemeHandler(scheme, new Handler(p));
        return p;
    }();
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
