#include "knowledge_pages/browser/inbox_trash_view.h"

#include "knowledge_pages/browser/knowledge_page_widgets.h"

#include "core/json_coding.h"
#include "knowledge/store/workspace_snapshot.h"
#include "localization/count_text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaron {

QList<DeletedCapture> InboxTrashView::listed(const KnowledgeWorkspaceModel &model) {
    QList<DeletedCapture> items = model.snapshot().deletedCaptures.value_or(QList<DeletedCapture>());
    std::stable_sort(items.begin(), items.end(),
                     [](const DeletedCapture &a, const DeletedCapture &b) { return a.deletedAt > b.deletedAt; });
    return items;
}

InboxTrashView::InboxTrashView(KnowledgeWorkspaceModel &model, QWidget *parent) : QDialog(parent), model_(model) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(L10n::shell(ShellUIKey::inbox_trashTitle));
    setFixedSize(680, 450);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(14);
    auto *header = new QHBoxLayout();
    auto *title = new QLabel(L10n::shell(ShellUIKey::inbox_trashTitle), this);
    title->setFont(AppFonts::sectionTitle());
    header->addWidget(title);
    header->addStretch(1);
    done_ = new QPushButton(L10n::knowledge(KnowledgeUIKey::action_done), this);
    connect(done_, &QPushButton::clicked, this, &InboxTrashView::reject);
    header->addWidget(done_);
    column->addLayout(header);
    column->addWidget(makeLabel(L10n::shell(ShellUIKey::inbox_trashHint), AppFonts::caption(), this,
                                {.tone = TextTone::placeholder, .wraps = true}));
    auto *actions = new QHBoxLayout();
    count_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::placeholder, .wraps = true});
    actions->addWidget(count_);
    actions->addStretch(1);
    emptyTrash_ = new QPushButton(L10n::knowledge(KnowledgeUIKey::deletion_emptyTrash), this);
    // Red only while it can act: an empty Trash shows it in the disabled tone.
    emptyTrash_->setStyleSheet(QStringLiteral("QPushButton:enabled { color: rgb(220,50,47); }"));
    connect(emptyTrash_, &QPushButton::clicked, this, [this] {
        QSet<QUuid> all;
        for (const DeletedCapture &c : listed(model_)) all.insert(c.draft.id);
        confirmPurge(all);
    });
    actions->addWidget(emptyTrash_);
    column->addLayout(actions);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto *list = new QWidget(scroll);
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(8, 4, 8, 4);
    rows_->setSpacing(0);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    empty_ = new QWidget(scroll->viewport());
    {
        auto *v = new QVBoxLayout(empty_);
        auto *icon = new QLabel(empty_);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(symbolPixmap(QStringLiteral("trash"), 32, WorkspaceTheme::current(ThemeColor::secondaryText),
                                     devicePixelRatioF()));
        v->addWidget(icon);
        auto *text = new QLabel(L10n::knowledge(KnowledgeUIKey::deletion_empty), empty_);
        text->setAlignment(Qt::AlignCenter);
        text->setFont(AppFonts::sectionTitle());
        v->addWidget(text);
    }
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(60, 6);
    column->addWidget(progress_);
    status_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::placeholder, .wraps = true});
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setMaximumHeight(QFontMetrics(AppFonts::caption()).lineSpacing() * 3 + 2);
    column->addWidget(status_);
    connect(&model_, &KnowledgeWorkspaceModel::snapshotChanged, this, &InboxTrashView::rebuild);
    connect(&model_, &KnowledgeWorkspaceModel::busyChanged, this, &InboxTrashView::rebuild);
    connect(&model_, &KnowledgeWorkspaceModel::statusChanged, this, &InboxTrashView::rebuild);
    rebuild();
    model_.refresh(false);
}

void InboxTrashView::reject() {
    // A running restore or purge keeps its window.
    if (model_.managingCaptures) return;
    QDialog::reject();
}

void InboxTrashView::confirmPurge(const QSet<QUuid> &ids) {
    if (ids.isEmpty()) return;
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setText(L10n::knowledge(KnowledgeUIKey::deletion_confirmPermanent));
    box.setInformativeText(L10n::count(ShellUIKey::inbox_purgeHint, ids.size()));
    QPushButton *destroy =
        box.addButton(L10n::knowledge(KnowledgeUIKey::deletion_permanent), QMessageBox::DestructiveRole);
    box.addButton(L10n::shell(ShellUIKey::shared_ai_action_cancel), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == destroy) model_.deleteCapturesPermanently(ids);
}

void InboxTrashView::rebuild() {
    const QList<DeletedCapture> items = listed(model_);
    const bool busy = model_.managingCaptures;
    count_->setText(L10n::count(ShellUIKey::browser_count, items.size()));
    emptyTrash_->setEnabled(!items.isEmpty() && !busy);
    done_->setEnabled(!busy);
    progress_->setVisible(busy);
    status_->setText(model_.status);
    while (QLayoutItem *item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor secondary = WorkspaceTheme::current(ThemeColor::secondaryText);
    for (const DeletedCapture &c : items) {
        auto *row = new QWidget();
        row->setEnabled(!busy);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 6, 0, 6);
        h->setSpacing(12);
        auto *icon = new QLabel(row);
        icon->setPixmap(symbolPixmap(c.draft.isTextOnly() ? QStringLiteral("doc.text") : QStringLiteral("photo"), 16,
                                     secondary, devicePixelRatioF()));
        h->addWidget(icon);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(4);
        auto *title = new QLabel(c.draft.title, row);
        title->setWordWrap(true);
        texts->addWidget(title);
        texts->addWidget(makeLabel(
            L10n::interfaceFormatted(core::fromReferenceSeconds(c.deletedAt), DateStyle::medium, DateStyle::shortStyle),
            AppFonts::caption(), row, {.tone = TextTone::placeholder, .wraps = true}));
        h->addLayout(texts, 1);
        const QUuid id = c.draft.id;
        if (c.deletionStarted) {
            auto *pending = new QLabel(L10n::knowledge(KnowledgeUIKey::deletion_cleanupPending), row);
            pending->setFont(AppFonts::caption());
            pending->setStyleSheet(QStringLiteral("color: rgb(255,149,0)"));
            h->addWidget(pending);
        } else {
            auto *restore = new QPushButton(L10n::knowledge(KnowledgeUIKey::shared_image_deleted_restore), row);
            connect(restore, &QPushButton::clicked, this, [this, id] { model_.restoreCapture(id); });
            h->addWidget(restore);
        }
        auto *purge = new QPushButton(L10n::knowledge(c.deletionStarted ? KnowledgeUIKey::deletion_retryCleanup
                                                                        : KnowledgeUIKey::deletion_permanent),
                                      row);
        purge->setStyleSheet(QStringLiteral("QPushButton { color: rgb(220,50,47); }"));
        connect(purge, &QPushButton::clicked, this, [this, id] { confirmPurge({id}); });
        h->addWidget(purge);
        rows_->addWidget(row);
    }
    rows_->addStretch(1);
    empty_->setVisible(items.isEmpty());
    empty_->resize(empty_->parentWidget()->size());
}

} // namespace tessaron
