#include "knowledge_pages/browser/knowledge_playbook_view.h"

#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace tessaron {

KnowledgePlaybookView::KnowledgePlaybookView(QWidget *parent) : QDialog(parent) {
    using K = ShellUIKey;
    plugins_ = {
        {L10n::shell(K::playbook_omnisearchTitle), L10n::shell(K::playbook_omnisearchHint),
         QStringLiteral("https://github.com/scambier/obsidian-omnisearch")},
        {L10n::shell(K::playbook_dataviewTitle), L10n::shell(K::playbook_dataviewHint),
         QStringLiteral("https://github.com/blacksmithgu/obsidian-dataview")},
        {L10n::shell(K::playbook_tasksTitle), L10n::shell(K::playbook_tasksHint),
         QStringLiteral("https://github.com/obsidian-tasks-group/obsidian-tasks")},
        {L10n::shell(K::playbook_repetitionTitle), L10n::shell(K::playbook_repetitionHint),
         QStringLiteral("https://github.com/st3v3nmw/obsidian-spaced-repetition")},
        {L10n::shell(K::playbook_templaterTitle), L10n::shell(K::playbook_templaterHint),
         QStringLiteral("https://github.com/SilentVoid13/Templater")},
    };
    setWindowTitle(L10n::shell(K::playbook_title));
    setFixedSize(620, 580);
    setObjectName(QStringLiteral("playbook"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(16);
    auto *header = new QHBoxLayout();
    header->addWidget(makeLabel(L10n::shell(K::playbook_title), AppFonts::sectionTitle(), this, {.wraps = true}));
    header->addStretch(1);
    auto *done = new QPushButton(L10n::shell(K::action_done), this);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    column->addLayout(header);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);
    v->addWidget(makeLabel(L10n::shell(K::playbook_steps), AppFonts::emphasis(), content, {.wraps = true}));
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    const std::pair<K, K> steps[] = {{K::playbook_find, K::playbook_findHint},
                                     {K::playbook_connect, K::playbook_connectHint},
                                     {K::playbook_ask, K::playbook_askHint}};
    int number = 0;
    for (const auto &[title, hint] : steps) {
        auto *row = new QHBoxLayout();
        row->setSpacing(10);
        auto *badge = new QLabel(QString::number(++number), content);
        badge->setFont(AppFonts::body());
        badge->setAlignment(Qt::AlignCenter);
        badge->setFixedSize(23, 23);
        badge->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,0.1); border-radius: 11px;")
                                 .arg(accent.red())
                                 .arg(accent.green())
                                 .arg(accent.blue()));
        row->addWidget(badge, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(4);
        texts->addWidget(makeLabel(L10n::shell(title), AppFonts::body(), content, {.wraps = true}));
        texts->addWidget(
            makeLabel(L10n::shell(hint), AppFonts::caption(), content, {.tone = TextTone::placeholder, .wraps = true}));
        row->addLayout(texts, 1);
        v->addLayout(row);
    }
    auto *line = new QFrame(content);
    line->setFrameShape(QFrame::HLine);
    v->addWidget(line);
    v->addWidget(makeLabel(L10n::shell(K::playbook_plugins), AppFonts::emphasis(), content, {.wraps = true}));
    v->addWidget(makeLabel(L10n::shell(K::playbook_pluginsHint), AppFonts::caption(), content,
                           {.tone = TextTone::placeholder, .wraps = true}));
    for (const Plugin &plugin : plugins_) {
        auto *box = new QFrame(content);
        box->setObjectName(QStringLiteral("pluginRow"));
        box->setStyleSheet(QStringLiteral("#pluginRow { background: rgba(128,128,128,0.07); border-radius: 8px; }"));
        auto *rowColumn = new QVBoxLayout(box);
        rowColumn->setContentsMargins(12, 12, 12, 12);
        rowColumn->setSpacing(6);
        auto *link = new QLabel(box);
        link->setFont(AppFonts::body());
        link->setTextFormat(Qt::RichText);
        link->setText(QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none\">%3 \u2197</a>")
                          .arg(plugin.link.toHtmlEscaped(), accent.name(), plugin.title.toHtmlEscaped()));
        link->setCursor(Qt::PointingHandCursor);
        connect(link, &QLabel::linkActivated, this,
                [](const QString &address) { QDesktopServices::openUrl(QUrl(address)); });
        rowColumn->addWidget(link, 0, Qt::AlignLeft);
        rowColumn->addWidget(
            makeLabel(plugin.hint, AppFonts::caption(), box, {.tone = TextTone::placeholder, .wraps = true}));
        v->addWidget(box);
    }
    v->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
}

} // namespace tessaron
