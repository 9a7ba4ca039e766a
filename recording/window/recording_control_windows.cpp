#include "recording/window/recording_control_windows.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"
#include "platform/wayland/keyboard_back.h"
#include "platform/wayland/windows_above.h"
#include "recording/recording_coordinator.h"
#include "recording/window/recording_placement.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"
#include "appearance/desktop_motion.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QVariantAnimation>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace tessaron {

namespace {

QString video(VideoUIKey key, const QStringList &arguments = {}) {
    return L10n::video(key, arguments);
}

QColor accent() {
    const bool dark = qApp->palette().color(QPalette::Window).lightness() < 128;
    return dark ? QColor::fromRgbF(0.46f, 0.74f, 0.70f) : QColor::fromRgbF(0.18f, 0.46f, 0.44f);
}

double firstScreenHeight() {
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? 0 : screens.front()->geometry().height();
}

QString clock(double seconds) {
    const long long whole = (long long)std::max(0.0, seconds);
    return QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
}

// A frameless floating tool window that never takes focus.
void makeFloating(QWidget *window, bool input = true) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;
    if (!input) flags |= Qt::WindowTransparentForInput;
    window->setWindowFlags(flags);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_DeleteOnClose);
}

// Where the compositor places every window, none of ours can be kept beside
// a recorded area: one shown while the screen is read may land over it and be
// in the video.
bool placesOwnWindows(const platform::ScreenSource &screen) {
    return screen.offers(platform::ScreenCapability::placeWindows);
}

// The same for one window: also one the compositor's layer shell places.
bool placed(const platform::ScreenSource &screen, const QWidget *window) {
    return placesOwnWindows(screen) || platform::keepsAbove(window);
}

// A window of ours at one size, which it changes itself: a tiling
// compositor floats a window whose least and greatest sizes agree, where it
// would otherwise stretch it over its share of the screen.
void holdSize(QWidget *window, QSize size) {
    if (window->minimumSize() != size || window->maximumSize() != size) window->setFixedSize(size);
}

void showFloating(platform::ScreenSource &source, QWidget *window) {
    const bool above = source.offers(platform::ScreenCapability::keepAbove);
    window->winId();
    if (above) source.showOnAllDesktops(quint32(window->winId()));
    window->show();
    window->raise();
    if (above) source.keepAboveOnAllDesktops(quint32(window->winId()));
}

std::vector<QRectF> visibleFramesUp() {
    std::vector<QRectF> frames;
    for (QScreen *screen : QGuiApplication::screens()) frames.push_back(flipped(screen->availableGeometry()));
    return frames;
}

// The visible frames (y up), the one holding most of `area` (y down) first.
std::vector<QRectF> visibleFramesAroundUp(const QRectF &area) {
    std::vector<QRectF> frames;
    const QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *home = QGuiApplication::screenAt(area.center().toPoint());
    if (home) frames.push_back(flipped(home->availableGeometry()));
    for (QScreen *screen : screens)
        if (screen != home) frames.push_back(flipped(screen->availableGeometry()));
    return frames;
}

QRectF mainVisibleUp() {
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? flipped(screen->availableGeometry()) : QRectF(0, 0, 1024, 768);
}

// Without a compositing manager the see-through parts of a window show
// black: a top-level window is cut to its shape instead.
void cutToShape(QWidget *window, const QPainterPath &shape) {
    window->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

bool reduceMotion() {
    return !animationsAllowed();
}

class RoundedPanel : public QWidget {
  public:
    explicit RoundedPanel(double radius) : radius_(radius) {}

  protected:
    void resizeEvent(QResizeEvent *) override {
        if (!isWindow()) return;
        QPainterPath path;
        const double r = radius_ < 0 ? height() / 2.0 : radius_;
        path.addRoundedRect(QRectF(rect()), r, r);
        cutToShape(this, path);
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const double r = radius_ < 0 ? height() / 2.0 : radius_;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
        p.fillPath(path, palette().color(QPalette::Window));
        // A hairline of the text colour at a tenth of its strength.
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.1f);
        p.setPen(QPen(line, 0.5));
        p.drawPath(path);
    }
    double radius_;
};

