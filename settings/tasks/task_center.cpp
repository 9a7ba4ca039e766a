#include "settings/tasks/task_center.h"

#include "appearance/theme.h"

#include "core/notification_names.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "core/notification_center.h"
#include "library/store/library_store.h"
#include "localization/generated/shell_ui_key.h"
#include "tasks/task_log.h"
#include "settings/tasks/recovery_list.h"
#include "appearance/shared_view_styles.h"
#include "settings/update_service.h"

#include <QApplication>
#include <algorithm>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessaron {

namespace TaskTexts {

QString title(const QString &kind) {
    if (kind == QLatin1String("ocr")) return L10n::capture(CaptureUIKey::ocr_title);
    if (kind == QLatin1String("chat-prepare")) return L10n::ai(AIUIKey::chatImage_loading);
    if (kind == QLatin1String("chat-summary")) return L10n::ai(AIUIKey::content_summarizing);
    if (kind == QLatin1String("chat-import")) return L10n::ai(AIUIKey::attachment_extracting);
    if (kind == QLatin1String("note-import")) return L10n::knowledge(KnowledgeUIKey::import_title);
    if (kind == QLatin1String("markdown")) return L10n::knowledge(KnowledgeUIKey::md_format);
    if (kind == QLatin1String("video-export")) return L10n::settings(SettingsUIKey::experience_videoExport);
    return L10n::settings(SettingsUIKey::experience_storage);
}

QString subject(const QString &kind, const QString &subject) {
    if (subject.isEmpty()) return {};
    if (kind == QLatin1String("storage")) return L10n::settings(SettingsUIKey::experience_backupTo, {subject});
    return subject;
}

QString resumeAction(const QString &kind) {
    if (kind == QLatin1String("storage")) return L10n::settings(SettingsUIKey::experience_backUpAgain);
    if (kind == QLatin1String("video-export")) return L10n::settings(SettingsUIKey::experience_exportAgain);
    return L10n::settings(SettingsUIKey::experience_startAgain);
}

QString state(const QString &state, const QString &kind) {
    if (state == QLatin1String("running")) return L10n::settings(SettingsUIKey::experience_running);
    if (state == QLatin1String("done")) return L10n::settings(SettingsUIKey::experience_done);
    if (state == QLatin1String("cancelled")) {
        // Each kind's own words: a stopped import is no cancelled recognition.
        if (kind == QLatin1String("note-import")) return L10n::knowledge(KnowledgeUIKey::import_cancelled);
        if (kind == QLatin1String("markdown")) return L10n::knowledge(KnowledgeUIKey::md_cancelled);
        if (kind == QLatin1String("chat-prepare")) return L10n::ai(AIUIKey::chatImage_cancelled);
        if (kind == QLatin1String("chat-summary")) return L10n::ai(AIUIKey::content_cancelled);
        if (kind == QLatin1String("chat-import")) return L10n::ai(AIUIKey::content_importCancelled);
        return L10n::capture(CaptureUIKey::ocr_cancelled);
    }
    if (state == QLatin1String("interrupted")) return L10n::settings(SettingsUIKey::experience_interrupted);
    return L10n::settings(SettingsUIKey::experience_failed);
}

QString failure(const QString &code) {
    if (code.isEmpty()) return {};
    static const std::vector<std::pair<QStringList, SettingsUIKey>> table = {
        // The log writes the categories' raw values.
        {{"ai_unavailable", "rate_limited", "authentication_failed"}, SettingsUIKey::taskFailure_ai},
        {{"invalid_response", "no_content"}, SettingsUIKey::taskFailure_content},
        {{"output_failed", "storage"}, SettingsUIKey::taskFailure_storage},
        {{"permission_denied"}, SettingsUIKey::taskFailure_permission},
        {{"timeout"}, SettingsUIKey::taskFailure_timeout},
        {{"network"}, SettingsUIKey::taskFailure_network},
        {{"conflict"}, SettingsUIKey::taskFailure_conflict},
    };
    for (const auto &[codes, key] : table)
        if (codes.contains(code)) return L10n::settings(key);
    return L10n::settings(SettingsUIKey::taskFailure_unknown);
}

} // namespace TaskTexts

namespace {

void clear(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout *inner = item->layout()) clear(inner);
        delete item;
    }
}

