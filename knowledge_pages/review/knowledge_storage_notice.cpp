#include "knowledge_pages/review/knowledge_storage_notice.h"

#include "library/page/library_original_image.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"
#include "appearance/shared_view_styles.h"
#include "appearance/symbol_icon.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;
QString kt(K key, const QStringList &arguments = {}) {
    return L10n::knowledge(key, arguments);
}

} // namespace

std::function<void(const QString &)> &KnowledgeStorageNotice::reveal() {
    static std::function<void(const QString &)> action = [](const QString &path) {
        // A file moved away in the meantime is simply not shown.
        if (QFileInfo::exists(path)) revealInFileManager(path);
    };
    return action;
}

KnowledgeStorageNotice::KnowledgeStorageNotice(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("knowledge.storageNotice"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    setVisible(false);
}

void KnowledgeStorageNotice::setIssues(const QList<KnowledgeStorageIssue> &issues) {
    issues_ = issues;
    delete disclosure_;
    disclosure_ = nullptr;
    setVisible(!issues.isEmpty());
    if (issues.isEmpty()) return;

    const QColor orange(255, 149, 0);
    auto *content = new QWidget;
    auto *scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(160);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 6, 0, 0);
    rows->setSpacing(8);
    rows->addWidget(
        makeLabel(kt(K::storage_preserved), AppFonts::Points::body(), list, {.wraps = true, .selectable = true}));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(12);
    for (qsizetype i = 0; i < issues.size() && i < listedLimit; ++i) {
        const KnowledgeStorageIssue &issue = issues[i];
        auto *row = new QHBoxLayout;
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(makeLabel(QFileInfo(issue.url).fileName(), mono, list, {.wraps = true, .selectable = true}));
        QLabel *reason =
            makeLabel(issue.reason, AppFonts::Points::caption(), list, {.wraps = true, .selectable = true});
        reason->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(reason);
        row->addLayout(texts, 1);
        auto *show = new QPushButton(kt(K::storage_showFile), list);
        const QString path = issue.url;
        connect(show, &QPushButton::clicked, this, [path] {
            if (reveal()) reveal()(path);
        });
        row->addWidget(show, 0, Qt::AlignTop);
        rows->addLayout(row);
    }
    rows->addStretch();
    scroll->setWidget(list);

    disclosure_ =
        new FullRowDisclosure(kt(K::storage_unreadable, {QString::number(issues.size())}), content, 0, 28, this);
    disclosure_->row()->setIcon(symbolIcon(QStringLiteral("exclamationmark.triangle"), orange));
    QPalette palette = disclosure_->palette();
    palette.setColor(QPalette::WindowText, orange);
    palette.setColor(QPalette::ButtonText, orange);
    disclosure_->setPalette(palette);
    disclosure_->setFont(AppFonts::Points::body());
    layout()->addWidget(disclosure_);
    disclosure_->show(); // added to a notice that may already be on screen
}

KnowledgeMigrationBackupNotice::KnowledgeMigrationBackupNotice(const QString &path, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("knowledge.migrationBackupNotice"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 8);
    auto *content = new QWidget;
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 6, 0, 0);
    inner->setSpacing(8);
    auto *detail = new QLabel(L10n::knowledge(KnowledgeUIKey::storage_legacyBackupDetail), content);
    detail->setWordWrap(true);
    detail->setFont(AppFonts::Points::body());
    detail->setForegroundRole(QPalette::PlaceholderText);
    inner->addWidget(detail);
    auto *show = new QPushButton(L10n::knowledge(KnowledgeUIKey::storage_showFile), content);
    connect(show, &QPushButton::clicked, this, [path] {
        if (KnowledgeStorageNotice::reveal()) KnowledgeStorageNotice::reveal()(path);
    });
    inner->addWidget(show, 0, Qt::AlignLeft);
    disclosure_ = new FullRowDisclosure(L10n::knowledge(KnowledgeUIKey::storage_legacyBackup), content, 0, 28, this);
    disclosure_->setFont(AppFonts::Points::body());
    disclosure_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(disclosure_);
}

} // namespace tessaron