class ScopeBorder : public QWidget {
  protected:
    void resizeEvent(QResizeEvent *) override {
        // Only the line belongs to the window: what it surrounds stays visible and clickable.
        setMask(QRegion(rect()).subtracted(QRegion(rect().adjusted(2, 2, -2, -2))));
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(QPen(QColor::fromRgbF(1, 0.23f, 0.19f, 0.85f), 2));
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

} // namespace

QRectF flipped(const QRectF &rect) {
    return {rect.x(), firstScreenHeight() - rect.y() - rect.height(), rect.width(), rect.height()};
}

// ---------------------------------------------------------------- control strip

class RecordingControlsView : public RoundedPanel {
  public:
    explicit RecordingControlsView(RecordingCoordinator &c) : RoundedPanel(12), c_(c) {
        setObjectName("Tessaron.RecordingControls");
        setWindowTitle(video(VideoUIKey::recording_title));
        setFixedWidth(360);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(6);

        auto *header = new QHBoxLayout;
        dot_ = new QLabel;
        dot_->setFixedSize(8, 8);
        title_ = makeLabel({}, AppFonts::body(), this);
        time_ = makeLabel({}, AppFonts::points(11, QFont::Normal, true), this);
        header->addWidget(dot_);
        header->addWidget(title_);
        header->addStretch();
        header->addWidget(time_);
        layout->addLayout(header);

        setup_ = new QWidget;
        auto *setupLayout = new QVBoxLayout(setup_);
        setupLayout->setContentsMargins(0, 0, 0, 0);
        setupLayout->setSpacing(6);
        auto *formatRow = new QHBoxLayout;
        formatRow->setSpacing(8);
        formatRow->addWidget(
            makeLabel(video(VideoUIKey::output_format), AppFonts::label(), this, {TextTone::secondary}));
        for (auto format : allRecordingOutputFormats()) {
            auto *button = new QToolButton;
            button->setText(rawValue(format).toUpper());
            button->setCheckable(true);
            button->setFixedSize(36, 20);
            button->setAccessibleName(rawValue(format).toUpper());
            button->setObjectName("recording.outputFormat." + rawValue(format));
            connect(button, &QToolButton::clicked, this, [this, format] {
                auto settings = c_.outputSettings();
                settings.selectFormat(format);
                c_.setOutputSettings(settings);
            });
            formats_.push_back(button);
            formatRow->addWidget(button);
        }
        formatRow->addStretch();
        duration_ = new QComboBox;
        duration_->setObjectName("recording.duration");
        duration_->setAccessibleName(video(VideoUIKey::output_duration));
        connect(duration_, &QComboBox::activated, this, [this](int index) {
            auto settings = c_.outputSettings();
            const QVariant value = duration_->itemData(index);
            settings.durationLimit = value.isValid() ? std::optional<int>(value.toInt()) : std::nullopt;
            c_.setOutputSettings(settings);
        });
        formatRow->addWidget(duration_);
        setupLayout->addLayout(formatRow);

        auto *qualityRow = new QHBoxLayout;
        qualityRow->addWidget(
            makeLabel(video(VideoUIKey::output_quality), AppFonts::label(), this, {TextTone::secondary}));
        quality_ = new QSlider(Qt::Horizontal);
        quality_->setRange(10, 100);
        quality_->setSingleStep(5);
        quality_->setPageStep(5);
        quality_->setObjectName("recording.quality");
        quality_->setAccessibleName(video(VideoUIKey::output_quality));
        connect(quality_, &QSlider::valueChanged, this, [this](int value) {
            if (refreshing_) return;
            auto settings = c_.outputSettings();
            settings.quality = value;
            c_.setOutputSettings(settings);
        });
        percent_ = makeLabel({}, AppFonts::points(11, QFont::Normal, true), this, {TextTone::primary});
        percent_->setFixedWidth(35);
        percent_->setAlignment(Qt::AlignCenter);
        qualityRow->addWidget(quality_);
        qualityRow->addWidget(percent_);
        setupLayout->addLayout(qualityRow);

        auto *toggles = new QHBoxLayout;
        systemAudio_ = new QCheckBox(video(VideoUIKey::recording_systemAudio));
        microphone_ = new QCheckBox(video(VideoUIKey::recording_microphone));
        clicks_ = new QCheckBox(video(VideoUIKey::recording_clicks));
        connect(systemAudio_, &QCheckBox::toggled, this, [this](bool on) {
            if (!refreshing_) c_.setSystemAudio(on);
        });
        connect(microphone_, &QCheckBox::toggled, this, [this](bool on) {
            if (!refreshing_) c_.setMicrophone(on);
        });
        connect(clicks_, &QCheckBox::toggled, this, [this](bool on) {
            if (!refreshing_) c_.setClicks(on);
        });
        for (auto *box : {systemAudio_, microphone_, clicks_}) {
            box->setFont(AppFonts::label());
            toggles->addWidget(box);
        }
        // Only a source that sees other windows' clicks can show them.
        clicks_->setVisible(c_.services().screen.offers(platform::ScreenCapability::captureClicks));
        toggles->addStretch();
        setupLayout->addLayout(toggles);
        gifNote_ =
            makeLabel(video(VideoUIKey::output_gifSilent), AppFonts::caption(), this, {TextTone::secondary, true});
        setupLayout->addWidget(gifNote_);
        soundNote_ = makeLabel({}, AppFonts::caption(), this, {TextTone::secondary, true});
        soundNote_->setObjectName("recording.soundUnavailable");
        setupLayout->addWidget(soundNote_);
        layout->addWidget(setup_);

        status_ = makeLabel({}, AppFonts::caption(), this, {TextTone::secondary, true});
        layout->addWidget(status_);

        micBlock_ = new QWidget;
        auto *micLayout = new QVBoxLayout(micBlock_);
        micLayout->setContentsMargins(0, 0, 0, 0);
        micLayout->setSpacing(6);
        micMessage_ = makeLabel({}, AppFonts::caption(), this,
                                {TextTone::primary, true, false, false, [] { return QColor(230, 126, 34); }});
        micLayout->addWidget(micMessage_);
        auto *micButtons = new QHBoxLayout;
        openSettings_ = new QPushButton(video(VideoUIKey::microphone_openSettings));
        connect(openSettings_, &QPushButton::clicked, this, [this] { c_.openMicrophoneSettings(); });
        withoutMic_ = new QPushButton(video(VideoUIKey::microphone_continueWithout));
        connect(withoutMic_, &QPushButton::clicked, this, [this] { c_.continueWithoutMicrophone(); });
        micButtons->addWidget(openSettings_);
        micButtons->addSpacing(4);
        micButtons->addWidget(withoutMic_);
        micButtons->addStretch();
        micLayout->addLayout(micButtons);
        layout->addWidget(micBlock_);

        auto *footer = new QHBoxLayout;
        footerText_ = makeLabel({}, AppFonts::caption(), this, {TextTone::secondary});
        stop_ = new QPushButton;
        connect(stop_, &QPushButton::clicked, this, [this] { c_.stopRecording(); });
        start_ = new QPushButton;
        start_->setObjectName("recording.start");
        connect(start_, &QPushButton::clicked, this, [this] { c_.beginRecording(); });
        pause_ = new QPushButton;
        connect(pause_, &QPushButton::clicked, this, [this] { c_.togglePause(); });
        footer->addWidget(footerText_);
        footer->addStretch();
        footer->addWidget(stop_);
        footer->addWidget(start_);
        footer->addWidget(pause_);
        layout->addLayout(footer);
        for (auto *button : {stop_, start_, pause_, openSettings_, withoutMic_}) button->setFont(AppFonts::label());
        refresh();
    }

