#pragma once

#include "share/share_address.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

class QNetworkAccessManager;
class QNetworkReply;

namespace tessaron {

class LocalShareModel;

bool systemProxyConfigured(const QVariantMap &settings);
// The proxy switches of this system, read from the proxy environment.
QVariantMap systemProxySettings();
bool isProbeableShareURL(const QUrl &url, const QList<ShareAddress> &addresses);

// Tests the running share's link from this machine: one HEAD request to the
// link itself, without proxy, cookies, cache or redirects.
class ShareConnectionCheck : public QObject {
    Q_OBJECT

  public:
    explicit ShareConnectionCheck(QObject *parent = nullptr);

    bool busy() const { return busy_; }
    const QString &message() const { return message_; }
    bool proxy() const { return proxy_; }

    void run(LocalShareModel &model);
    void reset(bool clearing);

  signals:
    void changed();

  private:
    bool busy_ = false;
    QString message_;
    bool proxy_ = false;
    QUuid generation_ = QUuid::createUuid();
    QPointer<QNetworkReply> reply_;
    QNetworkAccessManager *network_ = nullptr; // made by the first check
};

} // namespace tessaron
