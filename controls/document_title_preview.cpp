#include "controls/document_title_preview.h"

#include "appearance/desktop_motion.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace {
constexpr int kHoverDelayMs = 65;

// The floating panel: a rounded, tinted box with the wrapped title, laid over
// the owner's window as a child of it, so the pointer's events pass through it
// to the title below (a window of its own under the pointer takes them, input
// region or not).
class PreviewPanel : public QWidget {
  public:
    PreviewPanel(const QString &title, bool dark, int initialWidth, QWidget *window)
        : QWidget(window), title_(title), dark_(dark), reveal_(initialWidth) {
        setObjectName(QStringLiteral("workspace.titlePreview"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_DeleteOnClose);
        setFocusPolicy(Qt::NoFocus);
    }
    QString title() const { return title_; }
    void setReveal(double width) {
        reveal_ = width;
        resize(std::max(1, std::min(int(std::ceil(reveal_)), fullWidth_)), height());
    }
    void setFullWidth(int width) { fullWidth_ = width; }
    double reveal() const { return reveal_; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fill =
            dark_ ? QColor::fromRgbF(0.17f, 0.22f, 0.21f, 0.98f) : QColor::fromRgbF(0.94f, 0.97f, 0.95f, 0.98f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 5, 5);
        p.setPen(dark_ ? QColor::fromRgbF(0.70f, 0.88f, 0.82f) : QColor::fromRgbF(0.18f, 0.38f, 0.33f));
        p.setFont(AppFonts::body());
        p.drawText(QRect(7, 5, fullWidth_ - 14, height() - 10), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                   title_);
    }

  private:
    QString title_;
    bool dark_;
    double reveal_;
    int fullWidth_ = 0;
};
} // namespace

DocumentTitlePreview::Layout DocumentTitlePreview::layout(const QString &title, const QRect &s, const QRect &v) {
    Layout out;
    const int right = v.x() + v.width();
    const int bottom = v.y() + v.height();
    const int x = std::max(v.x() + 8, std::min(s.x() - 7, right - 150));
    const int limit = std::min(right - x - 24, 680);
    const QRect measured = QFontMetrics(AppFonts::body())
                               .boundingRect(QRect(0, 0, std::max(1, limit), std::max(1, v.height() - 40)),
                                             Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, title);
    const int w = std::min(measured.width() + 2, limit) + 14;
    const int h = measured.height() + 12;
    // The panel's top edge lies 5 above the title's, inside the screen's margins.
    const int y = std::min(bottom - h - 8, std::max(v.y() + 8, s.y() - 5));
    out.frame = QRect(x, y, w, h);
    out.textWidth = limit;
    out.initialWidth = std::min(s.width() + 14, w);
    return out;
}

int DocumentTitlePreview::recedingCount() const {
    int n = 0;
    for (const QPointer<QWidget> &p : tails_)
        if (p) ++n;
    return n;
}

void DocumentTitlePreview::show(const QString &title, QWidget *from) {
    show(title, from, from ? from->rect() : QRect());
}

void DocumentTitlePreview::show(const QString &title, QWidget *from, const QRect &area) {
    hide(nullptr, false);
    if (!from || !from->window() || !from->screen()) return;
    QWidget *window = from->window();
    const QRect s(from->mapToGlobal(area.topLeft()), area.size());
    // The panel lies within the window, kept off its edges as off a screen's.
    const QRect inWindow(window->mapFromGlobal(s.topLeft()), s.size());
    const Layout l = layout(title, inWindow, window->rect());
    const bool dark = WorkspaceTheme::appearanceOf(window->palette()) == ThemeAppearance::dark;
    auto *panel = new PreviewPanel(title, dark, l.initialWidth, window);
    panel->setGeometry(l.frame);
    panel->setFullWidth(l.frame.width());
    panel->setReveal(l.initialWidth);
    panel_ = panel;
    owner_ = from;
    ownerWidth_ = area.width();
    if (!animationsAllowed()) {
        panel->setReveal(l.frame.width());
        panel->raise();
        panel->show();
        installDismissMonitors();
        return;
    }

    auto *unfold = new QVariantAnimation(panel);
    unfold->setStartValue(double(l.initialWidth));
    unfold->setEndValue(double(l.frame.width()));
    unfold->setDuration(340);
    unfold->setEasingCurve(QEasingCurve::OutBack);
    connect(unfold, &QVariantAnimation::valueChanged, panel,
            [panel](const QVariant &v) { panel->setReveal(v.toDouble()); });
    panel->raise();
    panel->show();
    unfold->start(QAbstractAnimation::DeleteWhenStopped);
    installDismissMonitors();
}

