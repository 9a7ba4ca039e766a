#include "ai/ui/ai_connection_view.h"

#include "appearance/theme.h"

#include "ai/ui/model_catalog_card.h"

#include "ai/ai_key_store.h"
#include "ai/ui/ai_connection_model.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tessaron {

namespace {} // namespace

AIConnectionView::AIConnectionView(AIConnectionModel *model, QWidget *parent) : QWidget(parent), model_(model) {
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(L10n::ai(AIUIKey::connection_title), this);
    title->setFont(AppFonts::Points::heading());
    layout->addWidget(title);
    active_ = new QLabel(this);
    active_->setFont(AppFonts::Points::caption());
    active_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(active_);

    auto *form = new QFormLayout;
    provider_ = new QComboBox(this);
    provider_->setObjectName(QStringLiteral("ai.connection.provider"));
    for (AIProviderKind kind : allAIProviderKinds()) {
        // The system's own on-device model does not exist on Linux.
        if (kind == AIProviderKind::onDevice) continue;
        provider_->addItem(AIProvider::menuTitle(kind), rawValue(kind));
        provider_->setItemData(provider_->count() - 1, AIProvider::menuDetail(kind), Qt::ToolTipRole);
    }
    form->addRow(L10n::settings(SettingsUIKey::compact_aiProvider), provider_);

    region_ = new QComboBox(this);
    regionLabel_ = new QLabel(L10n::ai(AIUIKey::connection_region), this);
    form->addRow(regionLabel_, region_);
    regionNote_ = new QLabel(this);
    regionNote_->setWordWrap(true);
    regionNote_->setFont(AppFonts::Points::caption());
    form->addRow(QString(), regionNote_);

    base_ = new QLineEdit(this);
    base_->setObjectName(QStringLiteral("ai.connection.base"));
    // A fixed region's address is shown as text, not as a field that looks
    // editable and ignores typing.
    fixedBase_ = new QLabel(this);
    fixedBase_->setObjectName(QStringLiteral("ai.connection.fixedBase"));
    fixedBase_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    fixedBase_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fixedBase_->setWordWrap(true);
    auto *baseBox = new QWidget(this);
    auto *baseColumn = new QVBoxLayout(baseBox);
    baseColumn->setContentsMargins(0, 0, 0, 0);
    baseColumn->addWidget(base_);
    baseColumn->addWidget(fixedBase_);
    fixedHint_ = new QLabel(L10n::ai(AIUIKey::connection_fixedEndpoint), this);
    fixedHint_->setObjectName(QStringLiteral("ai.connection.fixedHint"));
    fixedHint_->setWordWrap(true);
    fixedHint_->setFont(AppFonts::Points::caption());
    baseColumn->addWidget(fixedHint_);
    baseLabel_ = new QLabel(L10n::ai(AIUIKey::connection_endpoint), this);
    baseLabel_->setBuddy(base_);
    form->addRow(baseLabel_, baseBox);

    tool_ = new QComboBox(this);
    for (LocalCLITool tool : allLocalCLITools()) tool_->addItem(productTitle(tool), rawValue(tool));
    toolLabel_ = new QLabel(L10n::ai(AIUIKey::cli_title), this);
    form->addRow(toolLabel_, tool_);

    ollamaDetail_ = new QLabel(L10n::ai(AIUIKey::connection_ollamaDetail), this);
    ollamaDetail_->setObjectName(QStringLiteral("ai.connection.ollamaDetail"));
    ollamaDetail_->setWordWrap(true);
    ollamaDetail_->setFont(AppFonts::Points::caption());
    form->addRow(ollamaDetail_);

    modelCard_ = new ModelCatalogCard(model_, this);
    form->addRow(modelCard_);

    key_ = new QLineEdit(this);
    key_->setObjectName(QStringLiteral("ai.connection.key"));
    key_->setEchoMode(QLineEdit::Password);
    keyLabel_ = new QLabel(L10n::ai(AIUIKey::connection_keyLabel), this);
    form->addRow(keyLabel_, key_);
    agentInfo_ = new QLabel(this);
    agentInfo_->setWordWrap(true);
    agentInfo_->setFont(AppFonts::Points::caption());
    agentInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString(), agentInfo_);
    layout->addLayout(form);
    capability_ = new QLabel(L10n::settings(SettingsUIKey::polish_apiCapability), this);
    capability_->setWordWrap(true);
    capability_->setFont(AppFonts::Points::caption());
    layout->addWidget(capability_);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setObjectName(QStringLiteral("ai.connection.status"));
    layout->addWidget(status_);

    auto *buttons = new QHBoxLayout;
    removeKey_ = new QPushButton(L10n::ai(AIUIKey::connection_removeKey), this);
    removeKey_->setToolTip(L10n::ai(AIUIKey::connection_removeKeyHelp));
    test_ = new QPushButton(L10n::ai(AIUIKey::connection_test), this);
    save_ = new QPushButton(L10n::ai(AIUIKey::connection_save), this);
    save_->setDefault(true);
    stop_ = new QPushButton(L10n::ai(AIUIKey::action_stop), this);
    stop_->setObjectName(QStringLiteral("ai.connection.stop"));
    buttons->addWidget(removeKey_);
    buttons->addStretch(1);
    buttons->addWidget(test_);
    buttons->addWidget(stop_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(provider_, &QComboBox::activated, this, [this](int index) {
        if (const auto kind = aiProviderKindFromRawValue(provider_->itemData(index).toString())) {
            modelCard_->resetViewState();
            model_->selectProvider(*kind);
        }
    });
    connect(region_, &QComboBox::activated, this, [this](int index) {
        modelCard_->resetViewState();
        model_->selectRegion(region_->itemData(index).toString());
    });
    connect(base_, &QLineEdit::textEdited, this, [this](const QString &text) { model_->setBase(text); });
    connect(tool_, &QComboBox::activated, this, [this](int index) {
        if (const auto tool = localCLIToolFromRawValue(tool_->itemData(index).toString())) model_->selectCLITool(*tool);
    });
    connect(key_, &QLineEdit::textEdited, this, [this](const QString &text) { model_->setKey(text); });
    connect(test_, &QPushButton::clicked, model_, &AIConnectionModel::testConnection);
    connect(save_, &QPushButton::clicked, model_, &AIConnectionModel::save);
    removeKey_->setObjectName(QStringLiteral("ai.connection.removeKey"));
    confirmRemoveKey = [this] {
        QMessageBox box(QMessageBox::Warning, L10n::ai(AIUIKey::connection_removeKeyTitle),
                        L10n::ai(AIUIKey::connection_removeKeyDetail), QMessageBox::NoButton, this);
        box.addButton(L10n::ai(AIUIKey::action_cancel), QMessageBox::RejectRole);
        QPushButton *remove = box.addButton(L10n::ai(AIUIKey::action_remove), QMessageBox::DestructiveRole);
        box.exec();
        return box.clickedButton() == remove;
    };
    // The key goes only after the confirmation says so.
    connect(removeKey_, &QPushButton::clicked, this, [this] {
        if (confirmRemoveKey && confirmRemoveKey()) model_->removeStoredKey();
    });
    connect(stop_, &QPushButton::clicked, this, [this] {
        model_->cancelPendingWork();
        model_->setStatus(L10n::ai(AIUIKey::connection_stopped));
    });
    keyLookup_ = new QTimer(this);
    keyLookup_->setSingleShot(true);
    keyLookup_->setInterval(300);
    connect(keyLookup_, &QTimer::timeout, model_, &AIConnectionModel::lookUpStoredKey);
    connect(model_, &AIConnectionModel::changed, this, &AIConnectionView::refresh);
    refresh();
}

