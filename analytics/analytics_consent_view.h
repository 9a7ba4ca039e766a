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
// the application hands their makers to the view.
struct AnalyticsConsentViewParts {
    std::function<QWidget *(bool requiresQuitProtection, QWidget *parent)> makePersistenceNotice;
    std::function<QWidget *(QWidget *parent)> makePrivacyLink;
};

class AnalyticsConsentCard : public QWidget {
    Q_OBJECT
  public:
    AnalyticsConsentCard(std::function<void(bool)> choose, const AnalyticsConsentViewParts &parts,
                         QWidget *parent = nullptr);

  private:
    std::function<void(bool)> choose_;
};

class AnalyticsConsentView : public QWidget {
    Q_OBJECT
  public:
    // `parts`: the notice and the link the settings area makes; `client`
    // defaults to appAnalytics().
    explicit AnalyticsConsentView(AnalyticsConsentViewParts parts, AnalyticsClient *client = nullptr,
                                  QWidget *parent = nullptr);

    bool pending() const { return pending_; }
    bool persistenceFailed() const { return persistenceFailed_; }
    AnalyticsConsentCard *card() const { return card_; }
    QWidget *notice() const { return notice_; }

    // The card's choice: records the decision and tells every view.
    void choose(bool allow);

  private:
    void refresh();
    void rebuild();

    const AnalyticsConsentViewParts parts_;
    AnalyticsClient *client_;
    bool pending_ = false;
    bool persistenceFailed_ = false;
    QVBoxLayout *layout_ = nullptr;
    AnalyticsConsentCard *card_ = nullptr;
    QWidget *notice_ = nullptr;
    core::ObserverToken observer_;
};

} // namespace tessaron
