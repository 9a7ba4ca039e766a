#include "settings/tasks/task_center.h"

#include "localization/generated/ai_ui_key.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "settings/task_log.h"
#include "settings/update_service.h"

#include <QCloseEvent>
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
    return L10n::settings(SettingsUIKey::experience_storage);
}

QString state(const QString &state) {
    if (state == QLatin1String("running")) return L10n::settings(SettingsUIKey::experience_running);
    if (state == QLatin1String("done")) return L10n::settings(SettingsUIKey::experience_done);
    if (state == QLatin1String("cancelled")) return L10n::capture(CaptureUIKey::ocr_cancelled);
    if (state == QLatin1String("interrupted")) return L10n::settings(SettingsUIKey::experience_interrupted);
    return L10n::settings(SettingsUIKey::experience_failed);
}

QString failure(const QString &code) {
    if (code.isEmpty()) return {};
    static const std::vector<std::pair<QStringList, SettingsUIKey>> table = {
        {{"aiUnavailable", "rateLimited", "authentication"}, SettingsUIKey::taskFailure_ai},
        {{"invalidResponse", "noContent"}, SettingsUIKey::taskFailure_content},
        {{"outputFailed", "storage"}, SettingsUIKey::taskFailure_storage},
        {{"permissionDenied"}, SettingsUIKey::taskFailure_permission},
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

QLabel *label(const QString &text, QWidget *parent, double points = 12, bool secondary = false,
              QFont::Weight weight = QFont::Normal) {
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPointSizeF(points);
    f.setWeight(weight);
    l->setFont(f);
    l->setWordWrap(true);
    if (secondary) l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

void clear(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace

ExperienceCenterView::ExperienceCenterView(ExperienceTasks &tasks, QWidget *parent) : QWidget(parent), tasks_(tasks) {
    setMinimumSize(620, 480);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    auto *header = new QVBoxLayout;
    header->addWidget(label(L10n::settings(SettingsUIKey::experience_tasks), this, 16, false, QFont::DemiBold));
    header->addWidget(label(L10n::settings(SettingsUIKey::experience_tasksDetail), this, 10, true));
    column->addLayout(header);
    error_ = label(QString(), this, 10);
    column->addWidget(error_);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *list = new QVBoxLayout(content);
    list->setSpacing(12);
    running_ = new QVBoxLayout;
    list->addLayout(running_);
    empty_ = label(L10n::settings(SettingsUIKey::experience_noResults), content, 10, true);
    list->addWidget(empty_);
    auto *historyHeader = new QHBoxLayout;
    historyTitle_ = label(L10n::settings(SettingsUIKey::experience_history), content, 12.5, false, QFont::Medium);
    historyHeader->addWidget(historyTitle_);
    historyHeader->addStretch(1);
    clear_ = new QPushButton(L10n::settings(SettingsUIKey::experience_clearHistory), content);
    connect(clear_, &QPushButton::clicked, this, [this] { tasks_.clearFinished(); });
    historyHeader->addWidget(clear_);
    list->addLayout(historyHeader);
    history_ = new QVBoxLayout;
    list->addLayout(history_);
    list->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    connect(&tasks_, &ExperienceTasks::entriesChanged, this, &ExperienceCenterView::rebuild);
    rebuild();
}

void ExperienceCenterView::rebuild() {
    clear(running_);
    clear(history_);
    runningRows_ = historyRows_ = 0;
    for (const ExperienceTasks::Entry &entry : tasks_.entries()) {
        const bool running = entry.state == QLatin1String("running");
        auto *row = new QFrame(this);
        row->setFrameShape(QFrame::StyledPanel);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 8, 12, 8);
        auto *texts = new QVBoxLayout;
        texts->addWidget(label(TaskTexts::title(entry.kind), row, 12.5, false, QFont::Medium));
        QString detail = TaskTexts::state(entry.state) + QStringLiteral(" · ") +
                         L10n::interfaceFormatted(entry.date, DateStyle::shortStyle, DateStyle::shortStyle);
        if (entry.failure) detail += QStringLiteral(" · ") + TaskTexts::failure(*entry.failure);
        if (const QString extra = tasks_.details.value(entry.id); !extra.isEmpty())
            detail += QStringLiteral(" · ") + extra;
        texts->addWidget(label(detail, row, 10, true));
        layout->addLayout(texts, 1);
        const QUuid id = entry.id;
        if (tasks_.canOpen(id)) {
            auto *open = new QPushButton(L10n::settings(SettingsUIKey::experience_open), row);
            connect(open, &QPushButton::clicked, this, [this, id] {
                if (auto opener = tasks_.openers.value(id)) opener();
            });
            layout->addWidget(open);
        }
        if (running && tasks_.cancellations.contains(id)) {
            auto *cancel = new QPushButton(L10n::capture(CaptureUIKey::ocr_cancelAction), row);
            cancel->setObjectName(QStringLiteral("task.cancel"));
            connect(cancel, &QPushButton::clicked, this, [this, id] { tasks_.cancel(id); });
            layout->addWidget(cancel);
        }
        (running ? running_ : history_)->addWidget(row);
        ++(running ? runningRows_ : historyRows_);
    }
    empty_->setVisible(runningRows_ == 0);
    historyTitle_->setVisible(historyRows_ > 0);
    clear_->setVisible(historyRows_ > 0);
    const auto error = tasks_.storageError();
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
}

namespace {
class TaskCenterWindow : public QWidget {
  public:
    TaskCenterWindow() {
        setWindowTitle(L10n::settings(SettingsUIKey::experience_tasks));
        setAttribute(Qt::WA_DeleteOnClose);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ExperienceCenterView(ExperienceTasks::shared(), this));
        resize(680, 560);
    }
};
QPointer<QWidget> &centerWindow() {
    static QPointer<QWidget> window;
    return window;
}
} // namespace

void ExperienceCenter::show() {
    QPointer<QWidget> &window = centerWindow();
    if (!window) window = new TaskCenterWindow();
    window->show();
    window->raise();
    window->activateWindow();
}

QObject *ExperienceCenter::window() const {
    return centerWindow();
}

} // namespace tessaron
