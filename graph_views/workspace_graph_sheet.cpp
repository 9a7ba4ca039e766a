#include "graph_views/workspace_graph_sheet.h"

#include "graph_views/workspace_knowledge_graph.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {
class SearchSurface : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 9, 9);
        QColor fill = WorkspaceTheme::current(ThemeColor::accent);
        fill.setAlphaF(0.055f);
        p.fillPath(path, fill);
    }
};
} // namespace

WorkspaceGraphSheet::WorkspaceGraphSheet(RuntimePreferences &runtime, GraphMotionPower &power,
                                         QList<KnowledgeDraft> drafts,
                                         std::shared_ptr<const KnowledgeSearchIndex> index, QString query,
                                         std::optional<QUuid> initialFocus, std::function<void()> close,
                                         std::function<void(const QUuid &)> open, QWidget *parent)
    : QDialog(parent), close_(std::move(close)) {
    setObjectName(QStringLiteral("knowledge.graph.sheet"));
    setWindowTitle(L10n::shell(ShellUIKey::home_graph));
    setAutoFillBackground(true);
    QPalette canvas = palette();
    canvas.setColor(QPalette::Window, WorkspaceTheme::current(ThemeColor::canvas));
    setPalette(canvas);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 16, 16, 16);
    headerRow->addWidget(makeLabel(L10n::shell(ShellUIKey::home_graph), AppFonts::emphasis(), header));
    headerRow->addStretch(1);
    auto *closeButton = new QPushButton(symbolIcon(QStringLiteral("xmark"), palette().color(QPalette::ButtonText), 12),
                                        L10n::knowledge(KnowledgeUIKey::action_close), header);
    closeButton->setObjectName(QStringLiteral("knowledge.graph.close"));
    closeButton->setFont(AppFonts::body());
    closeButton->setAutoDefault(false);
    connect(closeButton, &QPushButton::clicked, this, &WorkspaceGraphSheet::reject);
    headerRow->addWidget(closeButton);
    column->addWidget(header);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,60);"));
    column->addWidget(divider);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *content = new QWidget(scroll);
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(16, 16, 16, 16);
    contentColumn->setSpacing(12);

    auto *search = new SearchSurface(content);
    auto *searchRow = new QHBoxLayout(search);
    searchRow->setContentsMargins(11, 11, 11, 11);
    searchRow->setSpacing(8);
    auto *glass = new QLabel(search);
    glass->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), 13, WorkspaceTheme::current(ThemeColor::accent),
                                  devicePixelRatioF()));
    searchRow->addWidget(glass);
    field_ = new QLineEdit(query, search);
    field_->setObjectName(QStringLiteral("knowledge.graph.search"));
    field_->setFrame(false);
    field_->setFont(AppFonts::body());
    field_->setPlaceholderText(L10n::shell(ShellUIKey::home_contentSearch));
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    searchRow->addWidget(field_, 1);
    clear_ = new QToolButton(search);
    clear_->setObjectName(QStringLiteral("knowledge.graph.clear"));
    clear_->setAutoRaise(true);
    clear_->setIcon(
        symbolIcon(QStringLiteral("xmark.circle.fill"), WorkspaceTheme::current(ThemeColor::secondaryText), 13));
    clear_->setAccessibleName(L10n::shell(ShellUIKey::references_clear));
    clear_->setToolTip(L10n::shell(ShellUIKey::references_clear));
    clear_->setVisible(!query.isEmpty());
    connect(clear_, &QToolButton::clicked, this, &WorkspaceGraphSheet::clearQuery);
    searchRow->addWidget(clear_);
    contentColumn->addWidget(search);

    page_ = new WorkspaceKnowledgeGraph(runtime, power, std::move(drafts), query, true, true, std::move(index),
                                        std::move(open), initialFocus, content);
    contentColumn->addWidget(page_);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    connect(field_, &QLineEdit::textChanged, this, [this](const QString &text) {
        clear_->setVisible(!text.isEmpty());
        page_->setQuery(text);
    });
}

QString WorkspaceGraphSheet::query() const {
    return field_->text();
}

void WorkspaceGraphSheet::clearQuery() {
    field_->clear();
}

void WorkspaceGraphSheet::reject() {
    // Escape, the close button and the window's close all end here.
    if (close_) close_();
    QDialog::reject();
}

} // namespace tessaron
