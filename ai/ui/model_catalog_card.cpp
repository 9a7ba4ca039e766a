#include "ai/ui/model_catalog_card.h"

#include "ai/ui/ai_connection_model.h"
#include "localization/count_text.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

#include <QFontDatabase>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString badge(const QString &id) {
    return AIModelOption::isTextModel(id) ? AIModelOption::versionLabel(id) : L10n::ai(AIUIKey::model_nonText);
}

} // namespace

QList<AIModelOption> ModelCatalogCard::filtered(const QList<AIModelOption> &options, const QString &query) {
    if (query.isEmpty()) return options;
    QList<AIModelOption> out;
    const QString folded = query.toLower();
    for (const AIModelOption &o : options)
        if ((o.id + o.name + o.detail).toLower().contains(folded)) out.append(o);
    return out;
}

ModelCatalogCard::ModelCatalogCard(AIConnectionModel *model, QWidget *parent) : QFrame(parent), model_(model) {
    setObjectName(QStringLiteral("ai.model.card"));
    setFrameShape(QFrame::StyledPanel);
    const QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto *title = new QLabel(L10n::ai(AIUIKey::model_title), this);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    selected_ = new QLabel(this);
    selected_->setFont(code);
    selected_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    selected_->setStyleSheet(QStringLiteral("color: palette(highlight);"));
    fetch_ = new QPushButton(L10n::ai(AIUIKey::model_fetch), this);
    fetch_->setToolTip(L10n::ai(AIUIKey::model_fetchHelp));
    titleRow->addWidget(title);
    titleRow->addWidget(selected_, 1);
    titleRow->addWidget(fetch_);
    layout->addLayout(titleRow);

    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(10);
    query_ = new QLineEdit(this);
    query_->setObjectName(QStringLiteral("ai.model.search"));
    query_->setPlaceholderText(L10n::ai(AIUIKey::model_search));
    query_->setClearButtonEnabled(true);
    source_ = new QToolButton(this);
    source_->setPopupMode(QToolButton::InstantPopup);
    source_->setFixedWidth(125);
    source_->setAccessibleName(L10n::ai(AIUIKey::model_listSource));
    source_->setMenu(new QMenu(source_));
    searchRow->addWidget(query_, 1);
    searchRow->addWidget(source_);
    layout->addLayout(searchRow);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("ai.model.list"));
    list_->setFixedHeight(206);
    list_->setFont(code);
    list_->setTextElideMode(Qt::ElideMiddle);
    layout->addWidget(list_);

    auto *countRow = new QHBoxLayout;
    count_ = new QLabel(this);
    customToggle_ = new QPushButton(this);
    customToggle_->setFlat(true);
    countRow->addWidget(count_, 1);
    countRow->addWidget(customToggle_);
    layout->addLayout(countRow);
    custom_ = new QLineEdit(this);
    custom_->setPlaceholderText(L10n::ai(AIUIKey::model_idPlaceholder));
    custom_->setAccessibleName(L10n::ai(AIUIKey::model_idLabel));
    layout->addWidget(custom_);

    connect(fetch_, &QPushButton::clicked, model_, &AIConnectionModel::loadModels);
    connect(query_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (!(item->flags() & Qt::ItemIsEnabled)) return;
        model_->setSelectedModel(item->data(Qt::UserRole).toString());
    });
    connect(customToggle_, &QPushButton::clicked, this, [this] {
        customOpen_ = !customOpen_;
        refresh();
    });
    connect(custom_, &QLineEdit::textEdited, this, [this](const QString &text) { model_->setSelectedModel(text); });
    refresh();
}

void ModelCatalogCard::resetViewState() {
    query_->clear();
    customOpen_ = false;
    refresh();
}

void ModelCatalogCard::refresh() {
    if (refreshing_) return;
    refreshing_ = true;
    selected_->setText(model_->selectedModel());
    fetch_->setEnabled(!model_->busy());
    const bool server = model_->useServerModels();
    source_->setText(L10n::ai(server ? AIUIKey::model_serverList : AIUIKey::model_builtin));
    QMenu *menu = source_->menu();
    menu->clear();
    menu->addAction(L10n::ai(AIUIKey::model_builtin), this, [this] { model_->setUseServerModels(false); });
    if (!model_->fetched().isEmpty())
        menu->addAction(L10n::ai(AIUIKey::model_serverList), this, [this] { model_->setUseServerModels(true); });

    const QList<AIModelOption> options = filtered(model_->modelOptions(), query_->text());
    list_->clear();
    if (options.isEmpty()) {
        auto *empty = new QListWidgetItem(L10n::ai(AIUIKey::model_empty), list_);
        empty->setFlags(Qt::NoItemFlags);
        empty->setTextAlignment(Qt::AlignCenter);
    }
    for (const AIModelOption &o : options) {
        const bool selected = o.id == model_->selectedModel();
        const bool text = AIModelOption::isTextModel(o.id);
        auto *item = new QListWidgetItem((selected ? QStringLiteral("\u25C9  ") : QStringLiteral("\u25CB  ")) + o.id +
                                             QStringLiteral("    ") + badge(o.id),
                                         list_);
        item->setData(Qt::UserRole, o.id);
        item->setToolTip(o.id + QLatin1Char('\n') + o.name + QStringLiteral(" \u00B7 ") + o.detail +
                         (text ? QString() : L10n::ai(AIUIKey::model_nonTextDetail)));
        item->setData(Qt::AccessibleTextRole, o.id + QStringLiteral("\uFF0C") + badge(o.id));
        if (!text) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        if (selected) item->setSelected(true);
    }
    // A local Ollama server has no account whose models could differ from the list.
    const bool local = model_->provider() == AIProviderKind::ollama;
    const QString note = server  ? L10n::ai(AIUIKey::model_serverReturned)
                         : local ? QString()
                                 : L10n::ai(AIUIKey::model_referenceDisclaimer);
    // The count says how many the list holds (the server's or the built-in
    // one): the current model kept visible on top is not one of them.
    QStringList listed = server ? model_->fetched() : QStringList();
    if (!server)
        for (const AIModelOption &o : AIModelOption::builtInCatalogue(model_->provider())) listed << o.id;
    const auto inList =
        std::count_if(options.begin(), options.end(), [&](const AIModelOption &o) { return listed.contains(o.id); });
    QString count = L10n::count(AIUIKey::model_countPrefix, inList);
    // The count leads into the note; alone, it ends without the separator.
    if (note.isEmpty()) {
        count = count.trimmed();
        if (count.endsWith(QChar(0x00B7))) count = count.chopped(1).trimmed();
    }
    count_->setText(count + note);
    customToggle_->setText(L10n::ai(customOpen_ ? AIUIKey::model_collapse : AIUIKey::model_custom));
    custom_->setVisible(customOpen_);
    if (custom_->text() != model_->selectedModel()) custom_->setText(model_->selectedModel());
    refreshing_ = false;
}

} // namespace tessaron