    // Called with the strip's new height whenever its laid-out height changes.
    std::function<void(double)> heightChanged;
    double shownHeight() const { return shownHeight_; }

  protected:
    bool event(QEvent *event) override {
        const bool handled = RoundedPanel::event(event);
        if (event->type() == QEvent::LayoutRequest) {
            const double h = sizeHint().height();
            if (h != shownHeight_) {
                shownHeight_ = h;
                if (heightChanged) heightChanged(h);
            }
        }
        return handled;
    }

  public:
    void refresh() {
        refreshing_ = true;
        const auto &active = c_.active();
        const bool awaiting = active && active->segments.isEmpty();
        const bool busy = c_.busy();
        const auto settings = c_.outputSettings();
        const bool gif = settings.format == RecordingOutputFormat::gif;
        dot_->setStyleSheet(QString("background:%1;border-radius:4px;")
                                .arg(c_.isPaused() ? QStringLiteral("#f39c12") : QStringLiteral("#e74c3c")));
        title_->setText(active ? active->source : video(VideoUIKey::recording_title));
        time_->setVisible(!awaiting);
        time_->setText(clock(c_.elapsed()));
        setup_->setVisible(awaiting);
        setup_->setEnabled(!busy);
        for (size_t i = 0; i < formats_.size(); ++i)
            formats_[i]->setChecked(allRecordingOutputFormats()[i] == settings.format);
        duration_->clear();
        for (int n : settings.availableDurations())
            duration_->addItem(n < 60 ? video(VideoUIKey::output_seconds, {QString::number(n)})
                                      : video(VideoUIKey::output_minutes, {QString::number(n / 60)}),
                               n);
        duration_->addItem(gif ? video(VideoUIKey::output_manualGIF) : video(VideoUIKey::output_manual));
        duration_->setCurrentIndex(settings.durationLimit ? duration_->findData(*settings.durationLimit)
                                                          : duration_->count() - 1);
        quality_->setValue(settings.quality);
        quality_->setToolTip(gif ? video(VideoUIKey::output_gifQuality) : video(VideoUIKey::output_mp4Quality));
        percent_->setText(QString::number(settings.quality) + "%");
        // Without the sound library the recording is offered without sound, and says why.
        const std::optional<QString> noSound = c_.soundUnavailable();
        systemAudio_->setChecked(c_.systemAudio() && !noSound);
        microphone_->setChecked(c_.microphone() && !noSound);
        clicks_->setChecked(c_.clicks());
        systemAudio_->setEnabled(!gif && !noSound);
        microphone_->setEnabled(!gif && !noSound);
        for (QCheckBox *box : {systemAudio_, microphone_}) box->setToolTip(noSound.value_or(QString()));
        gifNote_->setVisible(gif);
        soundNote_->setText(noSound.value_or(QString()));
        soundNote_->setVisible(noSound && !gif);
        status_->setVisible(!awaiting);
        status_->setText(c_.statusText() + video(VideoUIKey::recording_shortcuts));
        const auto issue = c_.microphoneIssue();
        micBlock_->setVisible(issue.has_value());
        micMessage_->setText(c_.message());
        openSettings_->setVisible(issue == RecordingCoordinator::MicrophoneIssue::denied);
        footerText_->setText(busy ? c_.statusText() : video(VideoUIKey::recording_local));
        stop_->setText(awaiting ? video(VideoUIKey::shared_ai_action_cancel) : video(VideoUIKey::action_stopSave));
        start_->setVisible(awaiting);
        start_->setEnabled(!busy);
        start_->setText(issue ? video(VideoUIKey::microphone_retry) : video(VideoUIKey::action_start));
        QPalette startPalette = start_->palette();
        startPalette.setColor(QPalette::ButtonText, accent());
        start_->setPalette(startPalette);
        pause_->setVisible(!awaiting);
        pause_->setEnabled(!busy);
        pause_->setText(c_.isPaused() ? video(VideoUIKey::action_resume)
                                      : video(VideoUIKey::shared_capture_scroll_pause));
        refreshing_ = false;
    }

