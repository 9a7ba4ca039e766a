#include "capture/scrolling/scrolling_result_window.h"

#include "library/pins/pin_window.h"
#include "library/pins/pin_window_stack.h"
#include "library/store/library_store.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "controls/feedback_hud.h"
#include "appearance/theme.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaron {

namespace {

QList<ScrollingResultWindow *> &registry() {
    static QList<ScrollingResultWindow *> windows;
    return windows;
}

// The image fitted to the available width, drawn smoothly.
class FittedImage : public QWidget {
  public:
    FittedImage(const QImage &image, QWidget *parent) : QWidget(parent), image_(image) {}
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const int inner = std::max(width - 32, 1);
        return image_.width() > 0 ? int(double(image_.height()) * inner / image_.width()) + 32 : 32;
    }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const int inner = std::max(width() - 32, 1);
        const double height = image_.width() > 0 ? double(image_.height()) * inner / image_.width() : 0;
        p.drawImage(QRectF(16, 16, inner, height), image_);
    }

  private:
    QImage image_;
};

} // namespace

QSize ScrollingResultWindow::contentSize(const std::optional<QSize> &visible) {
    const QSize area = visible.value_or(QSize(1000, 800));
    return {std::min(area.width() - 60, 760), std::min(area.height() - 60, 720)};
}

QSize ScrollingResultWindow::pinSize(const QSize &pixels) {
    if (pixels.width() <= 0 || pixels.height() <= 0) return {0, 0};
    const double scale = std::min({1.0, 600.0 / pixels.width(), 500.0 / pixels.height()});
    return {int(std::lround(pixels.width() * scale)), int(std::lround(pixels.height() * scale))};
}

ScrollingResultWindow::ScrollingResultWindow(Services services, const QImage &image, const std::optional<QString> &note)
    : QWidget(nullptr, Qt::Window), services_(std::move(services)), image_(image) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(L10n::capture(CaptureUIKey::scroll_resultDimensions,
                                 {QString::number(image.width()), QString::number(image.height())}));
    setMinimumSize(420, 300);
    setFont(AppFonts::Points::body());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->addWidget(makeLabel(L10n::capture(CaptureUIKey::scroll_resultPreview), AppFonts::Points::heading(), this));
    header->addStretch();
    auto *edit = new QPushButton(L10n::capture(CaptureUIKey::scroll_resultEdit), this);
    edit->setObjectName(QStringLiteral("scrollResult.edit"));
    edit->setEnabled(bool(services_.openEditor));
    connect(edit, &QPushButton::clicked, this, [this] {
        if (services_.openEditor) services_.openEditor(image_, L10n::capture(CaptureUIKey::scroll_resultName));
    });
    header->addWidget(edit);
    auto *copyButton = new QPushButton(L10n::capture(CaptureUIKey::scroll_resultCopy), this);
    copyButton->setObjectName(QStringLiteral("scrollResult.copy"));
    connect(copyButton, &QPushButton::clicked, this, &ScrollingResultWindow::copy);
    header->addWidget(copyButton);
    auto *save = new QToolButton(this);
    save->setObjectName(QStringLiteral("scrollResult.save"));
    save->setText(L10n::capture(CaptureUIKey::scroll_resultSave));
    save->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(save);
    menu->addAction(L10n::capture(CaptureUIKey::scroll_resultSaveAs), this, &ScrollingResultWindow::saveAs);
    QAction *collectAction = menu->addAction(L10n::capture(CaptureUIKey::scroll_resultCollect), this, [this] {
        if (!services_.collect) return;
        services_.collect(image_);
        QTimer::singleShot(0, [] { FeedbackHUD::show(L10n::knowledge(KnowledgeUIKey::capture_collecting)); });
    });
    collectAction->setEnabled(bool(services_.collect));
    save->setMenu(menu);
    header->addWidget(save);
    auto *pinButton = new QPushButton(L10n::capture(CaptureUIKey::scroll_resultPin), this);
    pinButton->setObjectName(QStringLiteral("scrollResult.pin"));
    connect(pinButton, &QPushButton::clicked, this, &ScrollingResultWindow::pin);
    header->addWidget(pinButton);
    layout->addLayout(header);

    if (note) {
        auto *warning = makeLabel(*note, AppFonts::Points::body(), this,
                                  {TextTone::primary, true, true, false, [] { return QColor(230, 126, 34); }});
        warning->setObjectName(QStringLiteral("scrollResult.note"));
        warning->setContentsMargins(12, 0, 12, 8);
        layout->addWidget(warning);
    }
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(new FittedImage(image_, scroll));
    layout->addWidget(scroll, 1);

    new QShortcut(QKeySequence::Copy, this, this, &ScrollingResultWindow::copy);
    new QShortcut(QKeySequence::Save, this, this, &ScrollingResultWindow::saveAs);

    QScreen *screen = QGuiApplication::primaryScreen();
    resize(contentSize(screen ? std::optional<QSize>(screen->availableGeometry().size()) : std::nullopt));
    if (screen) move(screen->availableGeometry().center() - rect().center());
    registry().append(this);
}

ScrollingResultWindow::~ScrollingResultWindow() {
    registry().removeAll(this);
}

const QList<ScrollingResultWindow *> &ScrollingResultWindow::openWindows() {
    return registry();
}

ScrollingResultWindow *ScrollingResultWindow::show(Services services, const QImage &image,
                                                   const std::optional<QString> &note) {
    auto *window = new ScrollingResultWindow(std::move(services), image, note);
    window->QWidget::show();
    window->raise();
    window->activateWindow();
    return window;
}

void ScrollingResultWindow::copy() {
    PinWindowStack::copyImage(image_, services_.pins);
    if (services_.pins) services_.pins->library.archive(image_, true);
}

void ScrollingResultWindow::saveAs() {
    const QImage image = image_;
    presentImageSavePanel(image, services_.pins, this, [image, pins = services_.pins] {
        if (pins) pins->library.archive(image, true);
    });
}

void ScrollingResultWindow::pin() {
    const QSize size = pinSize(image_.size());
    auto *window = new PinWindow(image_, QRect(QPoint(100, 100), size), services_.pins);
    window->show();
    window->raise();
}

} // namespace tessaron
