#include "settings/onboarding/first_run_practice_controller.h"

#include "core/continuation.h"
#include "settings/onboarding/first_run_practice_demo.h"
#include "settings/onboarding/onboarding_label.h"
#include "settings/onboarding/capture_shortcut_text.h"

#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "ai/ai_provider_kind.h"
#include "localization/generated/ai_ui_key.h"
#include "appearance/symbol_icon.h"
#include "cards/capture_card_controller.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/window/capture_card_model.h"
#include "appearance/desktop_motion.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QtConcurrent/QtConcurrentRun>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <memory>

namespace tessaron {

namespace {

QString s(SettingsUIKey key) {
    return L10n::settings(key);
}

} // namespace

// The practice window: a step indicator over one page per step. It shows
// the model and calls back into the controller.
class PracticeWindow : public QWidget {
  public:
    PracticeWindow(FirstRunPracticeController &controller, FirstRunPracticeModel &model)
        : controller_(controller), model_(model) {
        setWindowTitle(s(SettingsUIKey::practice_title));
        setObjectName(QStringLiteral("tessaron.practice"));
        setMinimumSize(600, 440);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(20, 18, 20, 18);
        column->setSpacing(12);
        auto *header = new QHBoxLayout;
        header->addWidget(onboardingLabel(s(SettingsUIKey::practice_title), this, 16, false, QFont::DemiBold));
        header->addStretch(1);
        for (SettingsUIKey key :
             {SettingsUIKey::practice_capture, SettingsUIKey::practice_extract, SettingsUIKey::practice_reuse}) {
            auto *pill = onboardingLabel(s(key), this, 10);
            pill->setAlignment(Qt::AlignCenter);
            pill->setMinimumWidth(80);
            pills_.append(pill);
            header->addWidget(pill);
        }
        column->addLayout(header);
        pages_ = new QStackedWidget(this);
        column->addWidget(pages_, 1);
        pages_->addWidget(capturePage());
        pages_->addWidget(extractPage());
        pages_->addWidget(reusePage());
        pages_->addWidget(samplePage());
        pages_->addWidget(donePage());
        message_ = onboardingLabel(QString(), this, 10);
        QPalette orange = message_->palette();
        orange.setColor(QPalette::WindowText, QColor(0xD3, 0x54, 0x00));
        message_->setPalette(orange);
        column->addWidget(message_);
        auto *bottom = new QHBoxLayout;
        bottom->addWidget(onboardingLabel(s(SettingsUIKey::practice_temporary), this, 10, true));
        bottom->addStretch(1);
        auto *close = new QPushButton(s(SettingsUIKey::practice_close), this);
        connect(close, &QPushButton::clicked, this, [this] { controller_.close(true); });
        bottom->addWidget(close);
        column->addLayout(bottom);
        QObject::connect(&model_, &FirstRunPracticeModel::changed, this, [this] { refresh(); });
        refresh();
    }

