#include "knowledge_pages/knowledge_settings_view.h"

#include "appearance/theme.h"

#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "appearance/symbol_icon.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tessaron {

namespace {

// A label that keeps to one line, eliding in the middle.
class ElidedLabel : public QLabel {
  public:
    using QLabel::QLabel;
    void setFullText(const QString &text) {
        full_ = text;
        setToolTip(text);
        update();
    }

  protected:
    void paintEvent(QPaintEvent *event) override {
        setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, width() - 2)));
        QLabel::paintEvent(event);
    }
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

  private:
    QString full_;
};

} // namespace

VaultConnectionView::VaultConnectionView(VaultConnection &connection, QWidget *parent)
    : QWidget(parent), connection_(connection) {
    setObjectName(QStringLiteral("knowledge.settings.connection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *symbol = new QLabel(this);
    symbol->setPixmap(
        symbolPixmap(QStringLiteral("books.vertical"), 28, palette().color(QPalette::Highlight), devicePixelRatioF()));
    header->addWidget(symbol, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(5);
    auto *title = new ElidedLabel(this);
    title->setFont(AppFonts::Points::heading());
    title_ = title;
    error_ = new QLabel(this);
    error_->setFont(AppFonts::Points::caption());
    error_->setStyleSheet(QStringLiteral("color: #d97706;"));
    error_->setWordWrap(true);
    auto *path = new ElidedLabel(this);
    path->setFont(AppFonts::Points::caption());
    path->setForegroundRole(QPalette::PlaceholderText);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path_ = path;
    lines->addWidget(title_);
    lines->addWidget(error_);
    lines->addWidget(path_);
    header->addLayout(lines, 1);
    column->addLayout(header);

    auto *buttons = new QHBoxLayout;
    folder_ = new QPushButton(this);
    showLocation_ = new QPushButton(L10n::knowledge(KnowledgeUIKey::settings_showLocation), this);
    useManaged_ = new QPushButton(L10n::knowledge(KnowledgeUIKey::settings_useLocal), this);
    for (QPushButton *button : {folder_, showLocation_, useManaged_}) buttons->addWidget(button);
    buttons->addStretch(1);
    column->addLayout(buttons);
    hint_ = new QLabel(L10n::knowledge(KnowledgeUIKey::settings_externalHint), this);
    hint_->setFont(AppFonts::Points::caption());
    hint_->setForegroundRole(QPalette::PlaceholderText);
    hint_->setWordWrap(true);
    column->addWidget(hint_);

    connect(folder_, &QPushButton::clicked, this, [this] { connection_.choose(); });
    connect(showLocation_, &QPushButton::clicked, this, [this] {
        if (connection_.location()) QDesktopServices::openUrl(QUrl::fromLocalFile(*connection_.location()));
    });
    connect(useManaged_, &QPushButton::clicked, this, [this] { connection_.useManagedDirectory(); });
    connect(&connection_, &VaultConnection::changed, this, &VaultConnectionView::refresh);
    refresh();
}

void VaultConnectionView::refresh() {
    const bool managed = connection_.isManaged();
    const std::optional<QString> &location = connection_.location();
    QString title;
    if (managed) {
        title = L10n::knowledge(KnowledgeUIKey::settings_localLibrary);
    } else if (location) {
        title = QFileInfo(*location).fileName();
    } else {
        title = L10n::knowledge(KnowledgeUIKey::settings_unavailable);
    }
    static_cast<ElidedLabel *>(title_)->setFullText(title);
    error_->setText(connection_.message());
    error_->setVisible(connection_.hasError());
    static_cast<ElidedLabel *>(path_)->setFullText(location.value_or(QString()));
    path_->setVisible(location.has_value());
    folder_->setText(
        L10n::knowledge(managed ? KnowledgeUIKey::settings_existingFolder : KnowledgeUIKey::settings_changeFolder));
    showLocation_->setVisible(location.has_value());
    useManaged_->setVisible(!managed);
    hint_->setVisible(!managed);
}

KnowledgeSettingsView::KnowledgeSettingsView(VaultConnection &connection, KnowledgeWorkspaceModel &workspace,
                                             QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("knowledge.settings"));
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(L10n::knowledge(KnowledgeUIKey::shared_settings_page_knowledge), this);
    title->setFont(AppFonts::points(13, QFont::DemiBold));
    column->addWidget(title);
    column->addWidget(new VaultConnectionView(connection, this));

    maintenance_ = new QToolButton(this);
    maintenance_->setText(L10n::settings(SettingsUIKey::compact_maintenance));
    maintenance_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    maintenance_->setArrowType(Qt::RightArrow);
    maintenance_->setCheckable(true);
    maintenance_->setAutoRaise(true);
    maintenance_->setMinimumHeight(28);
    maintenance_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    maintenance_->setFont(AppFonts::Points::body());
    column->addWidget(maintenance_);
    maintenanceContent_ = new QWidget(this);
    auto *content = new QVBoxLayout(maintenanceContent_);
    content->setContentsMargins(12, 8, 12, 12);
    auto *restore = new QPushButton(L10n::knowledge(KnowledgeUIKey::settings_showRemoved), maintenanceContent_);
    content->addWidget(restore, 0, Qt::AlignLeft);
    maintenanceContent_->setVisible(false);
    column->addWidget(maintenanceContent_);
    column->addStretch(1);

    connect(maintenance_, &QToolButton::toggled, this, [this](bool open) {
        maintenance_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        maintenanceContent_->setVisible(open);
    });
    connect(restore, &QPushButton::clicked, &workspace, [&workspace] { workspace.restoreHiddenNotes(); });
}

} // namespace tessaron
