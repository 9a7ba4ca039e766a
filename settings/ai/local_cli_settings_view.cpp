#include "settings/ai/local_cli_settings_view.h"

#include "ai/ui/ai_connection_model.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "appearance/shared_view_styles.h"
#include "appearance/theme.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString rgba(const QColor &c, double opacity) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(opacity);
}

} // namespace

LocalCLISettingsView::LocalCLISettingsView(AIConnectionModel *model, bool showTest, QWidget *parent)
    : QWidget(parent), model_(model), showTest_(showTest), lastSelectedModel_(model->selectedModel()) {
    chooseFile = [this]() -> std::optional<QString> {
        QFileDialog dialog(this);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::System);
        dialog.setOption(QFileDialog::DontResolveSymlinks, false);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().constFirst();
    };
    openURL = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    connect(model_, &AIConnectionModel::changed, this, &LocalCLISettingsView::modelChanged);
    rebuild();
}

LocalCLITool LocalCLISettingsView::selectedTool() const {
    return localCLIToolFromRawValue(model_->selectedModel()).value_or(LocalCLITool::codex);
}

std::optional<QString> LocalCLISettingsView::detectedExecutablePath(LocalCLITool tool) const {
    LocalCLIConfiguration configuration;
    configuration.tool = tool;
    configuration.path = model_->cliPath(tool);
    configuration.chatWebSearch = false;
    try {
        return configuration.resolveExecutable();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QPushButton *LocalCLISettingsView::agentButton(LocalCLITool tool) const {
    const qsizetype i = allLocalCLITools().indexOf(tool);
    return i >= 0 && i < agentButtons_.size() ? agentButtons_[i] : nullptr;
}

QString LocalCLISettingsView::agentStatus(LocalCLITool tool) const {
    const qsizetype i = allLocalCLITools().indexOf(tool);
    return i >= 0 && i < agentStatuses_.size() ? agentStatuses_[i]->text() : QString();
}

void LocalCLISettingsView::selectTool(LocalCLITool tool) {
    if (tool == selectedTool()) return;
    model_->selectCLITool(tool);
}

void LocalCLISettingsView::refresh() {
    model_->refreshLocalCLIIfSelected();
    refreshID_ = QUuid::createUuid();
    rebuild();
}

void LocalCLISettingsView::stopTest() {
    model_->cancelPendingWork();
    model_->setStatus(L10n::ai(AIUIKey::connection_stopped));
}

void LocalCLISettingsView::chooseExecutable() {
    if (!chooseFile) return;
    const std::optional<QString> file = chooseFile();
    if (!file || file->isEmpty()) return;
    setBase(*file);
}

void LocalCLISettingsView::useAutomaticDetection() {
    setBase(QString());
}

void LocalCLISettingsView::setBase(const QString &base) {
    // Setting the path also drops the key, fetched models and running work.
    model_->setBase(base);
}

void LocalCLISettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    model_->refreshLocalCLIIfSelected();
}

void LocalCLISettingsView::modelChanged() {
    if (model_->selectedModel() != lastSelectedModel_) {
        lastSelectedModel_ = model_->selectedModel();
        model_->refreshLocalCLIIfSelected();
    }
    rebuild();
}

void LocalCLISettingsView::rebuild() {
    if (details_) detailsOpen_ = details_->isExpanded();
    if (body_) body_->deleteLater(), body_->hide();
    agentButtons_.clear();
    agentStatuses_.clear();

    body_ = new QWidget(this);
    body_->setFont(AppFonts::body());
    layout()->addWidget(body_);
    auto *column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const bool busy = model_->busy();
    const LocalCLITool selected = selectedTool();
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);

    auto *heading = new QHBoxLayout;
    auto *title = new QLabel(L10n::ai(AIUIKey::cli_heading), body_);
    title->setFont(AppFonts::sectionTitle());
    heading->addWidget(title);
    heading->addStretch();
    refreshButton_ =
        new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), L10n::ai(AIUIKey::cli_refresh), body_);
    refreshButton_->setEnabled(!busy);
    connect(refreshButton_, &QPushButton::clicked, this, &LocalCLISettingsView::refresh);
    heading->addWidget(refreshButton_);
    column->addLayout(heading);
    column->addWidget(makeLabel(L10n::ai(AIUIKey::cli_detail), AppFonts::caption(), body_,
                                {.tone = TextTone::placeholder, .wraps = true}));

    auto *agents = new QVBoxLayout;
    agents->setSpacing(6);
    for (LocalCLITool tool : allLocalCLITools()) {
        const bool isSelected = tool == selected;
        QString status;
        if (!detectedExecutablePath(tool))
            status = L10n::ai(AIUIKey::cli_notDetected);
        else if (isSelected && model_->connectionVerified())
            status = L10n::settings(SettingsUIKey::polish_cliAvailable);
        else if (isSelected && model_->isError())
            status = L10n::settings(SettingsUIKey::polish_cliFailed);
        else
            status = L10n::settings(SettingsUIKey::polish_cliUntested);

        auto *button = new QPushButton(body_);
        button->setObjectName(QStringLiteral("agentRow"));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setEnabled(!busy);
        button->setAccessibleName(productTitle(tool));
        button->setAccessibleDescription(isSelected ? L10n::ai(AIUIKey::cli_selected) : QString());
        const QColor line = isSelected ? accent : workspacePanelBorder();
        const QColor fill = isSelected ? accent : palette().color(QPalette::WindowText);
        button->setStyleSheet(QStringLiteral("QPushButton#agentRow { background: %1; border: 1px solid %2; "
                                             "border-radius: 8px; padding: 7px 12px; text-align: left; }")
                                  .arg(rgba(fill, isSelected ? 0.07 : 0.025),
                                       isSelected ? rgba(line, 0.35) : line.name(QColor::HexArgb)));
        auto *row = new QHBoxLayout(button);
        row->setContentsMargins(12, 7, 12, 7);
        row->setSpacing(10);
        auto *mark = new QLabel(button);
        mark->setText(isSelected ? QStringLiteral("●") : QStringLiteral("○"));
        mark->setStyleSheet(QStringLiteral("color: %1;")
                                .arg(isSelected ? accent.name() : palette().color(QPalette::PlaceholderText).name()));
        row->addWidget(mark);
        auto *name = new QLabel(productTitle(tool), button);
        name->setFont(AppFonts::body());
        row->addWidget(name);
        row->addSpacing(8);
        row->addStretch();
        auto *statusText =
            makeLabel(status, AppFonts::caption(), button, {.tone = TextTone::placeholder, .wraps = true});
        statusText->setWordWrap(false);
        row->addWidget(statusText);
        for (QLabel *l : button->findChildren<QLabel *>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
        button->setMinimumHeight(row->sizeHint().height());
        connect(button, &QPushButton::clicked, this, [this, tool] { selectTool(tool); });
        agents->addWidget(button);
        agentButtons_.append(button);
        agentStatuses_.append(statusText);
    }
    column->addLayout(agents);

    effectiveModelLabel_ = nullptr;
    if (model_->cliEffectiveModel()) {
        auto *box = new QVBoxLayout;
        box->setSpacing(3);
        effectiveModelLabel_ = new QLabel(L10n::ai(AIUIKey::cli_effectiveModel, {*model_->cliEffectiveModel()}), body_);
        effectiveModelLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->addWidget(effectiveModelLabel_);
        if (model_->cliService()) {
            QLabel *service = makeLabel(*model_->cliService(), AppFonts::caption(), body_,
                                        {.tone = TextTone::placeholder, .wraps = true});
            service->setTextInteractionFlags(Qt::TextSelectableByMouse);
            box->addWidget(service);
        }
        column->addLayout(box);
    }

    const std::optional<QString> selectedPath = detectedExecutablePath(selected);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    testButton_ = nullptr;
    stopButton_ = nullptr;
    if (showTest_) {
        testButton_ = new QPushButton(L10n::ai(AIUIKey::cli_testConnection), body_);
        testButton_->setEnabled(!busy && selectedPath.has_value());
        connect(testButton_, &QPushButton::clicked, model_, &AIConnectionModel::testConnection);
        actions->addWidget(testButton_);
        if (busy) {
            auto *progress = new QProgressBar(body_);
            progress->setRange(0, 0);
            progress->setMaximumWidth(60);
            progress->setTextVisible(false);
            actions->addWidget(progress);
            stopButton_ = new QPushButton(L10n::ai(AIUIKey::action_stop), body_);
            connect(stopButton_, &QPushButton::clicked, this, &LocalCLISettingsView::stopTest);
            actions->addWidget(stopButton_);
        }
    }
    installLink_ = new QPushButton(L10n::ai(AIUIKey::cli_install), body_);
    installLink_->setFlat(true);
    installLink_->setCursor(Qt::PointingHandCursor);
    installLink_->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(accent.name()));
    connect(installLink_, &QPushButton::clicked, this, [this, selected] {
        if (openURL) openURL(QUrl(documentationURL(selected)));
    });
    actions->addWidget(installLink_);
    actions->addStretch();
    column->addLayout(actions);

    statusLabel_ = nullptr;
    if (showTest_ && !model_->status().isEmpty()) {
        const QString symbol = model_->isError() ? QStringLiteral("⚠ ") : QStringLiteral("ⓘ ");
        statusLabel_ = makeLabel(symbol + model_->status(), AppFonts::caption(), body_,
                                 {.tone = TextTone::placeholder, .wraps = true});
        if (model_->isError()) statusLabel_->setStyleSheet(QStringLiteral("color: #f08c00;"));
        column->addWidget(statusLabel_);
    }

    auto *content = new QWidget(body_);
    content->setFont(AppFonts::caption());
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 5, 0, 0);
    inner->setSpacing(9);
    inner->addWidget(new QLabel(L10n::ai(AIUIKey::cli_modelSource), content));
    inner->addWidget(makeLabel(L10n::ai(AIUIKey::cli_loginHint), AppFonts::caption(), content,
                               {.tone = TextTone::placeholder, .wraps = true}));
    if (!model_->cliConfigurationPath().isEmpty())
        inner->addWidget(makeLabel(model_->cliConfigurationPath(), AppFonts::captionCode(), content,
                                   {.wraps = true, .selectable = true}));
    executableLabel_ =
        selectedPath ? makeLabel(*selectedPath, AppFonts::captionCode(), content, {.wraps = true, .selectable = true})
                     : nullptr;
    if (executableLabel_) inner->addWidget(executableLabel_);
    auto *buttons = new QHBoxLayout;
    chooseButton_ = new QPushButton(L10n::ai(AIUIKey::cli_chooseFile), content);
    chooseButton_->setEnabled(!busy);
    connect(chooseButton_, &QPushButton::clicked, this, &LocalCLISettingsView::chooseExecutable);
    buttons->addWidget(chooseButton_);
    autoDetectButton_ = nullptr;
    if (!model_->base().isEmpty()) {
        autoDetectButton_ = new QPushButton(L10n::ai(AIUIKey::cli_autoDetect), content);
        autoDetectButton_->setEnabled(!busy);
        connect(autoDetectButton_, &QPushButton::clicked, this, &LocalCLISettingsView::useAutomaticDetection);
        buttons->addWidget(autoDetectButton_);
    }
    buttons->addStretch();
    inner->addLayout(buttons);
    inner->addWidget(makeLabel(L10n::ai(AIUIKey::cli_privacy), AppFonts::caption(), content,
                               {.tone = TextTone::placeholder, .wraps = true}));
    details_ = new FullRowDisclosure(L10n::ai(AIUIKey::cli_details), content, 0, 28, body_);
    details_->setFont(AppFonts::caption());
    details_->setExpanded(detailsOpen_);
    column->addWidget(details_);

    column->addWidget(makeLabel(L10n::settings(SettingsUIKey::polish_cliTextOnly), AppFonts::caption(), body_,
                                {.tone = TextTone::placeholder, .wraps = true}));
    column->addWidget(makeLabel(L10n::ai(AIUIKey::cli_cloudNotice), AppFonts::caption(), body_,
                                {.tone = TextTone::placeholder, .wraps = true}));
}

} // namespace tessaron
