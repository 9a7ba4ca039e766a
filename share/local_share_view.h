#pragma once

#include <QUrl>
#include <QWidget>

#include <optional>

class QVBoxLayout;
class QLabel;
class QTimer;

namespace tessaron {

class LocalShareModel;
class ShareConnectionCheck;

// The sharing page of the workspace window: collect files (chooser or drop),
// pick duration and address, start, and while a share runs see its card with
// countdown, QR code, code and link. Everything shown is read from the model;
// every action is one call on it.
class LocalShareView : public QWidget {
    Q_OBJECT

  public:
    explicit LocalShareView(LocalShareModel &model, QWidget *parent = nullptr);

    void chooseFiles();
    static QString expiryCountdown(const QDateTime &expires, const QDateTime &now);

  protected:
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    void rebuild();
    QWidget *setupCard();
    QWidget *activeCard();
    QWidget *checkPanel();
    QWidget *itemsCard();
    QWidget *footer();
    bool networkExpanded() const;

    LocalShareModel &model_;
    ShareConnectionCheck *check_;
    QVBoxLayout *column_ = nullptr;
    QWidget *content_ = nullptr;
    QLabel *countdown_ = nullptr;
    QTimer *clock_;
    bool dropping_ = false;
    std::optional<bool> networkExpansion_;
    bool helpExpanded_ = false;
    QUrl lastLink_;
};

} // namespace tessaron
