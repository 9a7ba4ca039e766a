#include "knowledge_pages/browser/knowledge_trash_view.h"

#include "knowledge_pages/browser/knowledge_page_widgets.h"

#include "core/json_coding.h"
#include "localization/count_text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "appearance/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessaron {

using KK = KnowledgeUIKey;

KnowledgeTrashView::KnowledgeTrashView(KnowledgeTrashModel &model, QWidget *parent) : QDialog(parent), model_(model) {
    setWindowTitle(L10n::knowledge(KK::shared_image_deleted_title));
    setFixedSize(760, 480);
    confirm = [this](int count) {
        QMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setText(L10n::knowledge(KK::deletion_confirmPermanent));
        box.setInformativeText(L10n::count(KK::deletion_permanentDetail, count));
        box.addButton(L10n::knowledge(KK::shared_ai_action_cancel), QMessageBox::RejectRole);
        QPushButton *destroy = box.addButton(L10n::knowledge(KK::deletion_permanent), QMessageBox::DestructiveRole);
        box.exec();
        return box.clickedButton() == destroy;
    };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto *header = new QHBoxLayout();
    auto *title = new QLabel(L10n::knowledge(KK::shared_image_deleted_title), this);
    QFont font = AppFonts::sectionTitle();
    title->setFont(font);
    header->addWidget(title);
    header->addStretch(1);
    done_ = new QPushButton(L10n::knowledge(KK::action_done), this);
    connect(done_, &QPushButton::clicked, this, &KnowledgeTrashView::reject);
    header->addWidget(done_);
    column->addLayout(header);
    column->addWidget(makeLabel(L10n::knowledge(KK::deletion_subtitle), AppFonts::caption(), this,
                                {.tone = TextTone::placeholder, .wraps = true}));
    auto *actions = new QHBoxLayout();
    actions->addStretch(1);
    emptyTrash_ = new QPushButton(L10n::knowledge(KK::deletion_emptyTrash), this);
    // Red only while it can act: an empty Trash shows it in the disabled tone.
    emptyTrash_->setStyleSheet(QStringLiteral("QPushButton:enabled { color: rgb(220,50,47); }"));
    connect(emptyTrash_, &QPushButton::clicked, this, [this] {
        QStringList ids;
        for (const auto &entry : model_.entries()) ids << entry.id;
        confirmDeletion(ids);
    });
    actions->addWidget(emptyTrash_);
    column->addLayout(actions);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto *list = new QWidget(scroll);
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(8, 0, 8, 0);
    rows_->setSpacing(0);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    empty_ = makeLabel(L10n::knowledge(KK::deletion_empty), AppFonts::caption(), this,
                       {.tone = TextTone::placeholder, .wraps = true});
    empty_->setAlignment(Qt::AlignCenter);
    column->addWidget(empty_);
    issues_ = new QLabel(this);
    issues_->setWordWrap(true);
    issues_->setStyleSheet(QStringLiteral("color: rgb(255,149,0)"));
    column->addWidget(issues_);
    status_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::placeholder, .wraps = true});
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(status_);
    connect(&model_, &KnowledgeTrashModel::changed, this, &KnowledgeTrashView::rebuild);
    rebuild();
    model_.reload();
}

void KnowledgeTrashView::reject() {
    // A running deletion keeps its window.
    if (model_.busy()) return;
    QDialog::reject();
}

void KnowledgeTrashView::confirmDeletion(const QStringList &ids) {
    if (ids.isEmpty() || model_.busy()) return;
    // The entries listed when the button was pressed, whatever changes meanwhile.
    const QStringList taken = ids;
    if (confirm && confirm(int(taken.size()))) model_.deletePermanently(taken);
}

void KnowledgeTrashView::rebuild() {
    const bool busy = model_.busy();
    const QList<KnowledgeTrashModel::Entry> entries = model_.entries();
    done_->setEnabled(!busy);
    emptyTrash_->setEnabled(!busy && !entries.isEmpty());
    while (QLayoutItem *item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const KnowledgeTrashModel::Entry &entry : entries) {
        auto *row = new QWidget();
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 6, 0, 6);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(4);
        auto *title = new QLabel(entry.title, row);
        title->setWordWrap(true);
        texts->addWidget(title);
        texts->addWidget(makeLabel(L10n::interfaceFormatted(core::fromReferenceSeconds(entry.date),
                                                            DateStyle::shortStyle, DateStyle::shortStyle),
                                   AppFonts::caption(), row, {.tone = TextTone::placeholder, .wraps = true}));
        h->addLayout(texts, 1);
        if (entry.deletionStarted) {
            auto *pending = new QLabel(L10n::knowledge(KK::deletion_cleanupPending), row);
            pending->setFont(AppFonts::body());
            pending->setStyleSheet(QStringLiteral("color: rgb(255,149,0)"));
            h->addWidget(pending);
        } else {
            auto *restore = new QPushButton(L10n::knowledge(KK::shared_image_deleted_restore), row);
            restore->setEnabled(!busy);
            connect(restore, &QPushButton::clicked, this, [this, id = entry.id] { model_.restore(id); });
            h->addWidget(restore);
        }
        auto *remove = new QPushButton(
            L10n::knowledge(entry.deletionStarted ? KK::deletion_retryCleanup : KK::deletion_permanent), row);
        remove->setEnabled(!busy);
        remove->setStyleSheet(QStringLiteral("QPushButton { color: rgb(220,50,47); }"));
        connect(remove, &QPushButton::clicked, this, [this, id = entry.id] { confirmDeletion({id}); });
        h->addWidget(remove);
        rows_->addWidget(row);
    }
    rows_->addStretch(1);
    empty_->setVisible(entries.isEmpty());
    QStringList issueLines;
    for (const auto &[name, reason] : model_.issues()) issueLines << name + QStringLiteral(": ") + reason;
    issues_->setText(issueLines.join(QLatin1Char('\n')));
    issues_->setVisible(!issueLines.isEmpty());
    status_->setText(model_.status());
}

} // namespace tessaron
