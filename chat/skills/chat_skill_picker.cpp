#include "chat/skills/chat_skill_picker.h"

#include "chat/chat_model.h"
#include "chat/skills/built_in_skills.h"
#include "chat/skills/skill_importer.h"
#include "chat/skills/skill_library_model.h"
#include "localization/count_text.h"
#include "localization/generated/skills_ui_key.h"
#include "localization/l10n.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QFrame *divider(QWidget *parent, bool vertical = false) {
    auto *line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(WorkspaceTheme::current(ThemeColor::hairline).name()));
    return line;
}

} // namespace

// The menu.

ChatSkillMenu::ChatSkillMenu(ChatModel &chat, SkillLibraryModel &library, std::function<void()> manage, QWidget *parent)
    : QWidget(parent), chat_(chat), library_(library), manage_(std::move(manage)) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("chat.skills"));
    button_->setAutoRaise(true);
    button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button_->setPopupMode(QToolButton::InstantPopup);
    button_->setFont(AppFonts::body());
    button_->setMaximumWidth(150);
    button_->setToolTip(L10n::skills(SkillsUIKey::picker_hint));
    auto *menu = new QMenu(button_);
    connect(menu, &QMenu::aboutToShow, this, &ChatSkillMenu::rebuildMenu);
    button_->setMenu(menu);
    row->addWidget(button_);
    clear_ = new QToolButton(this);
    clear_->setAutoRaise(true);
    clear_->setIcon(
        symbolIcon(QStringLiteral("xmark.circle.fill"), WorkspaceTheme::current(ThemeColor::secondaryText), 11));
    clear_->setToolTip(L10n::skills(SkillsUIKey::action_clearHint));
    clear_->setAccessibleName(L10n::skills(SkillsUIKey::action_clear));
    connect(clear_, &QToolButton::clicked, this, [this] { chat_.selectSkill(std::nullopt); });
    row->addWidget(clear_);
    connect(&library_, &SkillLibraryModel::changed, this, &ChatSkillMenu::refresh);
    rebuildMenu();
    refresh();
}

void ChatSkillMenu::refresh() {
    const std::optional<TaskSkill> &skill = chat_.selectedSkill();
    const QString text = skill ? skill->displayName() : L10n::skills(SkillsUIKey::title);
    button_->setText(button_->fontMetrics().elidedText(text, Qt::ElideRight, 120));
    button_->setIcon(symbolIcon(QStringLiteral("sparkles"), WorkspaceTheme::current(ThemeColor::secondaryText), 12));
    button_->setEnabled(!chat_.readOnly());
    clear_->setVisible(bool(skill));
    clear_->setEnabled(!chat_.readOnly());
}

void ChatSkillMenu::rebuildMenu() {
    QMenu *menu = button_->menu();
    menu->clear();
    const QColor ink = palette().color(QPalette::WindowText);
    const std::optional<QString> current =
        chat_.selectedSkill() ? std::optional<QString>(chat_.selectedSkill()->id) : std::nullopt;
    menu->addAction(L10n::skills(SkillsUIKey::conversation_normal), this, [this] { chat_.selectSkill(std::nullopt); });
    auto entry = [&](const TaskSkill &skill) {
        const QString symbol = current == skill.id ? QStringLiteral("checkmark")
                               : skill.isBuiltIn   ? QStringLiteral("sparkles")
                                                   : QStringLiteral("doc.text");
        QAction *action = menu->addAction(symbolIcon(symbol, ink, 12), skill.displayName(), this,
                                          [this, skill] { chat_.selectSkill(skill); });
        if (skill.isBuiltIn) action->setToolTip(skill.displaySummary());
    };
    menu->addSeparator();
    for (const TaskSkill &skill : BuiltInSkills::all()) entry(skill);
    if (!library_.imported().isEmpty()) {
        menu->addSeparator();
        for (const TaskSkill &skill : library_.imported()) entry(skill);
    }
    menu->addSeparator();
    menu->addAction(L10n::skills(SkillsUIKey::action_manage), this, [this] {
        if (manage_) manage_();
    });
}

QList<QAction *> ChatSkillMenu::entries() const {
    const_cast<ChatSkillMenu *>(this)->rebuildMenu();
    return button_->menu()->actions();
}

