#include "controls/feedback_hud.h"

#include "appearance/theme.h"

#include "core/serial_queue.h"
#include "localization/generated/feedback_ui_key.h"
#include "localization/l10n.h"
#include "core/text.h"
#include "platform/wayland/windows_above.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

constexpr int kLevelPadding = 18;
constexpr double kSymbolAllowance = 22;

int perceivedLength(const QString &text) {
    return int(core::graphemeCount(text));
}

// The panel: dark rounded background, optional symbol, wrapped centred text.
class FeedbackPanel : public QWidget {
  public:
    FeedbackPanel(const QString &message, const std::optional<QString> &symbol, QSize size)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
          message_(message), symbol_(symbol) {
        setObjectName(QStringLiteral("Tovik.Feedback"));
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_DeleteOnClose);
        setFixedSize(size);
        setAccessibleName(message);
        // Where the compositor keeps the window (a Wayland toplevel), it lists it by its message.
        setWindowTitle(message);
        // At its place and above the others, without the keyboard, where the compositor needs to be asked for that.
        platform::keepAbove(this, platform::AboveKeyboard::none);
    }
    QString message() const { return message_; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        QPainterPath path;
        path.addRoundedRect(r, 10, 10);
        p.fillPath(path, QColor::fromRgbF(0.13f, 0.14f, 0.16f, 0.96f));
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 0.5));
        p.drawPath(path);
        const QColor ink = QColor::fromRgbF(1, 1, 1, 0.92f);
        const double allowance = symbol_ ? kSymbolAllowance : 0;
        if (symbol_) drawSymbol(p, QRectF(kLevelPadding, (height() - 14) / 2.0, 14, 14), ink);
        p.setPen(ink);
        p.setFont(AppFonts::body());
        const QRectF textRect(kLevelPadding + allowance, 0, width() - 36 - allowance, height());
        p.drawText(textRect, Qt::AlignCenter | Qt::TextWordWrap, message_);
    }

  private:
    void drawSymbol(QPainter &p, const QRectF &box, const QColor &ink) {
        p.save();
        p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (*symbol_ == QLatin1String("checkmark")) {
            QPainterPath check;
            check.moveTo(box.left() + 1.5, box.center().y() + 0.5);
            check.lineTo(box.left() + 5.5, box.bottom() - 2.5);
            check.lineTo(box.right() - 1.5, box.top() + 2.5);
            p.drawPath(check);
        } else if (symbol_->startsWith(QLatin1String("exclamationmark"))) {
            p.drawLine(QPointF(box.center().x(), box.top() + 1.5), QPointF(box.center().x(), box.bottom() - 5));
            p.drawPoint(QPointF(box.center().x(), box.bottom() - 1.5));
        } else if (symbol_->startsWith(QLatin1String("xmark"))) {
            p.drawLine(box.topLeft() + QPointF(2, 2), box.bottomRight() - QPointF(2, 2));
            p.drawLine(box.topRight() + QPointF(-2, 2), box.bottomLeft() + QPointF(2, -2));
        } else {
            p.drawEllipse(box.adjusted(2, 2, -2, -2));
        }
        p.restore();
    }

    QString message_;
    std::optional<QString> symbol_;
};

struct HudState {
    QPointer<FeedbackPanel> current;
    QPointer<QTimer> pendingHide;
    QPointer<QWidget> anchorWindow;
    QPointer<QWidget> anchorView;
    FeedbackAnchor::Kind kind = FeedbackAnchor::Kind::none;
    QRect screenRect;
    QObject *observer = nullptr; // event filter on the anchor window
};

HudState &state() {
    static HudState s;
    return s;
}

void removeObservers() {
    HudState &s = state();
    delete s.observer;
    s.observer = nullptr;
}

void place(FeedbackPanel *panel);

// Follows the anchor window: moves and resizes re-place the panel; hiding or
// closing it takes the panel away.
class AnchorObserver : public QObject {
  public:
    AnchorObserver(FeedbackPanel *panel) : panel_(panel) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            if (panel_) place(panel_);
            break;
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::WindowStateChange:
            if (panel_ &&
                (event->type() != QEvent::WindowStateChange || static_cast<QWidget *>(watched)->isMinimized())) {
                FeedbackPanel *p = panel_;
                p->hide();
                if (state().current == p) QTimer::singleShot(0, [] { removeObservers(); });
            }
            break;
        default:
            break;
        }
        return false;
    }

  private:
    QPointer<FeedbackPanel> panel_;
};