  private:
    RecordingCoordinator &c_;
    QLabel *dot_, *title_, *time_, *percent_, *gifNote_, *soundNote_, *status_, *micMessage_, *footerText_;
    QWidget *setup_, *micBlock_;
    std::vector<QToolButton *> formats_;
    QComboBox *duration_;
    QSlider *quality_;
    QCheckBox *systemAudio_, *microphone_, *clicks_;
    QPushButton *openSettings_, *withoutMic_, *stop_, *start_, *pause_;
    bool refreshing_ = false;
    double shownHeight_ = -1;
};

// ---------------------------------------------------------------- dock

class RecordingDockView : public RoundedPanel {
  public:
    RecordingDockView(RecordingCoordinator &c, bool expandsRight)
        : RoundedPanel(-1), c_(c), expandsRight_(expandsRight) {
        setObjectName("Tessaron.RecordingDock");
        setMouseTracking(true);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        handle_ = new QWidget;
        handle_->setFixedSize(52, 52);
        handle_->installEventFilter(this);
        expanded_ = new QWidget;
        expanded_->setFixedWidth(248);
        auto *panel = new QHBoxLayout(expanded_);
        panel->setContentsMargins(14, 0, 14, 0);
        panel->setSpacing(12);
        auto *texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(2);
        state_ = makeLabel({}, AppFonts::caption(), this, {TextTone::secondary});
        time_ = makeLabel({}, AppFonts::points(12, QFont::Normal, true), this);
        texts->addWidget(state_);
        texts->addWidget(time_);
        // All the width the buttons leave: "00:39 / 01:00" needs more than
        // a fixed column of 112 points in the monospaced face.
        auto *textBox = new QWidget;
        textBox->setLayout(texts);
        pause_ = new QToolButton;
        pause_->setAutoRaise(true);
        pause_->setFixedSize(28, 30);
        connect(pause_, &QToolButton::clicked, this, [this] { c_.togglePause(); });
        stop_ = new QToolButton;
        stop_->setAutoRaise(true);
        stop_->setFixedSize(28, 30);
        stop_->setIcon(symbolIcon("stop.fill", QColor(231, 76, 60)));
        stop_->setToolTip(video(VideoUIKey::dock_stop));
        stop_->setAccessibleName(video(VideoUIKey::action_stopSave));
        connect(stop_, &QToolButton::clicked, this, [this] { c_.stopRecording(); });
        panel->addWidget(textBox, 1);
        panel->addWidget(pause_);
        panel->addWidget(stop_);
        if (expandsRight_) {
            row->addWidget(handle_);
            row->addWidget(expanded_);
        } else {
            row->addWidget(expanded_);
            row->addWidget(handle_);
        }
        // At most 24 pictures a second, and none while nothing moves.
        pulse_ = new QTimer(this);
        pulse_->setInterval(1000 / 24);
        connect(pulse_, &QTimer::timeout, handle_, qOverload<>(&QWidget::update));
        refresh();
    }

    bool pulsing() const { return pulsing_; }

    void refresh() {
        const bool paused = c_.isPaused(), busy = c_.busy();
        // The halo pulses only while recording; the spinner turns while busy.
        pulsing_ = !paused && !busy && !reduceMotion();
        const bool ticking = pulsing_ || busy;
        if (ticking != pulse_->isActive()) {
            if (ticking)
                pulse_->start();
            else
                pulse_->stop();
            handle_->update();
        }
        expanded_->setVisible(c_.controlsExpanded());
        if (c_.stopCountdown() > 0)
            state_->setText(video(VideoUIKey::countdown_stopTitle));
        else if (paused)
            state_->setText(video(VideoUIKey::shared_capture_scroll_paused));
        else if (busy)
            state_->setText(video(VideoUIKey::dock_processing));
        else
            state_->setText(video(VideoUIKey::dock_recording));
        QString time = clock(c_.elapsed());
        if (const auto &active = c_.active(); active && active->output)
            if (const auto limit = active->output->captureLimit()) time += " / " + clock(*limit);
        time_->setText(time);
        pause_->setIcon(symbolIcon(paused ? "play.fill" : "pause.fill", palette().color(QPalette::WindowText)));
        pause_->setToolTip(paused ? video(VideoUIKey::dock_resume) : video(VideoUIKey::dock_pause));
        pause_->setEnabled(!busy && c_.stopCountdown() == 0);
        handle_->setToolTip(c_.statusText() + video(VideoUIKey::dock_expandHint));
        handle_->setAccessibleName(c_.statusText() + video(VideoUIKey::dock_expandLabel));
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == handle_ && event->type() == QEvent::Paint) {
            QPainter p(handle_);
            p.setRenderHint(QPainter::Antialiasing);
            const bool paused = c_.isPaused(), busy = c_.busy();
            const double t = QDateTime::currentMSecsSinceEpoch() / 1000.0;
            const double pulse = dockPulse(t, pulsing_);
            QColor halo = paused ? QColor(243, 156, 18) : QColor(231, 76, 60);
            halo.setAlphaF(0.1 + 0.12 * pulse);
            const QPointF centre(26, 26);
            const double d = 36 + 6 * pulse;
            p.setPen(Qt::NoPen);
            p.setBrush(halo);
            p.drawEllipse(centre, d / 2, d / 2);
            if (busy) {
                p.setPen(QPen(palette().color(QPalette::WindowText), 2));
                p.setBrush(Qt::NoBrush);
                p.drawArc(QRectF(18, 18, 16, 16), int(t * 360 * 16) % (360 * 16), 270 * 16);
            } else if (paused) {
                p.drawPixmap(18, 18, symbolIcon("pause.fill", QColor(243, 156, 18), 16).pixmap(16, 16));
            } else {
                p.setBrush(QColor(231, 76, 60));
                p.drawEllipse(centre, 7, 7);
            }
            return true;
        }
        if (watched == handle_ && event->type() == QEvent::MouseButtonRelease) {
            c_.setControlsExpanded(!c_.controlsExpanded());
            return true;
        }
        return RoundedPanel::eventFilter(watched, event);
    }
    void enterEvent(QEnterEvent *) override { c_.hoverControls(true); }
    void leaveEvent(QEvent *) override { c_.hoverControls(false); }

