#pragma once

// The in-place consent card of the workspace window and the persistence
// notice shown when a decision cannot be stored.

#include "core/notification_center.h"

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace tessaron {

class AnalyticsClient;

// The texts of the consent card, from the settings catalog.
enum class AnalyticsConsentText { consentTitle, detail, consentDetail, decline, allow };
QString analyticsConsentText(AnalyticsConsentText key);

// The settings area owns the persistence notice and the privacy-policy link;
// it installs its views here. Until then small stand-ins are shown.
struct AnalyticsConsentViewParts {
    std::function<QWidget *(bool requiresQuitProtection, QWidget *parent)> makePersistenceNotice;
    std::function<QWidget *(QWidget *parent)> makePrivacyLink;
    static AnalyticsConsentViewParts &shared();
};

class AnalyticsConsentCard : public QWidget {
    Q_OBJECT
  public:
    explicit AnalyticsConsentCard(std::function<void(bool)> choose, QWidget *parent = nullptr);

  private:
    std::function<void(bool)> choose_;
};

class AnalyticsConsentView : public QWidget {
    Q_OBJECT
  public:
    // `client` defaults to appAnalytics().
    explicit AnalyticsConsentView(AnalyticsClient *client = nullptr, QWidget *parent = nullptr);

    bool pending() const { return pending_; }
    bool persistenceFailed() const { return persistenceFailed_; }
    AnalyticsConsentCard *card() const { return card_; }
    QWidget *notice() const { return notice_; }

    // The card's choice: records the decision and tells every view.
    void choose(bool allow);

  private:
    void refresh();
    void rebuild();

    AnalyticsClient *client_;
    bool pending_ = false;
    bool persistenceFailed_ = false;
    QVBoxLayout *layout_ = nullptr;
    AnalyticsConsentCard *card_ = nullptr;
    QWidget *notice_ = nullptr;
    core::ObserverToken observer_;
};

} // namespace tessaron
