#pragma once

// One off-screen page load of tessaron-web-reader: the page is laid out at
// 1200 x 900 in an off-the-record profile whose every request passes the
// admission test and the content rules, polled every 0.45 s, and accepted
// once its article has stayed the same for 1.35 s.

#include "cards/web/capture_card_web_rules.h"
#include "knowledge/html/web_article_conversion.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebEngineProfile;
class QWebEngineView;
class QWebEngineLoadingInfo;

namespace tessaron {

class WebReaderPage;

// Applies the admission test and the rule list to every request of the profile.
class WebReaderInterceptor : public QWebEngineUrlRequestInterceptor {
  public:
    WebReaderInterceptor(CaptureCardWebRules::RuleList rules, bool allowLoopback, QObject *parent = nullptr)
        : QWebEngineUrlRequestInterceptor(parent), rules_(std::move(rules)), allowLoopback_(allowLoopback) {}
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

  private:
    CaptureCardWebRules::RuleList rules_;
    bool allowLoopback_;
};

class WebReaderBrowser : public QObject {
  public:
    static constexpr int kWidth = 1200;
    static constexpr int kHeight = 900;
    static constexpr std::chrono::milliseconds kPollInterval{450};
    static constexpr std::chrono::milliseconds kSettlingTime{1350};
    static constexpr int kMaxNavigations = 8;
    static constexpr qsizetype kMaxDocument = 4'000'000;

    // The load's outcome as the program prints it: {"html", "url", "title"},
    // or {"error": kind, "status": code}.
    using Finished = std::function<void(const QJsonObject &)>;

    WebReaderBrowser(QWebEngineProfile *profile, bool allowLoopback, QObject *parent = nullptr);
    ~WebReaderBrowser() override;

    // What answers the proxy's request for authentication (the proxy on
    // 127.0.0.1 only, and a few times per load at most).
    void setProxyCredentials(const QString &user, const QString &password) {
        proxyUser_ = user;
        proxyPassword_ = password;
    }
    static constexpr int kMaxProxyAuthentications = 16;

    void begin(const QUrl &url, std::chrono::milliseconds timeout, Finished finished);

    // A response the view would save instead of show.
    void unsupported() { fail(QStringLiteral("unsupported")); }

    // Called by the page.
    bool allowNavigation(const QUrl &url, int type, bool isMainFrame);

    static const QString &extractionScript();

  private:
    void poll();
    void extract();
    void receive(const QVariant &result);
    void resetProgress();
    void loadingChanged(const QWebEngineLoadingInfo &info);
    void fail(const QString &kind, int status = 0);
    QString refusal(const QUrl &url) const;
    void finish(const QJsonObject &outcome);
    QString deadlineError() const;

    QWebEngineProfile *profile_;
    bool allowLoopback_;
    Finished finished_;
    QPointer<QWebEngineView> web_;
    WebReaderPage *page_ = nullptr;
    QTimer poll_;
    QElapsedTimer clock_;
    qint64 deadline_ = 0;
    bool pending_ = false;
    int navigations_ = 0;
    QString lastHTML_;
    QString lastURL_;
    qint64 stableSince_ = 0;
    std::optional<WebArticle> lastArticle_;
    QString lastPageHTML_;
    bool finishedNavigation_ = false;
    bool loadedOnce_ = false; // some page of this load has finished loading
    QString proxyUser_;
    QString proxyPassword_;
    int proxyAuthentications_ = 0;
};

} // namespace tessaron