// The picker.

ChatSkillPicker::ChatSkillPicker(SkillLibraryModel &library, const std::optional<QString> &activeID, Apply apply,
                                 QWidget *parent)
    : QDialog(parent), library_(library), apply_(std::move(apply)) {
    setWindowTitle(L10n::skills(SkillsUIKey::title));
    resize(760, 540);
    if (activeID)
        selectedID_ = *activeID;
    else if (!BuiltInSkills::all().isEmpty())
        selectedID_ = BuiltInSkills::all().first().id;
    chooseLocation = [this] {
        QFileDialog dialog(this, L10n::skills(SkillsUIKey::import_title));
        dialog.setLabelText(QFileDialog::Accept, L10n::skills(SkillsUIKey::action_preview));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilter(QStringLiteral("SKILL.md (SKILL.md);;* (*)"));
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                       : QString();
    };
    confirmRemove = [this] {
        QMessageBox box(QMessageBox::Warning, L10n::skills(SkillsUIKey::remove_title),
                        L10n::skills(SkillsUIKey::remove_hint), QMessageBox::NoButton, this);
        box.addButton(L10n::skills(SkillsUIKey::action_cancel), QMessageBox::RejectRole);
        QPushButton *remove = box.addButton(L10n::skills(SkillsUIKey::action_remove), QMessageBox::DestructiveRole);
        box.exec();
        return box.clickedButton() == remove;
    };

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(18, 18, 18, 18);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(makeLabel(L10n::skills(SkillsUIKey::title), AppFonts::sectionTitle(), this, {.wraps = true}));
    titles->addWidget(makeLabel(L10n::skills(SkillsUIKey::subtitle), AppFonts::caption(), this,
                                {.tone = TextTone::secondary, .wraps = true}));
    header->addLayout(titles, 1);
    import_ =
        new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.down"), palette().color(QPalette::ButtonText), 12),
                        L10n::skills(SkillsUIKey::action_import), this);
    import_->setObjectName(QStringLiteral("skills.import"));
    connect(import_, &QPushButton::clicked, this, &ChatSkillPicker::importSkill);
    header->addWidget(import_);
    auto *done = new QPushButton(L10n::skills(SkillsUIKey::action_done), this);
    connect(done, &QPushButton::clicked, this, &QDialog::reject); // Escape closes as well
    header->addWidget(done);
    root->addLayout(header);
    root->addWidget(divider(this));

    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    auto *left = new QWidget(this);
    left->setFixedWidth(218);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(12, 12, 12, 12);
    leftLayout->setSpacing(12);
    search_ = new QLineEdit(left);
    search_->setObjectName(QStringLiteral("skills.search"));
    search_->setPlaceholderText(L10n::skills(SkillsUIKey::search));
    connect(search_, &QLineEdit::textChanged, this, &ChatSkillPicker::setQuery);
    leftLayout->addWidget(search_);
    list_ = new QListWidget(left);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWordWrap(true);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const QVariant id = item->data(Qt::UserRole);
        if (id.isValid()) setSelectedID(id.toString());
    });
    leftLayout->addWidget(list_, 1);
    count_ = makeLabel(QString(), AppFonts::caption(), left, {.tone = TextTone::secondary, .wraps = true});
    leftLayout->addWidget(count_);
    body->addWidget(left);
    body->addWidget(divider(this, true));
    preview_ = new QWidget(this);
    previewLayout_ = new QVBoxLayout(preview_);
    previewLayout_->setContentsMargins(20, 20, 20, 20);
    previewLayout_->setSpacing(14);
    body->addWidget(preview_, 1);
    root->addLayout(body, 1);
    messageDivider_ = divider(this);
    root->addWidget(messageDivider_);
    message_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::secondary, .wraps = true});
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setContentsMargins(12, 12, 12, 12);
    root->addWidget(message_);
    connect(&library_, &SkillLibraryModel::changed, this, &ChatSkillPicker::refresh);
    refresh();
}

QList<TaskSkill> ChatSkillPicker::allSkills() const {
    return BuiltInSkills::all() + library_.imported();
}

