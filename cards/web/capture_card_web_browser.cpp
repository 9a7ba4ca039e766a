#include "cards/web/capture_card_web_browser.h"

#include "cards/web/capture_card_web_error.h"
#include "cards/web/capture_card_web_reader.h"
#include "cards/web/proxy/public_web_proxy.h"
#include "core/child_process.h"
#include "core/on_demand_libraries.h"
#include "platform/app_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <utility>

namespace tessaron {

namespace {

constexpr qsizetype kMaxHTMLBytes = 4'000'000;
constexpr char kSecretFile[] = "proxy-secret";
// The HTML escaped as JSON text, with room for the rest of the object.
constexpr qint64 kOutputLimit = 6 * kMaxHTMLBytes + 65'536;

[[noreturn]] void refuse(CaptureCardWebError::Kind kind, int status = 0) {
    throw CaptureCardWebError(kind, status);
}

std::optional<CaptureCardWebError::Kind> kindNamed(const QString &name) {
    static const std::array<std::pair<const char *, CaptureCardWebError::Kind>, 10> kinds = {{
        {"http", CaptureCardWebError::http},
        {"invalidURL", CaptureCardWebError::invalidURL},
        {"unsupported", CaptureCardWebError::unsupported},
        {"tooLarge", CaptureCardWebError::tooLarge},
        {"unreadable", CaptureCardWebError::unreadable},
        {"authentication", CaptureCardWebError::authentication},
        {"timeout", CaptureCardWebError::timeout},
        {"network", CaptureCardWebError::network},
        {"redirects", CaptureCardWebError::redirects},
        {"privateAddress", CaptureCardWebError::privateAddress},
    }};
    for (const auto &[text, kind] : kinds)
        if (name == QLatin1String(text)) return kind;
    return std::nullopt;
}

using Outcome = std::pair<std::optional<WebArticle>, std::exception_ptr>;

} // namespace

CaptureCardWebBrowser::CaptureCardWebBrowser(bool allowLoopbackForTesting, QObject *parent)
    : QObject(parent), allowLoopback_(allowLoopbackForTesting) {}

CaptureCardWebBrowser::~CaptureCardWebBrowser() {
    cancel();
}

std::optional<QString> CaptureCardWebBrowser::programPath() {
    const QString resources = platform::resourcesDirectory();
    if (resources.isEmpty()) return std::nullopt;
    const QFileInfo info(resources + QStringLiteral("/WebReader/tessaron-web-reader"));
    if (!info.isFile() || !info.isExecutable()) return std::nullopt;
    return info.absoluteFilePath();
}

WebArticle CaptureCardWebBrowser::articleFromOutput(const QByteArray &output, bool allowLoopback) {
    // The outcome is the program's last line; anything a library printed before it is ignored.
    const QByteArray trimmed = output.trimmed();
    const QByteArray line = trimmed.mid(trimmed.lastIndexOf('\n') + 1);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) refuse(CaptureCardWebError::network);
    const QJsonObject object = document.object();
    if (object.contains(QStringLiteral("error"))) {
        const auto kind = kindNamed(object.value(QStringLiteral("error")).toString());
        if (!kind) refuse(CaptureCardWebError::network); // the rule list did not compile there
        const int status = object.value(QStringLiteral("status")).toInt();
        if (*kind == CaptureCardWebError::http && (status < 100 || status > 999)) refuse(CaptureCardWebError::network);
        refuse(*kind, *kind == CaptureCardWebError::http ? status : 0);
    }
    const QJsonValue html = object.value(QStringLiteral("html"));
    const QJsonValue urlText = object.value(QStringLiteral("url"));
    if (!html.isString() || !urlText.isString()) refuse(CaptureCardWebError::network);
    if (html.toString().toUtf8().size() > kMaxHTMLBytes) refuse(CaptureCardWebError::tooLarge);
    const QUrl url(urlText.toString(), QUrl::StrictMode);
    if (!CaptureCardWebRules::isAllowed(url, allowLoopback))
        refuse(CaptureCardWebRules::isPrivateHost(url, allowLoopback) ? CaptureCardWebError::privateAddress
                                                                      : CaptureCardWebError::invalidURL);
    const WebArticle article = WebArticleConversion::convert(html.toString(), url);
    if (article.requiresAuthentication) refuse(CaptureCardWebError::authentication);
    if (!article.isReadable()) refuse(CaptureCardWebError::unreadable);
    return article;
}

