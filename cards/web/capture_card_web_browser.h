#pragma once

// Renders one web page off screen, with its scripts, and reads its article
// once it has settled. The page runs in the tessaron-web-reader program
// (Chromium takes one proxy for its whole process, and the application's own
// web views must stay unproxied), started per load with a proxy of its own
// that reaches public addresses only. The program returns the page's cleaned
// HTML; it is converted here as the direct fetch converts a body.

#include "cards/web/capture_card_web_rules.h"
#include "knowledge/html/web_article_conversion.h"

#include <QObject>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QByteArray;

namespace tessaron {

class PublicWebProxy;

class CaptureCardWebBrowser : public QObject {
  public:
    static constexpr std::chrono::milliseconds kReaderTimeout{18'000};
    // Chromium's start-up, on top of the page's own time-out.
    static constexpr std::chrono::milliseconds kStartAllowance{12'000};
    static constexpr qint64 kMemoryCeiling = 2LL * 1024 * 1024 * 1024; // the whole Chromium process group

    using Completion = std::function<void(const WebArticle *article, std::exception_ptr error)>;

    explicit CaptureCardWebBrowser(bool allowLoopbackForTesting = false, QObject *parent = nullptr);
    ~CaptureCardWebBrowser() override; // cancels a running load

    // Called once. The completion runs on this object's thread from the
    // event loop, with an article or a CaptureCardWebError, the proxy's
    // start error or the conversion's error; never after cancel().
    void load(const QUrl &url, std::chrono::milliseconds timeout, Completion completion);
    void cancel();

    static bool isAllowed(const QUrl &url, bool allowLoopback) {
        return CaptureCardWebRules::isAllowed(url, allowLoopback);
    }

    // The program, in the resources' WebReader folder.
    static std::optional<QString> programPath();

    // The program's printed outcome turned into an article; throws as load() fails.
    static WebArticle articleFromOutput(const QByteArray &output, bool allowLoopback);

  private:
    void finish(const WebArticle *article, std::exception_ptr error);

    bool allowLoopback_;
    Completion completion_;
    std::unique_ptr<PublicWebProxy> proxy_;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    bool started_ = false;
};

} // namespace tessaron