void DocumentTitlePreview::hide(QWidget *owner, bool immediately) {
    if (owner && (!owner_ || owner_ != owner)) return;
    if (auto *panel = static_cast<PreviewPanel *>(panel_.data())) {
        if (immediately || !animationsAllowed()) {
            panel->close();
        } else {
            tails_.append(panel);
            tails_.removeAll(QPointer<QWidget>());
            while (tails_.size() >= 3) {
                if (QWidget *oldest = tails_.takeFirst()) oldest->close();
            }
            auto *recede = new QVariantAnimation(panel);
            recede->setStartValue(panel->reveal());
            recede->setEndValue(double(std::min(panel->width(), owner_ ? ownerWidth_ + 14 : panel->width())));
            recede->setDuration(160);
            recede->setEasingCurve(QEasingCurve::InOutQuad);
            connect(recede, &QVariantAnimation::valueChanged, panel,
                    [panel](const QVariant &v) { panel->setReveal(v.toDouble()); });
            QPointer<QWidget> receding(panel);
            connect(recede, &QVariantAnimation::finished, this, [this, receding] {
                if (!receding) return;
                tails_.removeAll(receding);
                receding->close();
            });
            recede->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
    panel_.clear();
    owner_.clear();
    if (immediately) {
        for (const QPointer<QWidget> &p : tails_)
            if (p) p->close();
        tails_.clear();
    }
    removeDismissMonitors();
}

void DocumentTitlePreview::installDismissMonitors() {
    if (monitoring_) return;
    monitoring_ = true;
    qApp->installEventFilter(this);
    deactivation_ = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) hide(nullptr, true);
    });
}

void DocumentTitlePreview::removeDismissMonitors() {
    if (!monitoring_) return;
    monitoring_ = false;
    qApp->removeEventFilter(this);
    disconnect(deactivation_);
}

bool DocumentTitlePreview::eventFilter(QObject *, QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        // Gone at once; the click, key or scroll still reaches its target.
        hide(nullptr, true);
        break;
    default:
        break;
    }
    return false;
}

DocumentTitleTracker::DocumentTitleTracker(QWidget *view, DocumentTitlePreview &preview)
    : QObject(view), view_(view), preview_(preview), pending_(new QTimer(this)) {
    pending_->setSingleShot(true);
    pending_->setInterval(kHoverDelayMs);
    connect(pending_, &QTimer::timeout, this, &DocumentTitleTracker::fire);
    view_->setAttribute(Qt::WA_Hover);
    view_->installEventFilter(this);
}

DocumentTitleTracker::~DocumentTitleTracker() {
    preview_.hide(view_, false);
}

void DocumentTitleTracker::setTitle(const QString &title) {
    if (title == title_) return;
    title_ = title;
    cancel();
    preview_.hide(view_, false);
}

bool DocumentTitleTracker::truncated() const {
    return QFontMetrics(AppFonts::body()).horizontalAdvance(title_) > view_->width();
}

bool DocumentTitleTracker::pending() const {
    return pending_->isActive();
}

void DocumentTitleTracker::hoverStart() {
    cancel();
    if (title_.isEmpty() || !truncated()) return;
    pending_->start();
}

void DocumentTitleTracker::cancel() {
    pending_->stop();
}

void DocumentTitleTracker::fire() {
    QWidget *window = view_->window();
    if (!window || !window->isActiveWindow() || !view_->isVisible()) return;
    const QPoint local = view_->mapFromGlobal(QCursor::pos());
    if (!view_->visibleRegion().contains(local)) return;
    preview_.show(title_, view_);
}

bool DocumentTitleTracker::eventFilter(QObject *watched, QEvent *event) {
    if (watched == view_) {
        switch (event->type()) {
        case QEvent::Enter:
            hoverStart();
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            cancel();
            preview_.hide(view_, false);
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace tessaron