void AIConnectionView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    model_->reloadIfSettingsChanged();
    model_->refreshLocalCLIIfSelected();
}

void AIConnectionView::refresh() {
    refreshing_ = true;
    const AIProviderKind kind = model_->provider();
    const bool cloud = isCloud(kind), agent = kind == AIProviderKind::localCLI;
    active_->setText(L10n::ai(AIUIKey::connection_activePrefix) + model_->activeLabel());
    provider_->setCurrentIndex(provider_->findData(rawValue(kind)));

    region_->clear();
    for (const AIServiceRegion &r : AIServiceRegion::regions(kind)) region_->addItem(r.label, r.id);
    region_->setCurrentIndex(region_->findData(model_->regionID()));
    const auto region = model_->selectedRegion();
    regionNote_->setText(region ? region->note : QString());
    for (QWidget *w :
         {static_cast<QWidget *>(regionLabel_), static_cast<QWidget *>(region_), static_cast<QWidget *>(regionNote_),
          static_cast<QWidget *>(keyLabel_), static_cast<QWidget *>(key_)})
        w->setVisible(cloud);
    // Keeping or removing a saved key is offered only where one is saved;
    // the store is asked once the address has stood still a moment.
    const std::optional<bool> known = model_->knownStoredKey();
    const bool saved = cloud && known.value_or(false);
    if (cloud && !known) keyLookup_->start();
    removeKey_->setVisible(saved);
    baseLabel_->setVisible(cloud || agent);
    baseLabel_->setText(agent ? L10n::ai(AIUIKey::cli_program) : L10n::ai(AIUIKey::connection_endpoint));
    if (base_->text() != model_->base()) base_->setText(model_->base());
    // Only the custom region and workspace regions take a typed address; a
    // fixed region shows its own, selectable but not editable.
    const bool editable = agent || (region && (region->id == QLatin1String("custom") || region->workspaceDomain));
    base_->setVisible((cloud || agent) && editable);
    fixedBase_->setVisible(cloud && !editable);
    fixedHint_->setVisible(cloud && !editable);
    fixedBase_->setText(model_->base());
    fixedBase_->setAccessibleName(L10n::ai(AIUIKey::connection_endpointPrefix) + model_->base());
    base_->setPlaceholderText(region && region->workspaceDomain
                                  ? L10n::ai(AIUIKey::connection_workspaceEndpoint, {*region->workspaceDomain})
                                  : (cloud ? L10n::ai(AIUIKey::connection_customEndpoint) : QString()));
    if (key_->text() != model_->key()) key_->setText(model_->key());
    key_->setPlaceholderText(
        L10n::ai(saved ? AIUIKey::connection_savedKeyPlaceholder : AIUIKey::connection_keyPlaceholder));

    tool_->setVisible(agent);
    toolLabel_->setVisible(agent);
    tool_->setCurrentIndex(tool_->findData(model_->selectedModel()));
    // The model card is drawn for cloud providers and the local Ollama server.
    modelCard_->setVisible(cloud || kind == AIProviderKind::ollama);
    ollamaDetail_->setVisible(kind == AIProviderKind::ollama);
    capability_->setVisible(cloud || kind == AIProviderKind::ollama);
    modelCard_->refresh();

    agentInfo_->setVisible(agent);
    if (agent)
        agentInfo_->setText(model_->cliConfigurationPath() + QLatin1Char('\n') +
                            L10n::ai(AIUIKey::cli_effectiveModel, {model_->cliEffectiveModel().value_or(QString())}) +
                            (model_->cliService() ? QStringLiteral(" · ") + *model_->cliService() : QString()));

    status_->setText(model_->status());
    status_->setStyleSheet(model_->isError() ? QStringLiteral("color: #c0392b;") : QString());
    for (QPushButton *b : {test_, save_, removeKey_}) b->setEnabled(!model_->busy());
    provider_->setEnabled(!model_->busy());
    stop_->setVisible(model_->busy());
    test_->setVisible(kind != AIProviderKind::off);
    save_->setEnabled(!model_->busy() && kind != AIProviderKind::onDevice);
    refreshing_ = false;
}

} // namespace tessaron