  private:
    RecordingCoordinator &c_;
    bool expandsRight_;
    QWidget *handle_, *expanded_;
    QLabel *state_, *time_;
    QToolButton *pause_, *stop_;
    QTimer *pulse_;
    bool pulsing_ = false;
};

// ---------------------------------------------------------------- countdown card

class RecordingCountdownCard : public QWidget {
  public:
    explicit RecordingCountdownCard(platform::ScreenSource &screen) : screen_(screen) {
        setObjectName("Tovik.RecordingCountdown");
        makeFloating(this);
        setAttribute(Qt::WA_DeleteOnClose, false);
        // Where the compositor needs to be asked to place it and leave the keyboard alone.
        platform::keepAbove(this, platform::AboveKeyboard::none);
        holdSize(this, QSize(272, 310));
        timer_ = new QTimer(this);
        timer_->setInterval(1000 / 60);
        connect(timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    }

  protected:
    void resizeEvent(QResizeEvent *) override {
        const double s = std::min(width() / 272.0, height() / 310.0);
        QPainterPath path;
        path.addRoundedRect(QRectF((width() - 272 * s) / 2, (height() - 310 * s) / 2, 272 * s, 310 * s), 22 * s,
                            22 * s);
        cutToShape(this, path);
    }

  public:
    // `keepOut` (global, y down): an area being recorded, which the card must not cover.
    void show(int seconds, const QString &title, const QString &detail, bool warning, const QString &actionTitle,
              const std::optional<QRectF> &anchor, std::function<void()> action,
              const std::optional<QRectF> &keepOut = std::nullopt, const std::vector<QRectF> &besides = {}) {
        const int n = std::max(0, seconds);
        if (!(visible_ && seconds_ == n && warning_ == warning)) startedAt_ = QDateTime::currentMSecsSinceEpoch();
        action_ = std::move(action);
        seconds_ = n;
        title_ = title;
        detail_ = detail;
        warning_ = warning;
        actionTitle_ = actionTitle;
        visible_ = true;
        actionEnabled_ = true;
        setWindowTitle(title);
        std::optional<QRectF> up;
        if (anchor) up = flipped(*anchor);
        std::vector<QRectF> frames, visible;
        for (QScreen *screen : QGuiApplication::screens()) {
            frames.push_back(flipped(screen->geometry()));
            visible.push_back(flipped(screen->availableGeometry()));
        }
        const QPointF mouseDown = QCursor::pos();
        const QPointF mouse(mouseDown.x(), firstScreenHeight() - mouseDown.y());
        QRectF frame = flipped(countdownPanelFrame(up, countdownScreenFrame(up, frames, visible, mouse)));
        if (keepOut) {
            std::vector<QRectF> othersUp;
            for (const QRectF &other : besides) othersUp.push_back(flipped(other));
            const auto outside =
                placed(screen_, this)
                    ? countdownFrameOutside(flipped(*keepOut), visibleFramesAroundUp(*keepOut), othersUp)
                    : std::nullopt;
            // No room beside it: the tray's status line counts down instead.
            if (!outside) {
                timer_->stop();
                hide();
                return;
            }
            frame = flipped(*outside);
        }
        holdSize(this, frame.toRect().size());
        setGeometry(frame.toRect());
        timer_->start();
        if (!isVisible()) {
            // Where the compositor focuses it as it maps, the user's window gets the keyboard back.
            platform::giveKeyboardBackAsItMaps(this);
            showFloating(screen_, this);
        }
        update();
    }
    void dismiss() {
        action_ = nullptr;
        visible_ = false;
        actionEnabled_ = false;
        timer_->stop();
        hide();
    }
    void performAction() {
        if (!visible_ || !action_) return;
        auto action = std::move(action_);
        action_ = nullptr;
        actionEnabled_ = false;
        update();
        action();
    }
    int seconds() const { return seconds_; }
    bool warning() const { return warning_; }
    qint64 startedAt() const { return startedAt_; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = std::min(width() / 272.0, height() / 310.0);
        p.translate(width() / 2.0, height() / 2.0);
        p.scale(s, s);
        p.translate(-136, -155);
        const QColor accentColour =
            warning_ ? QColor::fromRgbF(0.80f, 0.24f, 0.10f) : QColor::fromRgbF(0.03f, 0.40f, 0.68f);
        const QColor second = warning_ ? QColor::fromRgbF(0.96f, 0.53f, 0.12f) : QColor::fromRgbF(0.02f, 0.65f, 0.56f);
        QLinearGradient gradient(0, 0, 272, 310);
        gradient.setColorAt(0, accentColour);
        gradient.setColorAt(1, second);
        QPainterPath card;
        card.addRoundedRect(QRectF(0.5, 0.5, 271, 309), 22, 22);
        p.fillPath(card, QColor(255, 255, 255, 245));
        p.setPen(QPen(QColor(0, 0, 0, 23), 0.75));
        p.drawPath(card);
        // Header: icon and title.
        p.setPen(accentColour);
        QFont heading = AppFonts::points(15, QFont::DemiBold);
        p.setFont(heading);
        const QString icon = warning_ ? QStringLiteral("exclamationmark.circle.fill") : QStringLiteral("record.circle");
        p.drawPixmap(20, 23, symbolIcon(icon, accentColour, 18).pixmap(18, 18));
        p.setPen(QColor::fromRgbF(0.12f, 0.17f, 0.24f));
        p.drawText(QRectF(45, 20, 207, 22), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(heading).elidedText(title_, Qt::ElideRight, 207));
        // The ring.
        const double elapsed = (QDateTime::currentMSecsSinceEpoch() - startedAt_) / 1000.0;
        const auto phase = countdownPhase(seconds_ == 0 ? 2.0 : elapsed, false);
        const QRectF ring(64, 54, 144, 144);
        QColor disc = accentColour;
        disc.setAlphaF(0.055f);
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(ring.adjusted(7, 7, -7, -7));
        QColor track = accentColour;
        track.setAlphaF(0.1f);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(track, 4, Qt::SolidLine, Qt::FlatCap));
        p.drawEllipse(ring.adjusted(2, 2, -2, -2));
        p.setPen(QPen(QBrush(gradient), 4, Qt::SolidLine, Qt::RoundCap));
        if (seconds_ != 0)
            p.drawArc(ring.adjusted(2, 2, -2, -2), 90 * 16, -int(360 * 16 * phase.remaining));
        else
            p.drawArc(ring.adjusted(2, 2, -2, -2), int(-elapsed * 360 * 16) % (360 * 16), 90 * 16);
        if (seconds_ != 0) {
            p.save();
            p.translate(ring.center());
            p.scale(phase.scale, phase.scale);
            // Filled as a path: a glyph this large drawn from the glyph cache
            // (the application caches up to 256 pixels) with a gradient shows nothing.
            const QFont number = AppFonts::points(84, QFont::DemiBold, false);
            const QString digits = QString::number(seconds_);
            const QFontMetricsF metrics(number);
            const QRectF bounds = metrics.tightBoundingRect(digits);
            QPainterPath glyphs;
            glyphs.addText(-bounds.center(), number, digits);
            p.setPen(Qt::NoPen);
            p.fillPath(glyphs, QBrush(gradient));
            p.restore();
        }
        // Detail and button.
        p.setFont(AppFonts::points(10));
        p.setPen(QColor::fromRgbF(0.38f, 0.43f, 0.50f));
        p.drawText(QRectF(20, 206, 232, 34), Qt::AlignCenter | Qt::TextWordWrap, detail_);
        QPainterPath button;
        button.addRoundedRect(buttonRect(), 9, 9);
        QColor fill = accentColour;
        fill.setAlphaF(0.075f);
        p.fillPath(button, fill);
        QColor border = accentColour;
        border.setAlphaF(0.13f);
        p.setPen(QPen(border, 0.5));
        p.drawPath(button);
        p.setFont(AppFonts::points(12));
        p.setPen(actionEnabled_ ? accentColour : QColor(150, 150, 150));
        p.drawText(buttonRect(), Qt::AlignCenter, actionTitle_);
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        const double s = std::min(width() / 272.0, height() / 310.0);
        const QPointF local = (event->position() - QPointF(width() / 2.0, height() / 2.0)) / s + QPointF(136, 155);
        if (buttonRect().contains(local) && actionEnabled_) performAction();
    }