void CaptureCardWebBrowser::load(const QUrl &url, std::chrono::milliseconds timeout, Completion completion) {
    if (started_) return;
    started_ = true;
    completion_ = std::move(completion);
    auto failSoon = [this](std::exception_ptr error) {
        QTimer::singleShot(0, this, [this, error] { finish(nullptr, error); });
    };
    if (!isAllowed(url, allowLoopback_))
        return failSoon(std::make_exception_ptr(CaptureCardWebError(
            CaptureCardWebRules::isPrivateHost(url, allowLoopback_) ? CaptureCardWebError::privateAddress
                                                                    : CaptureCardWebError::invalidURL)));
    const std::optional<QString> program = programPath();
    // Without the program nothing can render the page.
    if (!program) return failSoon(std::make_exception_ptr(CaptureCardWebError(CaptureCardWebError::unreadable)));
    // The program links the web engine: a library of it cut short (a partial
    // upgrade) is named here, not read as a failed page.
    if (std::optional<LibraryLoadFailure> failure = checkLibraryFiles({QFile::encodeName(*program).toStdString()}))
        return failSoon(std::make_exception_ptr(OnDemandLibraryUnavailable(std::move(*failure))));
    try {
        PublicWebProxy::Options proxyOptions;
        proxyOptions.allowLoopback = allowLoopback_;
        proxyOptions.channelByteLimit = CaptureCardWebReader::kMaxReceivedBytes;
        proxyOptions.totalByteLimit = CaptureCardWebReader::kMaxRenderedPageBytes;
        proxy_ = PublicWebProxy::start(proxyOptions);
    } catch (...) {
        return failSoon(std::current_exception());
    }
    const std::shared_ptr<const std::atomic<bool>> overLimit = proxy_->overLimit();

    core::ChildProcessRequest request;
    request.program = *program;
    const QString port = QString::number(proxy_->port());
    const QString pageTimeout = QString::number(timeout.count());
    const QString address = url.toString(QUrl::FullyEncoded);
    const bool loopback = allowLoopback_;
    // The proxy's secret reaches the program in a file of its private run
    // folder, never on its command line, which every process may read.
    request.inputFiles.insert(QString::fromLatin1(kSecretFile),
                              QByteArray::fromStdString(proxy_->user() + "\n" + proxy_->password()));
    request.arguments = [port, pageTimeout, address, loopback](const QString &folder) {
        QStringList arguments{
            QStringLiteral("--proxy-port"),        port,
            QStringLiteral("--proxy-secret-file"), folder + QLatin1Char('/') + QLatin1String(kSecretFile),
            QStringLiteral("--timeout-ms"),        pageTimeout};
        if (loopback) arguments << QStringLiteral("--allow-loopback");
        return arguments << address;
    };
    request.environment = [](const QString &folder) {
        QStringList environment = core::minimalChildEnvironment(folder);
        environment << QStringLiteral("QT_QPA_PLATFORM=offscreen") << QStringLiteral("XDG_RUNTIME_DIR=") + folder;
        return environment;
    };
    request.timeoutMs = int((timeout + kStartAllowance).count());
    request.memoryCeilingBytes = kMemoryCeiling;
    request.outputLimitBytes = kOutputLimit;
    request.pollIntervalMs = 50;
    std::shared_ptr<std::atomic<bool>> cancelled = cancelled_;
    // A page past its size limit ends at once, not when the program notices.
    request.isCancelled = [cancelled, overLimit] { return cancelled->load() || overLimit->load(); };
    // No bubblewrap jail: it has no network, and the page must reach the
    // proxy on loopback. Chromium's own sandbox stays on.

    auto *watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher] {
        watcher->deleteLater();
        proxy_.reset();
        if (cancelled_->load()) return;
        const Outcome outcome = watcher->result();
        if (outcome.first) return finish(&*outcome.first, nullptr);
        finish(nullptr, outcome.second);
    });
    watcher->setFuture(QtConcurrent::run([request, loopback, overLimit]() -> Outcome {
        try {
            const core::ChildProcessResult result = core::runChildProcess(request);
            if (overLimit->load()) refuse(CaptureCardWebError::tooLarge);
            using Status = core::ChildProcessResult::Status;
            switch (result.status) {
            case Status::Exited:
                if (result.exitCode != 0) refuse(CaptureCardWebError::network);
                return {articleFromOutput(result.output, loopback), nullptr};
            case Status::TimedOut:
                refuse(CaptureCardWebError::timeout);
            case Status::OutputLimit:
                refuse(CaptureCardWebError::tooLarge);
            case Status::Cancelled:
            case Status::Signaled:
            case Status::MemoryLimit:
            case Status::LaunchFailed:
                break;
            }
            // The page's process died or could not start.
            refuse(CaptureCardWebError::network);
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    }));
}

void CaptureCardWebBrowser::cancel() {
    completion_ = {};
    cancelled_->store(true);
    proxy_.reset();
}

void CaptureCardWebBrowser::finish(const WebArticle *article, std::exception_ptr error) {
    proxy_.reset();
    if (auto completion = std::exchange(completion_, {})) completion(article, error);
}

} // namespace tessaron