// The shared row: texts on the left, controls on the right, on a faint
// rounded card.
class TaskRow : public QWidget {
  public:
    TaskRow(const QString &title, const QString &detail, QWidget *parent) : QWidget(parent) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(12);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        QLabel *t = makeLabel(title, AppFonts::Points::body(), this, {.wraps = true});
        t->setWordWrap(false);
        t->setTextInteractionFlags(Qt::NoTextInteraction);
        t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(t);
        if (!detail.isEmpty()) {
            QLabel *d =
                makeLabel(detail, AppFonts::Points::caption(), this, {.tone = TextTone::placeholder, .wraps = true});
            d->setMaximumHeight(d->fontMetrics().lineSpacing() * 2 + 2);
            texts->addWidget(d);
        }
        row->addLayout(texts, 1);
        controls_ = row;
    }
    QPushButton *button(const QString &text, std::function<void()> action, const QString &name = {}) {
        auto *b = new QPushButton(text, this);
        if (!name.isEmpty()) b->setObjectName(name);
        QObject::connect(b, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
        controls_->addWidget(b);
        return b;
    }
    void add(QWidget *w) { controls_->addWidget(w); }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.035);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, fill);
    }

  private:
    QHBoxLayout *controls_;
};

QProgressBar *spinner(QWidget *parent) {
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 8);
    return bar;
}

QString libraryDetail(const LibraryEntry &entry) {
    const std::optional<QString> text =
        entry.canRetryTags() || entry.isTaggingPending() ? entry.tagStatusText() : entry.statusText();
    return text.value_or(QString());
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

ExperienceCenterView::ExperienceCenterView(ExperienceTasks &tasks, LibraryStore &library, TaskCenterServices services,
                                           RecoveryList *recovery, QWidget *parent)
    : QWidget(parent), tasks_(tasks), library_(library), services_(std::move(services)),
      recovery_(recovery ? recovery
                         : new RecoveryList(RecoveryList::Sources::standard(services_.openCard, library), this)) {
    setMinimumSize(620, 480);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->addWidget(makeLabel(QStringLiteral("\u27F2  ") + L10n::settings(SettingsUIKey::experience_tasks),
                                AppFonts::points(16, QFont::DemiBold), this, {.wraps = true}));
    header->addStretch(1);
    busy_ = spinner(this);
    header->addWidget(busy_);
    refresh_ = new QPushButton(L10n::settings(SettingsUIKey::experience_refresh), this);
    connect(refresh_, &QPushButton::clicked, this, [this] { recovery_->refresh(true); });
    header->addWidget(refresh_);
    auto *close = new QPushButton(QStringLiteral("\u2715"), this);
    close->setFlat(true);
    close->setAccessibleName(L10n::settings(SettingsUIKey::experience_close));
    connect(close, &QPushButton::clicked, this, &ExperienceCenterView::closeRequested);
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(makeLabel(L10n::settings(SettingsUIKey::experience_tasksDetail), AppFonts::Points::caption(),
                                this, {.tone = TextTone::placeholder, .wraps = true}));
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *content = new QWidget(scroll);
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    blocks_ = new QVBoxLayout;
    blocks_->setSpacing(12);
    outer->addLayout(blocks_);
    outer->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    connect(&tasks_, &ExperienceTasks::entriesChanged, this, &ExperienceCenterView::rebuild);
    connect(recovery_, &RecoveryList::changed, this, &ExperienceCenterView::rebuild);
    connect(recovery_, &RecoveryList::busyChanged, this, &ExperienceCenterView::updateBusy);
    // A changed card store asks for a full rescan; one arriving mid-scan is dropped by the list.
    QPointer<ExperienceCenterView> self(this);
    cardsObserver_ = core::NotificationCenter::defaultCenter().addObserver(
        core::Notifications::captureCardsChanged(), [self](const QString &, const QVariantMap &) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self] {
                    if (self) self->recovery_->refresh(true);
                },
                Qt::QueuedConnection);
        });
    loop_.setInterval(3000);
    loop_.setTimerType(Qt::PreciseTimer);
    connect(&loop_, &QTimer::timeout, this, &ExperienceCenterView::pass);
    rebuild();
    updateBusy();
}