  private:
    static QRectF buttonRect() { return {20, 258, 232, 32}; }
    platform::ScreenSource &screen_;
    QTimer *timer_;
    std::function<void()> action_;
    int seconds_ = 0;
    QString title_, detail_, actionTitle_;
    bool warning_ = false, visible_ = false, actionEnabled_ = false;
    qint64 startedAt_ = QDateTime::currentMSecsSinceEpoch();
};

// Where windows of the application were hidden in the last moments: what
// they showed stays on an X screen until the windows under them paint again.
class HiddenWindowTrail : public QObject {
  public:
    HiddenWindowTrail() : QObject(qApp) { qApp->installEventFilter(this); }
    std::vector<QRect> recent() {
        const qint64 now = clock_.elapsed();
        std::vector<QRect> rects;
        for (const auto &[rect, at] : hidden_)
            if (now - at <= 300) rects.push_back(rect);
        return rects;
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Hide || !watched->isWidgetType()) return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (!widget->isWindow()) return false;
        const qint64 now = clock_.elapsed();
        std::erase_if(hidden_, [now](const auto &entry) { return now - entry.second > 1000; });
        const double ratio = widget->devicePixelRatioF();
        hidden_.emplace_back(
            QRectF(QPointF(widget->frameGeometry().topLeft()) * ratio, QSizeF(widget->frameGeometry().size()) * ratio)
                .toAlignedRect(),
            now);
        return false;
    }

  private:
    QElapsedTimer clock_ = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    std::vector<std::pair<QRect, qint64>> hidden_;
};

