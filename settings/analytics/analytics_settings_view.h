#pragma once

// The analytics group of the privacy page, the notice shown when a consent
// decision could not be saved, the privacy summary link and the diagnostics
// section of the support page. All of them read the one analytics client and
// stay in step through the consent-changed notification.

#include "core/notification_center.h"

#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;
class QUrl;
class QVBoxLayout;

namespace tessaron {

class AnalyticsClient;
class FullRowDisclosure;
enum class AnalyticsDeliveryIssue;

class AnalyticsPersistenceNotice : public QWidget {
    Q_OBJECT
  public:
    AnalyticsPersistenceNotice(bool requiresQuitProtection, AnalyticsClient *client = nullptr,
                               QWidget *parent = nullptr);
    void retrySave();
    QLabel *message() const { return message_; }

  private:
    AnalyticsClient *client_;
    QLabel *message_;
    core::ObserverToken observer_;
};

class AnalyticsPrivacyLink : public QWidget {
    Q_OBJECT
  public:
    explicit AnalyticsPrivacyLink(QWidget *parent = nullptr);
    static QString scopeText();
    // The privacy page in the interface language: zh, ja, else en.
    static QUrl privacyPolicyURL(const QString &languageID);

    void showPolicy();
    QWidget *sheet() const { return sheet_; }
    QPushButton *button() const { return button_; }
    std::function<void(const QUrl &)> openURL;

  private:
    QPushButton *button_;
    QWidget *sheet_ = nullptr;
};

class AnalyticsSettingsView : public QWidget {
    Q_OBJECT
  public:
    explicit AnalyticsSettingsView(AnalyticsClient *client = nullptr, QWidget *parent = nullptr);

    void applyConsentChange(bool enabled);
    void reloadFromClient();

    QCheckBox *toggle() const { return toggle_; }
    AnalyticsPersistenceNotice *notice() const { return notice_; }
    QLabel *unconfiguredNote() const { return unconfigured_; }
    // "You can change this at any time": shown only while it can be changed.
    QLabel *changeNote() const { return footer_; }

  private:
    void refresh();

    AnalyticsClient *client_;
    bool enabled_;
    bool persistenceFailed_;
    QCheckBox *toggle_;
    QVBoxLayout *column_;
    AnalyticsPersistenceNotice *notice_ = nullptr;
    QLabel *unconfigured_ = nullptr;
    QLabel *footer_ = nullptr;
    core::ObserverToken observer_;
};

class AnalyticsDiagnosticsView : public QWidget {
    Q_OBJECT
  public:
    explicit AnalyticsDiagnosticsView(AnalyticsClient *client = nullptr, QWidget *parent = nullptr);

    QStringList diagnosticLines() const;
    static QString issueText(AnalyticsDeliveryIssue issue);

    void copyDiagnostics();
    void copyDiagnosticCode();
    void copyDeletionCodes();
    void retryDeletionReceipts();
    void consentChanged();

    FullRowDisclosure *disclosure() const { return disclosure_; }
    QPushButton *codeButton() const { return codeButton_; }
    FullRowDisclosure *receipts() const { return receipts_; }
    const std::optional<QString> &copiedCode() const { return copiedCode_; }

  private:
    void rebuild();

    AnalyticsClient *client_;
    std::optional<QString> copiedCode_;
    QUuid consentRevision_ = QUuid::createUuid();
    QWidget *holder_;
    QWidget *content_ = nullptr;
    FullRowDisclosure *disclosure_;
    FullRowDisclosure *receipts_ = nullptr;
    QPushButton *codeButton_ = nullptr;
    QTimer *timer_;
    core::ObserverToken observer_;
};

} // namespace tessaron
