#include "workspace/home/workspace_projects_view.h"

#include "workspace/home/workspace_controls.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "appearance/symbol_icon.h"
#include "workspace/workspace_navigation.h"
#include "appearance/theme.h"

#include "localization/count_text.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaron {

namespace {
QString canonical(const QString &text) {
    return text.normalized(QString::NormalizationForm_C);
}

QLabel *caption(const QString &text, QWidget *parent, bool secondary = true) {
    return makeLabel(text, AppFonts::caption(), parent, {.tone = secondary ? TextTone::secondary : TextTone::primary});
}

// The whole card is one button: hover and press tint it as the settings rows do.
class ProjectButton : public QWidget {
  public:
    ProjectButton(QWidget *card, std::function<void()> action, QWidget *parent)
        : QWidget(parent), action_(std::move(action)) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(card);
        card->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) action_();
    }
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Space)
            action_();
        else
            QWidget::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *) override {
        if (!underMouse()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor tint = palette().color(QPalette::WindowText);
        tint.setAlphaF(0.04f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, tint);
    }

  private:
    std::function<void()> action_;
};
} // namespace

WorkspaceCard::WorkspaceCard(const QString &title, const QString &symbol, QWidget *parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(14, 14, 14, 14);
    column_->setSpacing(8);
    auto *header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 4);
    auto *icon = new QLabel(this);
    icon->setPixmap(symbolPixmap(symbol, 14, palette().color(QPalette::WindowText), devicePixelRatioF()));
    header->addWidget(icon);
    auto *label = new QLabel(title, this);
    label->setTextFormat(Qt::PlainText);
    label->setFont(AppFonts::emphasis());
    header->addWidget(label, 1);
    column_->addLayout(header);
}

void WorkspaceCard::addContent(QWidget *content) {
    content->setParent(this);
    column_->addWidget(content);
}

void WorkspaceCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(path, WorkspaceTheme::current(ThemeColor::surface));
}

WorkspaceProjectsView::WorkspaceProjectsView(KnowledgeWorkspaceModel &model, WorkspaceNavigation &navigation,
                                             QWidget *parent)
    : QWidget(parent), model_(model), navigation_(navigation) {
    setObjectName(QStringLiteral("workspace.projects"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    grid_ = new QWidget();
    grid_->setAutoFillBackground(false);
    layout_ = new QGridLayout(grid_);
    layout_->setContentsMargins(14, 14, 14, 14);
    layout_->setHorizontalSpacing(18);
    layout_->setVerticalSpacing(18);
    layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll_->setWidget(grid_);
    layout->addWidget(scroll_);
    connect(&model_, &KnowledgeWorkspaceModel::snapshotChanged, this, &WorkspaceProjectsView::rebuild);
    rebuild();
}

QStringList WorkspaceProjectsView::projects(const WorkspaceSnapshot &snapshot) {
    QStringList names;
    QSet<QString> seen;
    for (const KnowledgeDraft &draft : snapshot.drafts) {
        if (draft.project.isEmpty()) continue;
        const QString key = canonical(draft.project);
        if (seen.contains(key)) continue;
        seen.insert(key);
        names.append(draft.project);
    }
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return canonical(a).toUcs4() < canonical(b).toUcs4(); });
    return names;
}

WorkspaceProjectsView::ProjectSummary WorkspaceProjectsView::summary(const WorkspaceSnapshot &snapshot,
                                                                     const QString &project) {
    ProjectSummary result;
    const QString key = canonical(project);
    const KnowledgeDraft *newest = nullptr;
    for (const KnowledgeDraft &draft : snapshot.drafts) {
        if (canonical(draft.project) != key) continue;
        ++result.total;
        if (draft.state == KnowledgeDraft::State::archived) ++result.archived;
        if (!newest || draft.capturedAt > newest->capturedAt) newest = &draft;
    }
    if (newest) result.newestTitle = newest->title;
    return result;
}

void WorkspaceProjectsView::choose(const QString &project) {
    navigation_.setQuery(QString());
    navigation_.requestNavigation(WorkspacePage::search, project);
}

void WorkspaceProjectsView::rebuild() {
    qDeleteAll(cells_);
    cells_.clear();
    const WorkspaceSnapshot &snapshot = model_.snapshot();
    const QStringList names = projects(snapshot);
    if (names.isEmpty()) {
        auto *empty = new WorkspaceEmptyState(L10n::shell(ShellUIKey::home_noProjects), QStringLiteral("folder"),
                                              L10n::shell(ShellUIKey::home_noProjectsHint), grid_);
        empty->setMinimumWidth(250);
        cells_.append(empty);
    }
    for (const QString &name : names) {
        const ProjectSummary s = summary(snapshot, name);
        auto *card = new WorkspaceCard(name, QStringLiteral("folder"));
        card->addContent(caption(L10n::count(ShellUIKey::home_projectCounts, s.total,
                                             {QString::number(s.total), QString::number(s.archived)}),
                                 card));
        QLabel *newest = caption(s.newestTitle, card, false);
        newest->setWordWrap(true);
        newest->setMaximumHeight(QFontMetrics(AppFonts::caption()).lineSpacing() * 2 + 2);
        card->addContent(newest);
        auto *link = new QWidget(card);
        auto *linkRow = new QHBoxLayout(link);
        linkRow->setContentsMargins(0, 0, 0, 0);
        linkRow->setSpacing(4);
        QLabel *linkText = caption(L10n::shell(ShellUIKey::home_viewProject), link, false);
        QPalette pal = linkText->palette();
        pal.setColor(QPalette::WindowText, WorkspaceTheme::current(ThemeColor::accent));
        linkText->setPalette(pal);
        linkRow->addWidget(linkText);
        auto *arrow = new QLabel(link);
        arrow->setPixmap(symbolPixmap(QStringLiteral("arrow.right"), 10, WorkspaceTheme::current(ThemeColor::accent),
                                      devicePixelRatioF()));
        linkRow->addWidget(arrow);
        linkRow->addStretch(1);
        card->addContent(link);
        auto *button = new ProjectButton(
            card, [this, name] { choose(name); }, grid_);
        button->setObjectName(QStringLiteral("projects.card.") + name);
        button->setAccessibleName(name);
        cells_.append(button);
    }
    columns_ = 0;
    layoutCards();
}

void WorkspaceProjectsView::layoutCards() {
    const int available = std::max(1, width() - 28 - scroll_->verticalScrollBar()->sizeHint().width());
    const int columns = std::max(1, (available + 18) / (250 + 18));
    if (columns == columns_) return;
    columns_ = columns;
    for (QWidget *cell : cells_) layout_->removeWidget(cell);
    for (int c = 0; c < layout_->columnCount(); ++c) layout_->setColumnStretch(c, 0);
    for (int i = 0; i < cells_.size(); ++i) layout_->addWidget(cells_[i], i / columns, i % columns);
    for (int c = 0; c < columns; ++c) layout_->setColumnStretch(c, 1);
}

void WorkspaceProjectsView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutCards();
}

} // namespace tessaron