void place(FeedbackPanel *panel) {
    HudState &s = state();
    if (!panel) return;
    if (s.anchorWindow && !s.anchorWindow->isVisible()) {
        panel->hide();
        return;
    }
    const QSize size = panel->size();
    if (s.kind == FeedbackAnchor::Kind::none) {
        // Qt's y axis points down: 72 points above the bottom edge.
        panel->move(s.screenRect.x() + (s.screenRect.width() - size.width()) / 2,
                    s.screenRect.y() + s.screenRect.height() - 72 - size.height());
        return;
    }
    QRect target;
    if (s.anchorView && s.anchorView->window() == s.anchorWindow.data() && s.anchorWindow) {
        const QRect visible = s.anchorView->visibleRegion().boundingRect().intersected(s.anchorView->rect());
        if (!visible.isEmpty()) target = QRect(s.anchorView->mapToGlobal(visible.topLeft()), visible.size());
    }
    if (target.isEmpty() && s.anchorWindow) target = s.anchorWindow->frameGeometry();
    if (target.isEmpty()) target = s.screenRect;
    panel->move(target.center().x() - size.width() / 2, target.center().y() - size.height() / 2);
}

void fadeOut(QPointer<FeedbackPanel> panel) {
    if (!panel) return;
    auto finish = [panel] {
        if (!panel) return;
        panel->hide();
        if (state().current == panel) {
            removeObservers();
            state().current = nullptr;
            state().pendingHide = nullptr;
        }
        panel->deleteLater();
    };
    auto *animation = new QPropertyAnimation(panel, "windowOpacity", panel);
    animation->setDuration(150);
    animation->setEndValue(0.0);
    QObject::connect(animation, &QPropertyAnimation::finished, panel, finish);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void present(const QString &message, const std::optional<QString> &symbol, FeedbackAnchor anchor,
             std::optional<double> duration) {
    HudState &s = state();
    if (s.pendingHide) {
        s.pendingHide->stop();
        s.pendingHide->deleteLater();
        s.pendingHide = nullptr;
    }
    removeObservers();
    if (s.current) {
        s.current->hide();
        s.current->deleteLater();
        s.current = nullptr;
    }
    const QSize size = FeedbackHUD::panelSize(message, symbol.has_value());
    auto *panel = new FeedbackPanel(message, symbol, size);

    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    s.screenRect = screen ? screen->availableGeometry() : QRect();
    s.kind = anchor.kind;
    s.anchorWindow = nullptr;
    s.anchorView = nullptr;
    if (anchor.kind == FeedbackAnchor::Kind::window) {
        if (anchor.target && anchor.target->isVisible()) s.anchorWindow = anchor.target->window();
    } else if (anchor.kind == FeedbackAnchor::Kind::view && anchor.target) {
        s.anchorView = anchor.target;
        s.anchorWindow = anchor.target->window();
    }
    const bool hiddenAnchor = s.anchorWindow && !s.anchorWindow->isVisible();
    place(panel);
    if (s.anchorWindow) {
        auto *observer = new AnchorObserver(panel);
        s.anchorWindow->installEventFilter(observer);
        s.observer = observer;
        if (s.anchorView && s.anchorView != s.anchorWindow) s.anchorView->installEventFilter(observer);
    }
    if (!hiddenAnchor) panel->show();
    s.current = panel;

    const double seconds = duration.value_or(FeedbackHUD::defaultDuration(message));
    auto *timer = new QTimer();
    timer->setSingleShot(true);
    QPointer<FeedbackPanel> guarded(panel);
    QObject::connect(timer, &QTimer::timeout, timer, [guarded, timer] {
        timer->deleteLater();
        fadeOut(guarded);
    });
    timer->start(static_cast<int>(std::lround(seconds * 1000)));
    s.pendingHide = timer;
}

} // namespace