ExperienceCenterView::~ExperienceCenterView() {
    core::NotificationCenter::defaultCenter().removeObserver(cardsObserver_);
}

void ExperienceCenterView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (loop_.isActive()) return;
    loop_.start();
    pass();
}

void ExperienceCenterView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    loop_.stop();
}

void ExperienceCenterView::pass() {
    QString signature;
    if (const auto &cards = services_.statusCards)
        for (const TaskStatusCard &card : cards()) signature += card.title + u'\x1f' + card.detail + u'\x1e';
    if (signature != cardsSignature_) {
        cardsSignature_ = signature;
        rebuild();
    }
    recovery_->refresh(false);
}

void ExperienceCenterView::updateBusy() {
    busy_->setVisible(recovery_->busy());
    refresh_->setEnabled(!recovery_->busy());
}

void ExperienceCenterView::rebuild() {
    clear(blocks_);
    clear_ = moreDrafts_ = nullptr;
    runningRows_ = resumableRows_ = historyRows_ = libraryRows_ = otherLibrary_ = noteRows_ = draftRows_ =
        statusCards_ = 0;
    QWidget *host = blocks_->parentWidget();
    const TaskCenterServices &services = services_;

    // Running tasks of the log.
    for (const ExperienceTasks::Entry &entry : tasks_.entries()) {
        if (entry.state != QLatin1String("running")) continue;
        const QUuid id = entry.id;
        const QString detail = tasks_.details.value(id, TaskTexts::state(entry.state, entry.kind));
        auto *row = new TaskRow(TaskTexts::title(entry.kind), detail, host);
        if (tasks_.canOpen(id))
            row->button(L10n::settings(SettingsUIKey::experience_open),
                        [this, id] { tasks_.open(id, services_.openSource); });
        row->add(spinner(row));
        row->button(
            L10n::capture(CaptureUIKey::ocr_cancelAction), [this, id] { tasks_.cancel(id); },
            QStringLiteral("task.cancel"));
        blocks_->addWidget(row);
        ++runningRows_;
    }

    // Work a session's end stopped, offered again by name until it is started again.
    for (const ExperienceTasks::Entry &entry : tasks_.resumable()) {
        const QUuid id = entry.id;
        QString detail = TaskTexts::state(entry.state, entry.kind);
        if (const QString what = TaskTexts::subject(entry.kind, entry.subject.value_or(QString())); !what.isEmpty())
            detail += QStringLiteral(" · ") + what;
        auto *row = new TaskRow(TaskTexts::title(entry.kind), detail, host);
        row->add(makeLabel(L10n::interfaceFormatted(entry.date, DateStyle::none, DateStyle::shortStyle),
                           AppFonts::Points::caption(), row, {.tone = TextTone::placeholder, .wraps = true}));
        row->button(
            TaskTexts::resumeAction(entry.kind), [this, id] { tasks_.resume(id); }, QStringLiteral("task.resume"));
        blocks_->addWidget(row);
        ++resumableRows_;
    }

    // Work running elsewhere.
    if (services.statusCards) {
        for (const TaskStatusCard &card : services.statusCards()) {
            auto *row = new TaskRow(card.title, card.detail, host);
            for (const auto &[text, action] : card.buttons) row->button(text, action);
            blocks_->addWidget(row);
            ++statusCards_;
        }
    }

    // Screenshots: in progress at the top, the rest in the library group.
    auto libraryRow = [this, host, &services](const LibraryEntry &entry) {
        auto *row = new TaskRow(entry.displayTitle(), libraryDetail(entry), host);
        row->button(L10n::settings(SettingsUIKey::experience_open), [id = entry.id, open = services.openPicture] {
            if (open) open(id);
        });
        if (RecoveryList::inProgress(entry))
            row->button(L10n::capture(CaptureUIKey::ocr_cancelAction),
                        [this, entry] { library_.cancelEnrichment(entry); });
        else
            row->button(L10n::ai(AIUIKey::action_retry), [this, entry] {
                if (entry.canRetryTags())
                    library_.requestTags(entry);
                else
                    library_.enqueueOCR(entry);
            });
        return row;
    };
    auto *libraryContent = new QWidget(host);
    auto *libraryColumn = new QVBoxLayout(libraryContent);
    libraryColumn->setContentsMargins(0, 0, 0, 0);
    libraryColumn->setSpacing(8);
    for (const LibraryEntry &entry : recovery_->library()) {
        if (RecoveryList::inProgress(entry)) {
            blocks_->addWidget(libraryRow(entry));
            ++libraryRows_;
        } else {
            libraryColumn->addWidget(libraryRow(entry));
            ++otherLibrary_;
        }
    }
    auto group = [this, host](const QString &text, QWidget *content, bool &open) {
        auto *disclosure = new FullRowDisclosure(text, content, 0, 28, host);
        if (open) {
            disclosure->setExpanded(true);
            disclosure->row()->setText(QStringLiteral("\u2304  ") + text);
        }
        connect(disclosure, &FullRowDisclosure::expandedChanged, this, [&open](bool expanded) { open = expanded; });
        blocks_->addWidget(disclosure);
        return disclosure;
    };
    group(L10n::shell(ShellUIKey::page_library) + QStringLiteral(" · ") + QString::number(otherLibrary_),
          libraryContent, libraryOpen_);
    blocks_->addWidget(divider(host));

    // Notes with an edit journal.
    blocks_->addWidget(makeLabel(L10n::settings(SettingsUIKey::experience_recoverNotes), AppFonts::Points::heading(),
                                 host, {.wraps = true}));
    for (const RecoveryList::Note &note : recovery_->notes()) {
        auto *row =
            new TaskRow(QFileInfo(note.url).fileName(), L10n::settings(SettingsUIKey::experience_recoveryNote), host);
        row->button(L10n::settings(SettingsUIKey::experience_open), [url = note.url, open = services.openNote] {
            if (open) open(url);
        });
        blocks_->addWidget(row);
        ++noteRows_;
    }
    if (recovery_->notes().empty())
        blocks_->addWidget(makeLabel(L10n::settings(SettingsUIKey::experience_noRecovery), AppFonts::Points::caption(),
                                     host, {.tone = TextTone::placeholder, .wraps = true}));
    auto *chatRecovery = new QPushButton(L10n::settings(SettingsUIKey::experience_chatRecovery), host);
    connect(chatRecovery, &QPushButton::clicked, this, [show = services.showChat] {
        if (show) show();
    });
    blocks_->addWidget(chatRecovery, 0, Qt::AlignLeft);
    blocks_->addWidget(divider(host));

    // Stored capture cards, 30 at first and 50 more per press.
    auto *draftsContent = new QWidget(host);
    auto *draftsColumn = new QVBoxLayout(draftsContent);
    draftsColumn->setContentsMargins(0, 0, 0, 0);
    draftsColumn->setSpacing(8);
    const std::vector<RecoveryList::Draft> &drafts = recovery_->cards();
    for (const RecoveryList::Draft &draft : drafts) {
        if (draftRows_ >= draftLimit_) break;
        auto *row = new TaskRow(draft.title, QString(), draftsContent);
        row->button(
            L10n::settings(SettingsUIKey::experience_open), [this, id = draft.id] { recovery_->openCard(id); },
            QStringLiteral("task.card.open"));
        draftsColumn->addWidget(row);
        ++draftRows_;
    }
    if (draftLimit_ < int(drafts.size())) {
        moreDrafts_ = new QPushButton(L10n::settings(SettingsUIKey::content_searchMore), draftsContent);
        connect(moreDrafts_, &QPushButton::clicked, this, [this] {
            draftLimit_ += 50;
            rebuild();
        });
        draftsColumn->addWidget(moreDrafts_, 0, Qt::AlignLeft);
    }
    group(L10n::settings(SettingsUIKey::experience_cardDrafts) + QStringLiteral(" · ") + QString::number(drafts.size()),
          draftsContent, draftsOpen_);
    blocks_->addWidget(divider(host));

    // The history, newest first, with its clearing.
    auto *historyContent = new QWidget(host);
    auto *historyColumn = new QVBoxLayout(historyContent);
    historyColumn->setContentsMargins(0, 0, 0, 0);
    historyColumn->setSpacing(8);
    // The group's own row already names the history; its content starts with the clearing.
    auto *historyHeader = new QHBoxLayout;
    historyHeader->addStretch(1);
    clear_ = new QPushButton(L10n::settings(SettingsUIKey::experience_clearHistory), historyContent);
    connect(clear_, &QPushButton::clicked, this, [this] { tasks_.clearFinished(); });
    historyHeader->addWidget(clear_);
    historyColumn->addLayout(historyHeader);
    for (const ExperienceTasks::Entry &entry : tasks_.entries()) {
        if (entry.state == QLatin1String("running") || tasks_.canResume(entry.id)) continue;
        const QUuid id = entry.id;
        const QString detail = !entry.failure                 ? TaskTexts::state(entry.state, entry.kind)
                               : tasks_.outcomes.contains(id) ? tasks_.outcomes.value(id)
                                                              : TaskTexts::failure(*entry.failure);
        auto *row = new TaskRow(TaskTexts::title(entry.kind), detail, historyContent);
        row->add(makeLabel(L10n::interfaceFormatted(entry.date, DateStyle::none, DateStyle::shortStyle),
                           AppFonts::Points::caption(), row, {.tone = TextTone::placeholder, .wraps = true}));
        if (tasks_.canOpen(id))
            row->button(L10n::settings(SettingsUIKey::experience_open),
                        [this, id] { tasks_.open(id, services_.openSource); });
        historyColumn->addWidget(row);
        ++historyRows_;
    }
    group(L10n::settings(SettingsUIKey::experience_history), historyContent, historyOpen_);

    // Failures, in place.
    for (const std::optional<QString> &error : {tasks_.storageError(), recovery_->message()}) {
        if (!error || error->isEmpty()) continue;
        QLabel *text = makeLabel(*error, AppFonts::Points::body(), host, {.wraps = true});
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, QColor(0xE0, 0x7A, 0x10));
        text->setPalette(palette);
        blocks_->addWidget(text);
    }
}

