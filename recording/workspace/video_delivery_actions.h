#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tessaron {

class VideoDeliveryModel;

// What a delivery model offers: a prepare button, a preparing row with
// Cancel, or the ready row (Open With, Show in File Manager, Copy, Save As
// and a drag handle), with the model's status line under it.
class VideoDeliveryActions : public QWidget {
    Q_OBJECT

  public:
    VideoDeliveryActions(VideoDeliveryModel *delivery, std::function<void()> retry, QWidget *parent = nullptr);

  private:
    void refresh();
    QPointer<VideoDeliveryModel> delivery_;
    std::function<void()> retry_;
    QWidget *idle_ = nullptr;
    QWidget *preparing_ = nullptr;
    QWidget *ready_ = nullptr;
    QLabel *generating_ = nullptr;
    QPushButton *saveAs_ = nullptr;
    QWidget *saveSpinner_ = nullptr;
    QLabel *status_ = nullptr;
};

} // namespace tessaron
