#include "knowledge_pages/review/knowledge_reuse_view.h"

#include "localization/count_text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "appearance/shared_view_styles.h"
#include "appearance/symbol_icon.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaron {

namespace {
// Each count in its own form; a kind with none is left out of the sentence.
QString usedIn(int conversations, int works) {
    const QString chats = L10n::count(KnowledgeUIKey::reuse_chats, conversations);
    const QString drafts = L10n::count(KnowledgeUIKey::reuse_drafts, works);
    if (conversations > 0 && works > 0) return L10n::knowledge(KnowledgeUIKey::reuse_usedInBoth, {chats, drafts});
    return L10n::knowledge(KnowledgeUIKey::reuse_usedIn, {works > 0 ? drafts : chats});
}
} // namespace

QList<KnowledgeReferenceHooks::Conversation>
KnowledgeReuseView::reusingConversations(const QList<KnowledgeReferenceHooks::Conversation> &all, const QUuid &item) {
    QList<KnowledgeReferenceHooks::Conversation> found;
    for (const auto &conversation : all)
        if (conversation.turnKnowledgeIDs.contains(item)) found << conversation;
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.updatedAt > b.updatedAt; });
    return found;
}

QList<KnowledgeReferenceHooks::Work> KnowledgeReuseView::reusingWorks(const QList<KnowledgeReferenceHooks::Work> &all,
                                                                      const QUuid &item) {
    QList<KnowledgeReferenceHooks::Work> found;
    for (const auto &work : all)
        if (work.sourceIDs.contains(item)) found << work;
    return found;
}

KnowledgeReuseView::KnowledgeReuseView(const QUuid &item, KnowledgeReferenceHooks references, QWidget *parent)
    : QWidget(parent), item_(item), references_(std::move(references)) {
    setObjectName(QStringLiteral("knowledge.reuse"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (QObject *notifier = references_.notifier)
        connect(static_cast<KnowledgeReferenceNotifier *>(notifier), &KnowledgeReferenceNotifier::changed, this,
                &KnowledgeReuseView::rebuild);
    rebuild();
}

void KnowledgeReuseView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The studio's list of works is made fresh once per appearance.
    if (reloaded_) return;
    reloaded_ = true;
    if (references_.reloadWorks) references_.reloadWorks();
}

void KnowledgeReuseView::rebuild() {
    const auto &hooks = references_;
    const auto conversations = reusingConversations(
        hooks.conversations ? hooks.conversations() : QList<KnowledgeReferenceHooks::Conversation>{}, item_);
    const auto works = reusingWorks(hooks.works ? hooks.works() : QList<KnowledgeReferenceHooks::Work>{}, item_);
    conversations_ = int(conversations.size());
    works_ = int(works.size());

    const bool expanded = disclosure_ && disclosure_->isExpanded();
    delete disclosure_;
    QFont small;
    small.setPointSizeF(10);
    auto *content = new QWidget;
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(0, 8, 0, 0);
    list->setSpacing(8);
    const QColor ink = palette().color(QPalette::ButtonText);
    auto entry = [&](const QString &title, const char *symbol, std::function<void()> open) {
        auto *button = new QPushButton(symbolIcon(QString::fromLatin1(symbol), ink), QString(), content);
        button->setFlat(true);
        button->setFont(small);
        button->setStyleSheet(QStringLiteral("text-align: left"));
        // At most two lines.
        auto *label = new QLabel(title, button);
        label->setFont(small);
        label->setWordWrap(true);
        label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *row = new QVBoxLayout(button);
        row->setContentsMargins(24, 2, 4, 2);
        row->addWidget(label);
        button->setMinimumHeight(label->maximumHeight() + 4);
        button->setToolTip(title);
        connect(button, &QPushButton::clicked, this, std::move(open));
        list->addWidget(button);
    };
    if (conversations.isEmpty() && works.isEmpty()) {
        auto *none = new QLabel(L10n::shell(ShellUIKey::reuse_empty), content);
        none->setFont(small);
        none->setForegroundRole(QPalette::PlaceholderText);
        list->addWidget(none);
    }
    for (const auto &conversation : conversations)
        entry(conversation.title, "bubble.left.and.bubble.right", [this, id = conversation.id] {
            if (references_.openConversation) references_.openConversation(id);
        });
    for (const auto &work : works)
        entry(work.title, "square.and.pencil", [this, id = work.id] {
            if (references_.openWork) references_.openWork(id);
        });
    auto *hint = new QLabel(L10n::shell(ShellUIKey::reuse_hint), content);
    hint->setFont(small);
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    list->addWidget(hint);

    disclosure_ = new FullRowDisclosure(usedIn(conversations_, works_), content, 0, 28, this);
    disclosure_->row()->setIcon(symbolIcon(QStringLiteral("arrow.triangle.branch"), ink));
    QFont label;
    label.setPointSizeF(12);
    disclosure_->row()->setFont(label);
    disclosure_->setExpanded(expanded);
    layout()->addWidget(disclosure_);
}

} // namespace tessaron