namespace {
// One window for the application, kept when closed; each showing gets a new page.
class TaskCenterWindow : public QWidget {
  public:
    TaskCenterWindow(ExperienceTasks &tasks, LibraryStore &library, TaskCenterServices services)
        : tasks_(tasks), library_(library), services_(std::move(services)) {
        setWindowTitle(L10n::settings(SettingsUIKey::experience_tasks));
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        resize(680, 560);
    }
    void showFresh() {
        delete page_;
        page_ = new ExperienceCenterView(tasks_, library_, services_, nullptr, this);
        connect(page_, &ExperienceCenterView::closeRequested, this, &QWidget::close);
        layout_->addWidget(page_);
        if (!isVisible()) placeOverActiveWindow();
        show();
        raise();
        activateWindow();
    }
    void dropPage() {
        delete page_;
        page_ = nullptr;
    }

  protected:
    // Over the window the user works in (the panel asked from the tray has
    // none: the screen under the pointer), never where the window manager
    // puts a window without a place.
    void placeOverActiveWindow() {
        QRect over;
        if (QWidget *active = QApplication::activeWindow(); active && active != this && active->isVisible())
            over = active->frameGeometry();
        QScreen *screen = over.isValid() ? QGuiApplication::screenAt(over.center()) : nullptr;
        if (!screen) screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        if (!over.isValid()) over = area;
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(over.center());
        frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width())));
        frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height())));
        move(frame.topLeft());
    }
    void closeEvent(QCloseEvent *event) override {
        dropPage();
        QWidget::closeEvent(event);
    }

  private:
    ExperienceTasks &tasks_;
    LibraryStore &library_;
    TaskCenterServices services_;
    QVBoxLayout *layout_;
    QPointer<ExperienceCenterView> page_;
};
} // namespace

ExperienceCenter::ExperienceCenter(ExperienceTasks &tasks, LibraryStore &library, TaskCenterServices services)
    : tasks_(tasks), library_(library), services_(std::move(services)) {}

ExperienceCenter::~ExperienceCenter() {
    delete window_.data();
}

void ExperienceCenter::show() {
    if (!window_) window_ = new TaskCenterWindow(tasks_, library_, services_);
    static_cast<TaskCenterWindow *>(window_.data())->showFresh();
}

void ExperienceCenter::close() {
    if (window_) window_->close();
}

QObject *ExperienceCenter::window() const {
    return window_;
}

} // namespace tessaron
