#include "recording/workspace/video_delivery_actions.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/workspace/video_delivery_model.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString video(VideoUIKey key) {
    return L10n::video(key);
}

QProgressBar *spinner(QWidget *parent) {
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(60, 8);
    return bar;
}

// The drag source of the prepared file.
class DragHandle : public QLabel {
  public:
    DragHandle(VideoDeliveryModel *delivery, QWidget *parent) : QLabel(parent), delivery_(delivery) {
        setText(video(VideoUIKey::delivery_drag));
        setToolTip(video(VideoUIKey::delivery_dragHint));
        setFont(AppFonts::caption());
        setContentsMargins(6, 6, 6, 6);
        setStyleSheet(QStringLiteral("QLabel { border-radius: 5px; background: rgba(127,127,127,20); }"));
        setCursor(Qt::OpenHandCursor);
    }

  protected:
    void mousePressEvent(QMouseEvent *event) override { start_ = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent *event) override {
        if (!(event->buttons() & Qt::LeftButton) || !delivery_ || !delivery_->file()) return;
        if ((event->position().toPoint() - start_).manhattanLength() < QApplication::startDragDistance()) return;
        auto *drag = new QDrag(this);
        drag->setMimeData(fileMimeData(*delivery_->file()));
        drag->exec(Qt::CopyAction);
    }

  private:
    QPointer<VideoDeliveryModel> delivery_;
    QPoint start_;
};

} // namespace

VideoDeliveryActions::VideoDeliveryActions(VideoDeliveryModel *delivery, std::function<void()> retry, QWidget *parent)
    : QWidget(parent), delivery_(delivery), retry_(std::move(retry)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    idle_ = new QWidget(this);
    auto *idle = new QHBoxLayout(idle_);
    idle->setContentsMargins(0, 0, 0, 0);
    auto *prepare = new QPushButton(video(VideoUIKey::delivery_prepare), idle_);
    connect(prepare, &QPushButton::clicked, this, [this] {
        if (retry_) retry_();
    });
    idle->addWidget(prepare);
    idle->addStretch(1);
    column->addWidget(idle_);

    preparing_ = new QWidget(this);
    auto *preparing = new QHBoxLayout(preparing_);
    preparing->setContentsMargins(0, 0, 0, 0);
    preparing->setSpacing(8);
    preparing->addWidget(spinner(preparing_));
    generating_ = makeLabel({}, AppFonts::body(), preparing_);
    preparing->addWidget(generating_);
    preparing->addStretch(1);
    auto *cancel = new QPushButton(video(VideoUIKey::shared_ai_action_cancel), preparing_);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (delivery_) delivery_->cancelPreparation();
    });
    preparing->addWidget(cancel);
    column->addWidget(preparing_);

    // Two rows: four labelled buttons in one row were squeezed to "Open
    // With.." and "ow in File Mar" in the recordings page's popover.
    ready_ = new QWidget(this);
    auto *rows = new QVBoxLayout(ready_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    auto *first = new QHBoxLayout;
    first->setSpacing(8);
    auto *ready = new QHBoxLayout;
    ready->setSpacing(8);
    rows->addLayout(first);
    rows->addLayout(ready);
    QHBoxLayout *row = first;
    const auto button = [this, &row](const QString &text, const QString &symbol, std::function<void()> action) {
        auto *b = new QPushButton(text, ready_);
        if (!symbol.isEmpty() && hasSymbol(symbol))
            b->setIcon(symbolIcon(symbol, palette().color(QPalette::ButtonText)));
        b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        connect(b, &QPushButton::clicked, this, std::move(action));
        row->addWidget(b);
        return b;
    };
    button(video(VideoUIKey::delivery_openWith), "square.and.arrow.up", [this] {
        if (delivery_) delivery_->openWith();
    });
    button(video(VideoUIKey::file_reveal), "folder", [this] {
        if (delivery_) delivery_->reveal();
    });
    first->addStretch(1);
    row = ready;
    button(video(VideoUIKey::delivery_copy), "doc.on.doc", [this] {
        if (delivery_) delivery_->copyFile();
    });
    saveAs_ = button(video(VideoUIKey::delivery_saveAs), {}, [this] {
        if (delivery_) delivery_->saveAs();
    });
    saveSpinner_ = spinner(ready_);
    ready->addWidget(saveSpinner_);
    ready->addStretch(1);
    ready->addWidget(new DragHandle(delivery, ready_));
    column->addWidget(ready_);

    status_ = makeLabel({}, AppFonts::caption(), this, {TextTone::secondary, true, true, true});
    column->addWidget(status_);
    connect(delivery, &VideoDeliveryModel::changed, this, &VideoDeliveryActions::refresh);
    refresh();
}

void VideoDeliveryActions::refresh() {
    if (!delivery_) return;
    const bool hasFile = delivery_->file().has_value();
    ready_->setVisible(hasFile);
    preparing_->setVisible(!hasFile && delivery_->preparing());
    idle_->setVisible(!hasFile && !delivery_->preparing());
    const auto &snapshot = delivery_->snapshot();
    const bool gif = snapshot && snapshot->output && snapshot->output->format == RecordingOutputFormat::gif;
    generating_->setText(
        L10n::video(VideoUIKey::output_generating, {gif ? QStringLiteral("GIF") : QStringLiteral("MP4")}));
    saveAs_->setEnabled(!delivery_->saving());
    saveSpinner_->setVisible(delivery_->saving());
    status_->setText(delivery_->error());
    status_->setVisible(!delivery_->error().isEmpty());
}

} // namespace tessaron