QList<TaskSkill> ChatSkillPicker::filteredSkills() const {
    const QString query = trimmedText(query_);
    QList<TaskSkill> all = allSkills();
    if (query.isEmpty()) return all;
    QList<TaskSkill> out;
    for (const TaskSkill &skill : all)
        if ((skill.displayName() + QLatin1Char(' ') + skill.displaySummary()).contains(query, Qt::CaseInsensitive))
            out.append(skill);
    return out;
}

std::optional<TaskSkill> ChatSkillPicker::previewedSkill() const {
    if (pending_) return pending_;
    for (const TaskSkill &skill : allSkills())
        if (skill.id == selectedID_) return skill;
    return std::nullopt;
}

void ChatSkillPicker::setSelectedID(const QString &id) {
    selectedID_ = id;
    pending_.reset();
    refresh();
}

void ChatSkillPicker::setQuery(const QString &query) {
    query_ = query;
    if (search_->text() != query) search_->setText(query);
    rebuildList();
}

void ChatSkillPicker::importSkill() {
    if (library_.readOnly() || !chooseLocation) return;
    const QString location = chooseLocation();
    if (location.isEmpty()) return;
    try {
        pending_ = SkillImporter::read(location);
    } catch (const std::exception &e) {
        library_.setMessage(L10n::describe(e));
        return;
    }
    library_.setMessage(QString());
}

void ChatSkillPicker::confirmImport() {
    if (!pending_) return;
    const std::optional<TaskSkill> added = library_.add(*pending_);
    if (!added) return refresh();
    selectedID_ = added->id;
    pending_.reset();
    refresh();
}

void ChatSkillPicker::removePreviewed() {
    const std::optional<TaskSkill> skill = previewedSkill();
    if (pending_ || !skill || skill->isBuiltIn || library_.readOnly()) return;
    if (!confirmRemove || !confirmRemove()) return;
    library_.remove(*skill);
    selectedID_ = BuiltInSkills::all().isEmpty() ? QString() : BuiltInSkills::all().first().id;
    refresh();
}

void ChatSkillPicker::applyPreviewed() {
    const std::optional<TaskSkill> skill = previewedSkill();
    if (skill && !pending_ && apply_) apply_(*skill);
}

void ChatSkillPicker::refresh() {
    import_->setEnabled(!library_.readOnly());
    message_->setText(library_.message());
    message_->setVisible(!library_.message().isEmpty());
    messageDivider_->setVisible(!library_.message().isEmpty());
    count_->setText(L10n::count(SkillsUIKey::count_custom, library_.imported().size()));
    rebuildList();
    rebuildPreview();
}

void ChatSkillPicker::rebuildList() {
    const QSignalBlocker blocker(list_);
    list_->clear();
    const QList<TaskSkill> shown = filteredSkills();
    if (shown.isEmpty()) {
        auto *empty = new QListWidgetItem(L10n::skills(SkillsUIKey::empty_search), list_);
        empty->setFlags(Qt::NoItemFlags);
        return;
    }
    for (bool builtIn : {true, false}) {
        QList<TaskSkill> section;
        for (const TaskSkill &skill : shown)
            if (skill.isBuiltIn == builtIn) section.append(skill);
        if (section.isEmpty()) continue;
        auto *title = new QListWidgetItem(
            builtIn ? L10n::skills(SkillsUIKey::section_builtin) : L10n::skills(SkillsUIKey::section_imported), list_);
        title->setFlags(Qt::NoItemFlags);
        title->setFont(AppFonts::caption());
        for (const TaskSkill &skill : section) {
            auto *item = new QListWidgetItem(skill.displayName() + QLatin1Char('\n') + skill.displaySummary(), list_);
            item->setData(Qt::UserRole, skill.id);
            item->setToolTip(skill.displaySummary());
            if (!pending_ && skill.id == selectedID_) item->setSelected(true);
        }
    }
}