// ---------------------------------------------------------------- windows

HiddenWindowTrail *hiddenWindowTrail() {
    static QPointer<HiddenWindowTrail> trail;
    if (!trail && qApp) trail = new HiddenWindowTrail;
    return trail;
}

std::vector<QRect> recentlyHiddenWindows() {
    HiddenWindowTrail *trail = hiddenWindowTrail();
    return trail ? trail->recent() : std::vector<QRect>();
}

RecordingControlWindows::RecordingControlWindows(RecordingCoordinator &coordinator) : coordinator_(coordinator) {
    hiddenWindowTrail();
    QObject::connect(&coordinator_, &RecordingCoordinator::changed, &coordinator_, [this] {
        if (controls_) controls_->refresh();
        if (dock_) dock_->refresh();
    });
}

RecordingControlWindows::~RecordingControlWindows() {
    teardown();
}

std::vector<QRect> RecordingControlWindows::clearRecordedArea() {
    std::vector<QRect> places;
    const auto &target = coordinator_.target();
    const std::optional<QRectF> area = coordinator_.captureFrame();
    const auto clear = [&](QWidget *window, const std::function<void()> &hide) {
        if (!window || !window->isVisible()) return;
        const QRect frame = window->frameGeometry();
        // Where the compositor places the windows, any of them may be over the area.
        const bool over =
            !placed(coordinator_.services().screen, window) || !area || !target || QRectF(frame).intersects(*area);
        if (!over) return;
        const double ratio = window->devicePixelRatioF();
        places.push_back(QRectF(QPointF(frame.topLeft()) * ratio, QSizeF(frame.size()) * ratio).toAlignedRect());
        hide();
    };
    clear(countdown_, [this] { countdown_->dismiss(); });
    clear(panel_, [this] {
        panel_->hide();
        if (dock_) dockHidden_ = true;
    });
    clear(scopeBorder_, [this] { scopeBorder_->hide(); });
    for (const QRect &rect : recentlyHiddenWindows()) places.push_back(rect);
    return places;
}

QWidget *RecordingControlWindows::countdownPanel() const {
    return countdown_;
}

void RecordingControlWindows::showControlsPanel() {
    if (panel_) {
        if (!dockHidden_) panel_->raise();
        return;
    }
    controls_ = new RecordingControlsView(coordinator_);
    // The panel follows the strip's height without measuring it again.
    controls_->heightChanged = [this](double height) { positionControlsPanel(height, false); };
    makeFloating(controls_);
    holdSize(controls_, QSize(360, 200));
    QWidget *panel = controls_;
    panel_ = panel;
    dockHidden_ = false;
    positionControlsPanel(0, true);
    showFloating(coordinator_.services().screen, panel);
}

void RecordingControlWindows::hideControlsPanel() {
    if (panel_ && !dock_) panel_->hide();
}

void RecordingControlWindows::showScopeBorder(const RecordingTarget &target) {
    if (target.kind != RecordingTarget::Kind::region || !placesOwnWindows(coordinator_.services().screen)) return;
    std::optional<RecordingScreen> screen;
    for (const auto &s : coordinator_.services().screens())
        if (s.id == target.display) screen = s;
    if (!screen) return;
    // Drawn just outside the region, so the recording never shows it.
    const QRectF region = target.rect.translated(screen->frame.topLeft());
    auto *border = new ScopeBorder;
    makeFloating(border, false);
    border->setGeometry(region.adjusted(-2, -2, 2, 2).toRect());
    scopeBorder_ = border;
    showFloating(coordinator_.services().screen, border);
}

void RecordingControlWindows::positionControlsPanel(double height, bool measure) {
    if (!panel_ || coordinator_.dockInstalled()) return;
    const auto &active = coordinator_.active();
    if (!active || active->phase != RecordingPhase::preparing) return;
    double h = measure ? (controls_ ? controls_->sizeHint().height() : 200) : height;
    h = std::ceil(h);
    if (!(h > 0)) return;
    std::optional<QRectF> anchor = coordinator_.captureFrame();
    if (const auto &target = coordinator_.target(); target && target->kind == RecordingTarget::Kind::window)
        if (auto frame = coordinator_.services().readWindowFrame(target->window)) anchor = frame;
    std::optional<QRectF> up;
    if (anchor) up = flipped(*anchor);
    const QRectF bounds = bestScreenFrame(up, visibleFramesUp(), mainVisibleUp());
    const QRectF frame = flipped(controlsPanelFrame(QSizeF(360, h), up, bounds));
    if (panel_->geometry() == frame.toRect()) return;
    holdSize(panel_, frame.toRect().size());
    panel_->setGeometry(frame.toRect());
}

