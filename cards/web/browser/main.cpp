// tessaron-web-reader: renders one web page off screen through the local
// proxy it is given and prints the page's cleaned HTML as JSON.
//
//   tessaron-web-reader --proxy-port N --proxy-secret-file F --timeout-ms T [--allow-loopback] URL
//
// F holds the proxy's username and password on two lines; it is read and
// removed at start. The proxy is spoken to as an HTTP proxy, which Chromium
// authenticates to (it does not to a SOCKS5 one).
//
// Chromium takes its proxy for the whole process at start, which is why this
// is a program of its own: the application's own web views stay unproxied.

#include "cards/web/browser/web_reader_browser.h"
#include "cards/web/capture_card_web_rules.h"

#include <QApplication>
#include <QFile>
#include <QWebEngineDownloadRequest>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Arguments {
    int proxyPort = 0;
    QByteArray secretFile;
    long timeoutMs = 18'000;
    bool allowLoopback = false;
    QByteArray url;
};

bool parse(int argc, char **argv, Arguments &out) {
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--proxy-port") == 0 && i + 1 < argc) {
            out.proxyPort = std::atoi(argv[++i]);
        } else if (std::strcmp(a, "--proxy-secret-file") == 0 && i + 1 < argc) {
            out.secretFile = argv[++i];
        } else if (std::strcmp(a, "--timeout-ms") == 0 && i + 1 < argc) {
            out.timeoutMs = std::atol(argv[++i]);
        } else if (std::strcmp(a, "--allow-loopback") == 0) {
            out.allowLoopback = true;
        } else if (a[0] != '-' && out.url.isEmpty()) {
            out.url = a;
        } else {
            return false;
        }
    }
    return out.proxyPort > 0 && out.proxyPort < 65536 && !out.secretFile.isEmpty() && out.timeoutMs > 0 &&
           out.timeoutMs <= 600'000 && !out.url.isEmpty();
}

// The proxy's username and password, from the file that is then removed.
bool readSecret(const QByteArray &path, QString &user, QString &password) {
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    QByteArray text = file.read(4096);
    if (text.endsWith('\n')) text.chop(1);
    const QList<QByteArray> lines = text.split('\n');
    file.close();
    file.remove();
    if (lines.size() != 2 || lines[0].isEmpty() || lines[1].isEmpty()) return false;
    user = QString::fromUtf8(lines[0]);
    password = QString::fromUtf8(lines[1]);
    return true;
}

void print(const QJsonObject &outcome) {
    const QByteArray json = QJsonDocument(outcome).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    Arguments arguments;
    if (!parse(argc, argv, arguments)) {
        std::fputs("usage: tessaron-web-reader --proxy-port N --proxy-secret-file F --timeout-ms T [--allow-loopback] "
                   "URL\n",
                   stderr);
        return 2;
    }
    QString proxyUser, proxyPassword;
    if (!readSecret(arguments.secretFile, proxyUser, proxyPassword)) {
        std::fputs("tessaron-web-reader: the proxy's secret cannot be read\n", stderr);
        return 2;
    }
    // Every connection goes to the proxy, loopback included (the proxy
    // refuses it); names are resolved by the proxy, never here.
    const QByteArray port = QByteArray::number(arguments.proxyPort);
    QByteArray flags = "--proxy-server=http://127.0.0.1:" + port +
                       " --proxy-bypass-list=<-loopback>"
                       " --host-resolver-rules=\"MAP * ~NOTFOUND , EXCLUDE 127.0.0.1\""
                       " --disable-gpu --disable-background-networking --disable-component-update"
                       " --disable-domain-reliability --disable-sync --no-pings --dns-prefetch-disable"
                       " --webrtc-ip-handling-policy=disable_non_proxied_udp";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    // Chromium's own sandbox refuses to start as root.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);

    const QUrl url = QUrl::fromEncoded(arguments.url, QUrl::StrictMode);
    const auto rules = tessaron::CaptureCardWebRules::RuleList::compile(
        tessaron::CaptureCardWebRules::makeRuleList(arguments.allowLoopback));
    if (!rules) {
        print(QJsonObject{{QStringLiteral("error"), QStringLiteral("rules")}});
        return 0;
    }

    // Off the record: no cookie, cache or storage outlives the load.
    QWebEngineProfile profile;
    profile.setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile.setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile.setSpellCheckEnabled(false);
    // The engine's own user agent, as the browser it is built on sends it:
    // sites that do not know the embedding's name refuse or strip the page.
    profile.setHttpUserAgent(profile.httpUserAgent().remove(QRegularExpression(QStringLiteral(" ?QtWebEngine/\\S+"))));
    tessaron::WebReaderInterceptor interceptor(*rules, arguments.allowLoopback);
    profile.setUrlRequestInterceptor(&interceptor);
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, &app,
                     [](QWebEngineDownloadRequest *download) { download->cancel(); });

    int status = 0;
    {
        tessaron::WebReaderBrowser browser(&profile, arguments.allowLoopback);
        browser.setProxyCredentials(proxyUser, proxyPassword);
        // A page the view would save instead of show is not a page to read.
        QObject::connect(&profile, &QWebEngineProfile::downloadRequested, &browser,
                         [&browser](QWebEngineDownloadRequest *) { browser.unsupported(); });
        browser.begin(url, std::chrono::milliseconds(arguments.timeoutMs), [&](const QJsonObject &outcome) {
            print(outcome);
            QMetaObject::invokeMethod(
                &app, [&app] { app.quit(); }, Qt::QueuedConnection);
        });
        status = app.exec();
    }
    return status;
}