namespace FeedbackHUD {

double defaultDuration(const QString &message) {
    return perceivedLength(message) <= 28 ? 1.0 : 3.0;
}

QSize panelSize(const QString &message, bool hasSymbol) {
    const QFontMetricsF fm(AppFonts::body());
    const double allowance = hasSymbol ? kSymbolAllowance : 0;
    double w = std::ceil(fm.horizontalAdvance(message)) + 36 + allowance;
    w = std::clamp(w, 96.0, 360.0);
    const double textWidth = w - 36 - allowance;
    const QRectF bounds = fm.boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::AlignCenter | Qt::TextWordWrap, message);
    const double textHeight = message.isEmpty() ? 0 : std::ceil(bounds.height());
    const double h = std::max(textHeight + 18, 36.0);
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

void show(const QString &message, const std::optional<QString> &symbol, FeedbackAnchor anchor,
          std::optional<double> duration) {
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
    core::runOnMainThread([message, symbol, anchor, duration] { present(message, symbol, anchor, duration); });
}

void showSuccess(const QString &message) {
    show(message, QStringLiteral("checkmark"), FeedbackAnchor::none(), 0.85);
}

QWidget *currentPanel() {
    return state().current.data();
}

QString currentMessage() {
    return state().current ? state().current->message() : QString();
}

} // namespace FeedbackHUD

namespace {

struct AlertHoldState {
    int holds = 0;
    std::vector<QPointer<QWidget>> withdrawn;
    std::vector<std::pair<QString, QString>> waiting;
};

AlertHoldState &alertHolds() {
    static AlertHoldState state;
    return state;
}

void bringForward(QWidget *box) {
    box->show();
    box->raise();
    box->activateWindow();
}

// The same failure again (a save retried three times) is one alert, brought
// forward, not a stack of identical boxes; open or stepped aside.
QMessageBox *openAlert(const QString &title, const QString &description) {
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(top);
            box && box->objectName() == QLatin1String("tessaron.errorAlert") && !box->isHidden() &&
            box->text() == title && box->informativeText() == description)
            return box;
    for (const QPointer<QWidget> &withdrawn : alertHolds().withdrawn)
        if (auto *box = qobject_cast<QMessageBox *>(withdrawn.data());
            box && box->text() == title && box->informativeText() == description)
            return box;
    return nullptr;
}

void showErrorAlert(const QString &title, const QString &description) {
    if (QMessageBox *open = openAlert(title, description)) {
        if (alertHolds().holds == 0) bringForward(open);
        return;
    }
    // Shown without a nested event loop: this runs as a posted event, and
    // a loop nested in one does not deliver the box's own posted paint
    // requests under the GLib dispatcher (the box stayed an empty black
    // window). Modal all the same.
    auto *box = new QMessageBox(QMessageBox::Warning, title, title);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("tessaron.errorAlert"));
    box->setInformativeText(description);
    box->addButton(L10n::feedback(FeedbackUIKey::feedback_acknowledge), QMessageBox::AcceptRole);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setWindowModality(Qt::ApplicationModal);
    bringForward(box);
}

} // namespace

void presentErrorAlert(const QString &title, const QString &description) {
    core::runOnMainThread([title, description] {
        if (alertHolds().holds > 0) {
            std::vector<std::pair<QString, QString>> &waiting = alertHolds().waiting;
            const std::pair<QString, QString> alert(title, description);
            if (std::find(waiting.begin(), waiting.end(), alert) == waiting.end() && !openAlert(title, description))
                waiting.push_back(alert);
        } else
            showErrorAlert(title, description);
    });
}

AlertHold::AlertHold() {
    AlertHoldState &state = alertHolds();
    if (state.holds++ > 0) return;
    // Only our own alerts: they run no event loop of their own, so hiding one
    // ends nothing.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->objectName() == QLatin1String("tessaron.errorAlert")) {
            top->hide();
            state.withdrawn.emplace_back(top);
        }
}

AlertHold::~AlertHold() {
    AlertHoldState &state = alertHolds();
    if (--state.holds > 0) return;
    for (const QPointer<QWidget> &box : std::exchange(state.withdrawn, {}))
        if (box) bringForward(box);
    for (const auto &[title, description] : std::exchange(state.waiting, {})) showErrorAlert(title, description);
}

void presentErrorAlert(const QString &title, const std::exception &error) {
    presentErrorAlert(title, L10n::describe(error));
}

} // namespace tessaron