    void refresh() {
        const int step = int(model_.step());
        pages_->setCurrentIndex(step);
        // The sample card renders while its step is on screen, and only then.
        if (model_.step() == FirstRunPracticeModel::Step::sample) {
            if (!sampleRun_) renderSample();
        } else {
            stopSample();
        }
        for (int i = 0; i < pills_.size(); ++i) {
            QFont f = pills_[i]->font();
            f.setWeight(i == std::min(step, 2) ? QFont::DemiBold : QFont::Normal);
            pills_[i]->setFont(f);
            pills_[i]->setEnabled(i <= step);
        }
        // Leaving the capture step closes the demo with it.
        if (demoPopover_ && model_.step() != FirstRunPracticeModel::Step::capture) demoPopover_->close();
        message_->setText(model_.message());
        message_->setVisible(!model_.message().isEmpty());
        const bool busy = model_.recognizing() || model_.saving;
        startCapture_->setEnabled(!busy && !model_.capturing());
        if (!model_.image().isNull())
            imageLabel_->setPixmap(QPixmap::fromImage(model_.image())
                                       .scaled(QSize(300, 260), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        if (textEdit_->toPlainText() != model_.text()) textEdit_->setPlainText(model_.text());
        textEdit_->setReadOnly(model_.recognizing());
        status_->setText(model_.recognizing() ? s(SettingsUIKey::practice_recognizing) : QString());
        for (QPushButton *copy : {copy_, reuseCopy_}) {
            copy->setText(model_.copied() ? s(SettingsUIKey::practice_copied) : s(SettingsUIKey::practice_copy));
            copy->setEnabled(model_.hasText() && !model_.recognizing());
        }
        retry_->setEnabled(!busy && !model_.image().isNull());
        recapture_->setEnabled(!model_.saving);
        continue_->setEnabled(model_.hasText() && !busy);
        saveNote_->setVisible(model_.canSave());
        saveNote_->setEnabled(model_.hasText() && !busy);
        viewNote_->setVisible(model_.savedNoteID().has_value());
        if (makeCard_) {
            makeCard_->setText(AIProvider::current() == AIProviderKind::off ? s(SettingsUIKey::practice_connect)
                                                                            : s(SettingsUIKey::practice_makeCard));
            makeCard_->setEnabled(model_.hasText() && !busy);
        }
        toSample_->setEnabled(!busy);
        saved_->setVisible(model_.savedNoteID().has_value());
        editorOpened_->setVisible(model_.openedCard());
        shortcut_->setText(captureShortcutDisplayText(controller_.shortcuts()));
        showSample();
    }

    // Of the picture, the failure and the wait, the first that applies.
    void showSample() {
        if (!sampleImage_.isNull()) {
            sampleStates_->setCurrentIndex(0);
            const qreal ratio = devicePixelRatioF();
            QPixmap picture = QPixmap::fromImage(
                sampleImage_.scaled(QSize(int(std::max(sampleStates_->width(), 300) * ratio), int(260 * ratio)),
                                    Qt::KeepAspectRatio, Qt::SmoothTransformation));
            picture.setDevicePixelRatio(ratio);
            samplePicture_->setPixmap(picture);
        } else {
            sampleStates_->setCurrentIndex(sampleError_ ? 1 : 2);
        }
    }

    // One run for each showing and each retry, on a worker of its own.
    void renderSample() {
        stopSample();
        sampleError_ = false;
        const int attempt = ++sampleAttempt_;
        auto cancelled = std::make_shared<std::atomic_bool>(false);
        sampleRun_ = cancelled;
        const CaptureCardDocument document = FirstRunPracticeModel::sampleDocument();
        QPointer<PracticeWindow> self(this);
        auto work = QtConcurrent::run([document, cancelled]() -> QImage {
            auto check = [&] { return cancelled->load(); };
            if (check()) return {};
            const CaptureCardLayout layout(document, check);
            if (check()) return {};
            QImage page = layout.renderPage(0);
            if (check()) return {};
            return page;
        });
        work | core::then(this, [self, attempt, cancelled](QFuture<QImage> done) {
            if (!self || cancelled->load() || self->sampleAttempt_ != attempt) return;
            self->sampleRun_.reset();
            QImage image;
            try {
                image = done.result();
            } catch (const std::exception &) {
                // A layout or drawing failure: the error text and Retry show below.
            }
            if (image.isNull())
                self->sampleError_ = true;
            else
                self->sampleImage_ = image;
            self->showSample();
        });
        showSample();
    }

    // Leaving the step or a new attempt: the running task is dropped, never an error.
    void stopSample() {
        if (sampleRun_) *sampleRun_ = true;
        sampleRun_.reset();
    }

  protected:
    void closeEvent(QCloseEvent *event) override {
        if (controller_.closing_) {
            event->accept();
            return;
        }
        event->ignore();
        QTimer::singleShot(0, this, [controller = &controller_] { controller->close(true); });
    }
    bool event(QEvent *e) override {
        if (e->type() == QEvent::WindowActivate) controller_.windowBecameKey();
        return QWidget::event(e);
    }

  private:
    QWidget *capturePage() {
        auto *page = new QWidget(this);
        auto *column = new QVBoxLayout(page);
        column->setSpacing(10);
        column->addWidget(onboardingLabel(s(SettingsUIKey::practice_captureTitle), page, 14, false, QFont::DemiBold));
        column->addWidget(onboardingLabel(s(SettingsUIKey::practice_captureDetail), page, 12, true));
        auto *sample = new QFrame(page);
        sample->setObjectName(QStringLiteral("practiceSample"));
        sample->setFrameShape(QFrame::StyledPanel);
        sample->setStyleSheet(QStringLiteral("#practiceSample { background: #fffdf6; border: 1px solid #e0d8c3; "
                                             "border-radius: 10px; } QLabel { color: #222; }"));
        auto *sampleColumn = new QVBoxLayout(sample);
        sampleColumn->setContentsMargins(18, 14, 18, 14);
        sampleColumn->addWidget(onboardingLabel(s(SettingsUIKey::practice_sampleLabel), sample, 10, true));
        sampleColumn->addWidget(
            onboardingLabel(s(SettingsUIKey::practice_sampleTitle), sample, 16, false, QFont::DemiBold));
        sampleColumn->addWidget(onboardingLabel(s(SettingsUIKey::practice_sampleText), sample, 15));
        column->addWidget(sample);
        column->addWidget(onboardingLabel(s(SettingsUIKey::practice_shortcutHint), page, 10, true));
        column->addWidget(onboardingLabel(s(SettingsUIKey::practice_toolbarHint), page, 10, true));
        auto *row = new QHBoxLayout;
        startCapture_ = new QPushButton(s(SettingsUIKey::practice_startCapture), page);
        startCapture_->setDefault(true);
        connect(startCapture_, &QPushButton::clicked, this, [this] { controller_.startCapture(); });
        row->addWidget(startCapture_);
        // "Show me how": the animated demo in a popover under the button.
        auto *demo = new QPushButton(s(SettingsUIKey::practice_demo), page);
        demo->setObjectName(QStringLiteral("practice.demo"));
        demo->setFlat(true);
        QPalette accent = demo->palette();
        accent.setColor(QPalette::ButtonText, accent.color(QPalette::Highlight));
        demo->setPalette(accent);
        connect(demo, &QPushButton::clicked, this, [this, demo] {
            if (demoPopover_) demoPopover_->close();
            auto *popover = new QFrame(this, Qt::Popup);
            popover->setAttribute(Qt::WA_DeleteOnClose);
            popover->setFrameShape(QFrame::StyledPanel);
            auto *layout = new QVBoxLayout(popover);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new FirstRunPracticeDemo(!animationsAllowed(), popover));
            popover->adjustSize();
            popover->move(demo->mapToGlobal(QPoint(0, demo->height() + 4)));
            popover->show();
            demoPopover_ = popover;
        });
        row->addWidget(demo);
        auto *toSample = new QPushButton(s(SettingsUIKey::practice_sample), page);
        toSample->setObjectName(QStringLiteral("practice.sampleFromCapture"));
        toSample->setFlat(true);
        toSample->setPalette(accent);
        connect(toSample, &QPushButton::clicked, this, [this] { model_.setStep(FirstRunPracticeModel::Step::sample); });
        row->addWidget(toSample);
        row->addStretch(1);
        column->addLayout(row);
        column->addStretch(1);
        return page;
    }

    QWidget *extractPage() {
        auto *page = new QWidget(this);
        auto *column = new QVBoxLayout(page);
        column->addWidget(onboardingLabel(s(SettingsUIKey::practice_extractTitle), page, 14, false, QFont::DemiBold));
        column->addWidget(onboardingLabel(s(SettingsUIKey::practice_extractDetail), page, 12, true));
        auto *split = new QHBoxLayout;
        auto *left = new QVBoxLayout;
        left->addWidget(onboardingLabel(s(SettingsUIKey::practice_original), page, 10, true));
        imageLabel_ = new QLabel(page);
        imageLabel_->setMinimumSize(200, 160);
        imageLabel_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        left->addWidget(imageLabel_, 1);
        split->addLayout(left, 1);
        auto *right = new QVBoxLayout;
        right->addWidget(onboardingLabel(s(SettingsUIKey::practice_result), page, 10, true));
        textEdit_ = new QPlainTextEdit(page);
        textEdit_->setObjectName(QStringLiteral("practiceText"));
        connect(textEdit_, &QPlainTextEdit::textChanged, this, [this] {
            if (textEdit_->toPlainText() != model_.text()) model_.setText(textEdit_->toPlainText());
        });
        right->addWidget(textEdit_, 1);
        status_ = onboardingLabel(QString(), page, 10, true);
        right->addWidget(status_);
        split->addLayout(right, 1);
        column->addLayout(split, 1);
        auto *row = new QHBoxLayout;
        recapture_ = new QPushButton(s(SettingsUIKey::practice_recapture), page);
        connect(recapture_, &QPushButton::clicked, this, [this] {
            if (model_.saving) return;
            model_.cancelWork();
            model_.setStep(FirstRunPracticeModel::Step::capture);
        });
        retry_ = new QPushButton(s(SettingsUIKey::practice_retry), page);
        connect(retry_, &QPushButton::clicked, this, [this] { model_.startRecognition(); });
        copy_ = new QPushButton(page);
        connect(copy_, &QPushButton::clicked, this, [this] { model_.copyText(); });
        continue_ = new QPushButton(s(SettingsUIKey::practice_continue), page);
        continue_->setDefault(true);
        connect(continue_, &QPushButton::clicked, this, [this] {
            if (model_.hasText()) model_.setStep(FirstRunPracticeModel::Step::reuse);
        });
        row->addWidget(recapture_);
        row->addWidget(retry_);
        row->addStretch(1);
        row->addWidget(copy_);
        row->addWidget(continue_);
        column->addLayout(row);
        return page;
    }

    QWidget *reusePage() {
        auto *page = new QWidget(this);
        auto *column = new QVBoxLayout(page);
        column->setSpacing(10);
        column->addWidget(onboardingLabel(s(SettingsUIKey::practice_reuseTitle), page, 14, false, QFont::DemiBold));
        column->addWidget(
            onboardingLabel(s(controller_.services().cardsAvailable ? SettingsUIKey::practice_reuseDetail
                                                                    : SettingsUIKey::practice_reuseNoteDetail),
                            page, 12, true));
        reuseCopy_ = new QPushButton(page);
        connect(reuseCopy_, &QPushButton::clicked, this, [this] { model_.copyText(); });
        saveNote_ = new QPushButton(s(SettingsUIKey::practice_saveNote), page);
        connect(saveNote_, &QPushButton::clicked, this, [this] { model_.saveNote(); });
        auto *back = new QPushButton(s(SettingsUIKey::onboarding_back), page);
        connect(back, &QPushButton::clicked, this, [this] { model_.setStep(FirstRunPracticeModel::Step::extract); });
        auto *finish = new QPushButton(s(SettingsUIKey::practice_finish), page);
        finish->setDefault(true);
        connect(finish, &QPushButton::clicked, this, [this] { model_.setStep(FirstRunPracticeModel::Step::done); });
        if (controller_.services().cardsAvailable) {
            // The practice text as a card, summarised by the AI.
            column->addWidget(onboardingLabel(s(SettingsUIKey::practice_makeCard), page, 13, false, QFont::DemiBold));
            column->addWidget(onboardingLabel(s(SettingsUIKey::practice_cardDetail), page, 10, true));
            makeCard_ = new QPushButton(page);
            makeCard_->setObjectName(QStringLiteral("practice.card"));
            connect(makeCard_, &QPushButton::clicked, this, [this] {
                if (AIProvider::current() == AIProviderKind::off) {
                    if (controller_.services().openAISettings) controller_.services().openAISettings();
                } else {
                    controller_.makeCard();
                }
            });
            auto *row = new QHBoxLayout;
            row->addWidget(makeCard_);
            row->addStretch(1);
            column->addLayout(row);
            column->addWidget(onboardingLabel(s(SettingsUIKey::practice_aiDisclosure), page, 10, true));
        }
        for (QPushButton *b : {reuseCopy_, saveNote_}) {
            auto *row = new QHBoxLayout;
            row->addWidget(b);
            row->addStretch(1);
            column->addLayout(row);
        }
        column->addWidget(onboardingLabel(s(SettingsUIKey::practice_noteDetail), page, 10, true));
        toSample_ = new QPushButton(s(SettingsUIKey::practice_sample), page);
        toSample_->setObjectName(QStringLiteral("practice.sample"));
        connect(toSample_, &QPushButton::clicked, this,
                [this] { model_.setStep(FirstRunPracticeModel::Step::sample); });
        auto *sampleRow = new QHBoxLayout;
        sampleRow->addWidget(toSample_);
        sampleRow->addStretch(1);
        column->addLayout(sampleRow);
        column->addStretch(1);
        auto *row = new QHBoxLayout;
        row->addWidget(back);
        row->addStretch(1);
        row->addWidget(finish);
        column->addLayout(row);
        return page;
    }

    QWidget *samplePage() {
        auto *page = new QWidget(this);
        auto *column = new QVBoxLayout(page);
        column->setSpacing(10);
        column->addWidget(
            onboardingLabel(s(SettingsUIKey::practice_sampleCardTitle), page, 14, false, QFont::DemiBold));
        column->addWidget(onboardingLabel(s(SettingsUIKey::practice_sampleCardDetail), page, 12, true));
        sampleStates_ = new QStackedWidget(page);
        sampleStates_->setObjectName(QStringLiteral("practice.sampleCard"));
        sampleStates_->setFixedHeight(260);
        samplePicture_ = new QLabel(sampleStates_);
        samplePicture_->setObjectName(QStringLiteral("practice.samplePicture"));
        samplePicture_->setAlignment(Qt::AlignCenter);
        sampleStates_->addWidget(samplePicture_);
        auto *failure = new QWidget(sampleStates_);
        auto *failureColumn = new QVBoxLayout(failure);
        failureColumn->addStretch(1);
        auto *failureText = onboardingLabel(s(SettingsUIKey::practice_sampleRenderError), failure, 12, true);
        failureText->setAlignment(Qt::AlignCenter);
        failureColumn->addWidget(failureText);
        auto *retry = new QPushButton(L10n::ai(AIUIKey::action_retry), failure);
        retry->setObjectName(QStringLiteral("practice.sampleRetry"));
        connect(retry, &QPushButton::clicked, this, [this] { renderSample(); });
        failureColumn->addWidget(retry, 0, Qt::AlignHCenter);
        failureColumn->addStretch(1);
        sampleStates_->addWidget(failure);
        auto *waiting = new QWidget(sampleStates_);
        auto *waitingColumn = new QVBoxLayout(waiting);
        auto *spinner = new QProgressBar(waiting);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedWidth(120);
        waitingColumn->addWidget(spinner, 0, Qt::AlignCenter);
        sampleStates_->addWidget(waiting);
        column->addWidget(sampleStates_);
        auto *back = new QPushButton(s(SettingsUIKey::practice_return), page);
        back->setObjectName(QStringLiteral("practice.return"));
        connect(back, &QPushButton::clicked, this, [this] {
            model_.setStep(model_.hasText() ? FirstRunPracticeModel::Step::reuse
                                            : FirstRunPracticeModel::Step::capture);
        });
        auto *row = new QHBoxLayout;
        row->addWidget(back);
        row->addStretch(1);
        column->addLayout(row);
        column->addStretch(1);
        return page;
    }

    QWidget *donePage() {
        auto *page = new QWidget(this);
        auto *column = new QVBoxLayout(page);
        column->setSpacing(20);
        auto *heading = new QVBoxLayout;
        heading->setSpacing(6);
        heading->addWidget(onboardingLabel(s(SettingsUIKey::practice_doneTitle), page, 14, false, QFont::DemiBold));
        heading->addWidget(onboardingLabel(s(SettingsUIKey::practice_doneDetail), page, 12, true));
        column->addLayout(heading);
        auto *tile = new QFrame(page);
        tile->setObjectName(QStringLiteral("practiceShortcut"));
        QColor wash = palette().color(QPalette::Highlight);
        wash.setAlphaF(0.07f);
        tile->setStyleSheet(QStringLiteral("#practiceShortcut { background: %1; border-radius: 12px; }")
                                .arg(wash.name(QColor::HexArgb)));
        auto *tileColumn = new QVBoxLayout(tile);
        tileColumn->setContentsMargins(20, 20, 20, 20);
        shortcut_ = onboardingLabel(QString(), tile, 24, false, QFont::Medium);
        shortcut_->setObjectName(QStringLiteral("practice.shortcut"));
        shortcut_->setAlignment(Qt::AlignCenter);
        tileColumn->addWidget(shortcut_);
        column->addWidget(tile);
        saved_ = new QWidget(page);
        auto *savedRow = new QHBoxLayout(saved_);
        savedRow->setContentsMargins(0, 0, 0, 0);
        auto *check = new QLabel(saved_);
        check->setPixmap(symbolPixmap(QStringLiteral("checkmark.circle.fill"), 16, palette().color(QPalette::Highlight),
                                      devicePixelRatioF()));
        savedRow->addWidget(check);
        savedRow->addWidget(onboardingLabel(s(SettingsUIKey::practice_saved), saved_, 12));
        viewNote_ = new QPushButton(s(SettingsUIKey::practice_viewNote), saved_);
        connect(viewNote_, &QPushButton::clicked, this, [this] { controller_.viewNote(); });
        savedRow->addWidget(viewNote_);
        savedRow->addStretch(1);
        column->addWidget(saved_);
        editorOpened_ = onboardingLabel(s(SettingsUIKey::practice_editorOpened), page, 12, true);
        column->addWidget(editorOpened_);
        auto *done = new QPushButton(s(SettingsUIKey::practice_finish), page);
        done->setObjectName(QStringLiteral("practice.finish"));
        done->setDefault(true);
        connect(done, &QPushButton::clicked, this, [this] { controller_.close(true); });
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(done);
        column->addLayout(row);
        column->addStretch(1);
        return page;
    }

    FirstRunPracticeController &controller_;
    FirstRunPracticeModel &model_;
    QList<QLabel *> pills_;
    QStackedWidget *pages_ = nullptr;
    QLabel *message_ = nullptr;
    QPushButton *startCapture_ = nullptr;
    QLabel *imageLabel_ = nullptr;
    QPlainTextEdit *textEdit_ = nullptr;
    QLabel *status_ = nullptr;
    QPushButton *recapture_ = nullptr;
    QPushButton *retry_ = nullptr;
    QPushButton *copy_ = nullptr;
    QPushButton *continue_ = nullptr;
    QPushButton *reuseCopy_ = nullptr;
    QPushButton *saveNote_ = nullptr;
    QPushButton *viewNote_ = nullptr;
    QPushButton *makeCard_ = nullptr;
    QPushButton *toSample_ = nullptr;
    QStackedWidget *sampleStates_ = nullptr;
    QLabel *samplePicture_ = nullptr;
    QImage sampleImage_;
    bool sampleError_ = false;
    int sampleAttempt_ = 0;
    std::shared_ptr<std::atomic_bool> sampleRun_;
    QWidget *saved_ = nullptr;
    QLabel *editorOpened_ = nullptr;
    QLabel *shortcut_ = nullptr;
    QPointer<QWidget> demoPopover_;
};

FirstRunPracticeController::FirstRunPracticeController(FirstRunServices services, CaptureCardController &cards,
                                                       FirstRunPracticeProgress &progress,
                                                       const ShortcutStore &shortcuts, ScheduledOcrProvider &ocr)
    : services_(std::move(services)), cards_(cards), progress_(progress), shortcuts_(shortcuts), ocr_(ocr) {}

FirstRunPracticeController::~FirstRunPracticeController() {
    // The window calls back into this controller; it goes first (its model with it).
    closing_ = true;
    delete window_.data();
    delete model_.data();
}

QWidget *FirstRunPracticeController::window() const {
    return window_;
}

void FirstRunPracticeController::show(QWidget *adopt, bool configureAI) {
    Q_UNUSED(configureAI);
    if (model_ && window_) {
        if (adopt && adopt != window_) {
            adopt->hide();
            adopt->deleteLater();
        }
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }
    progress_.offer();
    delete model_.data();
    model_ = new FirstRunPracticeModel(FirstRunPracticeModel::defaultRecognize(ocr_), services_.persist);
    auto *window = new PracticeWindow(*this, *model_);
    model_->setParent(window);
    window_ = window;
    QRect geometry(0, 0, 760, 540);
    QScreen *screen = adopt && adopt->screen() ? adopt->screen() : QGuiApplication::primaryScreen();
    if (adopt) {
        // The onboarding window's place goes to the practice.
        geometry.moveCenter(adopt->geometry().center());
        adopt->hide();
        adopt->deleteLater();
    }
    if (screen) {
        const QRect visible = screen->availableGeometry();
        geometry.setSize(QSize(std::min(760, visible.width() - 40), std::min(540, visible.height() - 80)));
        if (!adopt) geometry.moveCenter(visible.center());
    }
    window->setGeometry(geometry);
    window->show();
    window->raise();
    window->activateWindow();
}

bool FirstRunPracticeController::interceptCapture() {
    if (!model_ || model_->step() != FirstRunPracticeModel::Step::capture || !window_) return false;
    const FirstRunServices &services = services_;
    const bool sessionOpen = services.captureSessionOpen && services.captureSessionOpen();
    if (!window_->isActiveWindow() && !(model_->capturing() && sessionOpen)) return false;
    startCapture();
    return true;
}

bool FirstRunPracticeController::isActive() const {
    const FirstRunServices &services = services_;
    if (window_ && window_->isVisible()) return true;
    if (services.captureSessionOpen && services.captureSessionOpen()) return true;
    return model_ && (model_->recognizing() || model_->saving);
}

void FirstRunPracticeController::startCapture() {
    FirstRunPracticeModel *model = model_;
    if (!model || model->step() != FirstRunPracticeModel::Step::capture || model->recognizing() || model->saving)
        return;
    const FirstRunServices &services = services_;
    // Without the application's answer the screen counts as not granted.
    if (!services.screenCaptureAllowed || !services.screenCaptureAllowed()) {
        model->setMessage(s(SettingsUIKey::practice_permission));
        return;
    }
    if (!services.startCapture) return;
    model->setMessage(QString());
    model->setCapturing(true);
    captureGeneration_ = QUuid::createUuid();
    const QUuid generation = captureGeneration_;
    auto delivered = std::make_shared<bool>(false);
    QPointer<FirstRunPracticeModel> weakModel(model);
    auto current = [this, weakModel, generation] {
        return weakModel && model_ == weakModel && captureGeneration_ == generation;
    };
    auto deliver = [current, weakModel, delivered](const QImage &image, bool recognize) {
        if (!current()) return;
        *delivered = true;
        weakModel->accept(image, recognize);
    };
    auto ended = [this, current, weakModel, delivered] {
        // After a delivery in the same turn, so the flag is already set.
        QTimer::singleShot(0, [this, current, weakModel, delivered] {
            if (!current()) return;
            weakModel->setCapturing(false);
            if (!*delivered) weakModel->setMessage(s(SettingsUIKey::practice_captureRetry));
            if (window_) {
                window_->show();
                window_->raise();
                window_->activateWindow();
            }
        });
    };
    services.startCapture(deliver, ended);
}

void FirstRunPracticeController::windowBecameKey() {
    const FirstRunServices &services = services_;
    if (model_ && model_->capturing() && !(services.captureSessionOpen && services.captureSessionOpen()))
        model_->setCapturing(false);
}

void FirstRunPracticeController::viewNote() {
    if (!model_ || !model_->savedNoteID()) return;
    const QString id = *model_->savedNoteID();
    close(false);
    if (services_.openNote) services_.openNote(id);
}

void FirstRunPracticeController::close(bool openWorkspace) {
    if (!model_) return;
    const bool finished = model_->step() == FirstRunPracticeModel::Step::done && !model_->saving;
    if (finished) progress_.complete(model_->recognized());
    captureGeneration_ = QUuid::createUuid();
    if (!model_->saving) model_->cancelWork();
    if (finished) {
        model_ = nullptr;
        closing_ = true;
        if (window_) {
            window_->close();
            window_->deleteLater();
        }
        closing_ = false;
        window_ = nullptr;
    } else if (window_) {
        window_->hide();
    }
    if (openWorkspace && services_.openWorkspaceHome) services_.openWorkspaceHome();
}

void FirstRunPracticeController::makeCard() {
    FirstRunPracticeModel *model = model_;
    if (!model || !model->hasText() || model->recognizing() || model->saving) return;
    CaptureCardTextInput input;
    input.text = model->text();
    input.kind = CaptureCardInputKind::selection;
    try {
        CaptureCardModel &card = cards_.open(captureCardDocument(input));
        card.setPracticeHint(true);
        card.summarize();
    } catch (const std::exception &error) {
        model->setMessage(L10n::describe(error));
        return;
    }
    model->setOpenedCard(true);
    model->setStep(FirstRunPracticeModel::Step::done);
    if (window_) window_->hide();
}

} // namespace tessaron