void ChatSkillPicker::rebuildPreview() {
    while (QLayoutItem *child = previewLayout_->takeAt(0)) {
        if (QWidget *w = child->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout *inner = child->layout()) {
            while (QLayoutItem *c = inner->takeAt(0)) {
                if (c->widget()) {
                    c->widget()->hide();
                    c->widget()->deleteLater();
                }
                delete c;
            }
        }
        delete child;
    }
    const std::optional<TaskSkill> skill = previewedSkill();
    if (!skill) {
        QLabel *none = makeLabel(L10n::skills(SkillsUIKey::empty_selection), AppFonts::caption(), preview_,
                                 {.tone = TextTone::secondary, .wraps = true});
        none->setAlignment(Qt::AlignCenter);
        previewLayout_->addWidget(none, 1);
        return;
    }
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    QLabel *name = makeLabel(skill->displayName(), AppFonts::sectionTitle(), preview_, {.wraps = true});
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titleRow->addWidget(name);
    titleRow->addWidget(makeLabel(pending_           ? L10n::skills(SkillsUIKey::preview_title)
                                  : skill->isBuiltIn ? L10n::skills(SkillsUIKey::section_builtin)
                                                     : L10n::skills(SkillsUIKey::section_custom),
                                  AppFonts::caption(), preview_, {.tone = TextTone::secondary, .wraps = true}));
    titleRow->addStretch();
    previewLayout_->addLayout(titleRow);
    previewLayout_->addWidget(makeLabel(skill->displaySummary(), AppFonts::caption(), preview_,
                                        {.tone = TextTone::secondary, .wraps = true}));
    if (!skill->compatibilityNotes.isEmpty()) {
        QLabel *notes = makeLabel(skill->compatibilityNotes.join(QLatin1Char('\n')), AppFonts::caption(), preview_,
                                  {.tone = TextTone::secondary, .wraps = true});
        QColor tint = WorkspaceTheme::current(ThemeColor::accent);
        tint.setAlphaF(0.06);
        notes->setContentsMargins(10, 10, 10, 10);
        notes->setStyleSheet(
            QStringLiteral("QLabel { background: %1; border-radius: 8px; }").arg(tint.name(QColor::HexArgb)));
        previewLayout_->addWidget(notes);
    }
    auto *scroll = new QScrollArea(preview_);
    scroll->setWidgetResizable(true);
    QLabel *instructions =
        makeLabel(skill->instructions, AppFonts::body(), scroll,
                  {.wraps = true, .ink = [] { return QApplication::palette().color(QPalette::Text); }});
    instructions->setObjectName(QStringLiteral("skills.instructions"));
    instructions->setTextFormat(Qt::PlainText);
    instructions->setTextInteractionFlags(Qt::TextSelectableByMouse);
    instructions->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    instructions->setContentsMargins(12, 12, 12, 12);
    scroll->setWidget(instructions);
    previewLayout_->addWidget(scroll, 1);
    previewLayout_->addWidget(makeLabel(L10n::skills(SkillsUIKey::privacy), AppFonts::caption(), preview_,
                                        {.tone = TextTone::secondary, .wraps = true}));
    auto *actions = new QHBoxLayout;
    if (pending_) {
        auto *cancel = new QPushButton(L10n::skills(SkillsUIKey::action_cancelImport), preview_);
        connect(cancel, &QPushButton::clicked, this, [this] {
            pending_.reset();
            refresh();
        });
        actions->addWidget(cancel);
        actions->addStretch();
        auto *add = new QPushButton(L10n::skills(SkillsUIKey::action_add), preview_);
        add->setObjectName(QStringLiteral("skills.confirmImport"));
        add->setDefault(true);
        add->setEnabled(!library_.readOnly());
        connect(add, &QPushButton::clicked, this, &ChatSkillPicker::confirmImport);
        actions->addWidget(add);
    } else {
        if (!skill->isBuiltIn) {
            auto *remove = new QPushButton(L10n::skills(SkillsUIKey::action_removeEllipsis), preview_);
            remove->setEnabled(!library_.readOnly());
            connect(remove, &QPushButton::clicked, this, &ChatSkillPicker::removePreviewed);
            actions->addWidget(remove);
        }
        actions->addStretch();
        auto *use = new QPushButton(L10n::skills(SkillsUIKey::action_use), preview_);
        use->setObjectName(QStringLiteral("skills.apply"));
        use->setDefault(true);
        connect(use, &QPushButton::clicked, this, &ChatSkillPicker::applyPreviewed);
        actions->addWidget(use);
    }
    previewLayout_->addLayout(actions);
}

} // namespace tessaron