void RecordingControlWindows::showCountdown(int seconds, const QString &title, const QString &detail, bool warning,
                                            const QString &actionTitle, const std::optional<QRectF> &anchor,
                                            std::function<void()> action) {
    if (!countdown_) countdown_ = new RecordingCountdownCard(coordinator_.services().screen);
    // While the screen is being read the card keeps out of the recorded area;
    // a window recording reads only its window.
    std::optional<QRectF> keepOut;
    const auto &target = coordinator_.target();
    std::vector<QRectF> besides;
    if (coordinator_.segment() && target && target->kind != RecordingTarget::Kind::window) {
        keepOut = coordinator_.captureFrame();
        // The dock as it is when grown, which a stop countdown makes it.
        if (dock_ && !dockHidden_)
            besides.push_back(
                QRectF(dockExpandsRight_ ? dockAnchor_.x() : dockAnchor_.x() + 52 - 300, dockAnchor_.y(), 300, 52));
    }
    countdown_->show(seconds, title, detail, warning, actionTitle, anchor, std::move(action), keepOut, besides);
    // Where the compositor places the windows the controls would stand over
    // the card that counts down to the start (and has its own Cancel).
    if (!placesOwnWindows(coordinator_.services().screen) && !coordinator_.segment() && panel_ && !dock_ &&
        countdown_->isVisible())
        panel_->hide();
}

void RecordingControlWindows::dismissCountdown() {
    if (countdown_) countdown_->dismiss();
}

void RecordingControlWindows::installDock() {
    if (!panel_) return;
    const auto &target = coordinator_.target();
    QRectF area = coordinator_.captureFrame().value_or(
        QGuiApplication::primaryScreen() ? QRectF(QGuiApplication::primaryScreen()->availableGeometry())
                                         : QRectF(panel_->geometry()));
    QScreen *screen = QGuiApplication::screenAt(area.center().toPoint());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRectF visible = screen ? QRectF(screen->availableGeometry()) : area;
    const QRectF areaUp = flipped(area), visibleUp = flipped(visible);
    QPointF originUp = dockOrigin(areaUp, visibleUp);
    dockExpandsRight_ = originUp.x() + 300 <= visibleUp.x() + visibleUp.width() - 8;
    // The screen is read as it is: beside a recorded area or display, neither
    // collapsed nor expanded over it; with no room left the tray and the
    // shortcuts control the recording. A window recording reads only its window.
    const bool readsScreen = !target || target->kind != RecordingTarget::Kind::window;
    if (readsScreen) {
        const auto outside = coordinator_.captureFrame() && placesOwnWindows(coordinator_.services().screen)
                                 ? dockPlacementOutside(areaUp, visibleFramesAroundUp(area))
                                 : std::optional<DockPlacement>();
        if (!outside) {
            panel_->hide();
            dockHidden_ = true;
            return;
        }
        originUp = outside->origin;
        dockExpandsRight_ = outside->expandsRight;
    }
    // The dock's top-left corner in window coordinates.
    dockAnchor_ = QPointF(originUp.x(), firstScreenHeight() - originUp.y() - 52);
    // The controls give way to the dock in a window of its own size.
    panel_->close();
    controls_ = nullptr;
    dock_ = new RecordingDockView(coordinator_, dockExpandsRight_);
    makeFloating(dock_);
    // Between its two widths it is placed and sized in one step, so that it
    // never shows at a place of the old width with the new one.
    dock_->setFixedHeight(52);
    dock_->setMinimumWidth(52);
    dock_->setMaximumWidth(300);
    dock_->setGeometry(QRect(dockAnchor_.toPoint(), QSize(52, 52)));
    panel_ = dock_;
    showFloating(coordinator_.services().screen, dock_);
}

void RecordingControlWindows::resizeDock(bool expanded) {
    if (!panel_ || !dock_ || dockHidden_) return;
    if (collapse_) collapse_->stop();
    const int w = expanded ? 300 : 52;
    dock_->refresh();
    if (resize_) resize_->stop();
    // Grows from its anchor, or leftwards with its right edge kept.
    QPointer<RecordingDockView> dock = dock_;
    const auto place = [this, dock](int width) {
        if (!dock) return;
        const double x = dockExpandsRight_ ? dockAnchor_.x() : dockAnchor_.x() + 52 - width;
        dock->setGeometry(QRect(int(x), int(dockAnchor_.y()), width, 52));
    };
    if (reduceMotion()) {
        place(w);
        return;
    }
    if (!resize_) resize_ = new QVariantAnimation(dock_);
    resize_->disconnect();
    resize_->setDuration(180);
    resize_->setEasingCurve(QEasingCurve::InOutQuad);
    resize_->setStartValue(dock_->width());
    resize_->setEndValue(w);
    QObject::connect(resize_, &QVariantAnimation::valueChanged, dock_,
                     [place](const QVariant &value) { place(value.toInt()); });
    resize_->start();
}

void RecordingControlWindows::hover(bool entered) {
    if (!collapse_) {
        collapse_ = new QTimer(panel_);
        collapse_->setSingleShot(true);
        collapse_->setInterval(500);
        QObject::connect(collapse_, &QTimer::timeout, &coordinator_,
                         [this] { coordinator_.setControlsExpanded(false); });
    }
    collapse_->stop();
    if (entered)
        coordinator_.setControlsExpanded(true);
    else
        collapse_->start();
}

void RecordingControlWindows::teardown() {
    collapse_ = nullptr;
    resize_ = nullptr;
    if (countdown_) {
        countdown_->dismiss();
        countdown_->deleteLater();
        countdown_ = nullptr;
    }
    controls_ = nullptr;
    dock_ = nullptr;
    if (panel_) {
        panel_->close();
        panel_ = nullptr;
    }
    if (scopeBorder_) {
        scopeBorder_->close();
        scopeBorder_ = nullptr;
    }
    dockHidden_ = false;
}

} // namespace tessaron
