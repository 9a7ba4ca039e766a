#include "graph_views/workspace_knowledge_graph.h"

#include "core/continuation.h"
#include "graph_views/graph_motion_power.h"
#include "graph_views/workspace_graph_galaxy.h"
#include "localization/count_text.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/runtime_preferences.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <vector>

namespace tessaron {

namespace {
QColor accent(double alpha = 1.0) {
    QColor c = WorkspaceTheme::current(ThemeColor::accent);
    c.setAlphaF(float(alpha));
    return c;
}

// A rounded rectangle filled with the accent at a low opacity behind its children.
class Tinted : public QWidget {
  public:
    Tinted(double alpha, double radius, QWidget *parent) : QWidget(parent), alpha_(alpha), radius_(radius) {}

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        p.fillPath(path, accent(alpha_));
    }

  private:
    double alpha_, radius_;
};

QProgressBar *spinner(QWidget *parent, QSize size) {
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(size);
    return bar;
}

void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Hidden at once: the deferred deletion may come after the next paint.
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout *inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

QLabel *small(const QString &text, QWidget *parent, int lines = 1) {
    QLabel *label = makeLabel(text, AppFonts::caption(), parent, {TextTone::secondary, lines > 1, true});
    if (lines > 1) label->setMaximumHeight(QFontMetrics(AppFonts::caption()).lineSpacing() * lines + 2);
    return label;
}

// The exploration bar's controls in a row when the row fits the width at
// its natural size, otherwise one under the other.
class FittingBar : public QWidget {
  public:
    explicit FittingBar(QWidget *parent) : QWidget(parent), layout_(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(8);
        // The row may be squeezed below its natural width: it then turns into a column.
        layout_->setSizeConstraint(QLayout::SetNoConstraint);
    }

    void clear() {
        clearLayout(layout_);
        items_.clear();
        placed_ = false;
    }
    void add(QWidget *widget, int stretch = 0) {
        items_.push_back({widget, stretch});
        placed_ = false;
        place();
    }
    bool horizontal() const { return layout_->direction() == QBoxLayout::LeftToRight; }

  protected:
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        place();
    }

  private:
    struct Item {
        QWidget *widget;
        int stretch;
    };

    int rowWidth() const {
        int total = 0;
        for (const Item &item : items_) {
            // A wrapping text counts at its length on one line.
            const auto *label = qobject_cast<const QLabel *>(item.widget);
            total += label && label->wordWrap()
                         ? label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin()
                         : item.widget->sizeHint().width();
        }
        return total + 8 * std::max(0, int(items_.size()) - 1);
    }

    void place() {
        const bool row = rowWidth() <= width();
        if (placed_ && row == horizontal()) return;
        placed_ = true;
        while (QLayoutItem *item = layout_->takeAt(0)) delete item; // the widgets stay
        layout_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        layout_->setSpacing(row ? 8 : 6);
        for (const Item &item : items_)
            layout_->addWidget(item.widget, row ? item.stretch : 0,
                               row ? Qt::Alignment(Qt::AlignVCenter) : Qt::Alignment(Qt::AlignLeft));
        if (row) layout_->addStretch(1);
    }

    QBoxLayout *layout_;
    std::vector<Item> items_;
    bool placed_ = false;
};

QPushButton *plainButton(const QString &text, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(AppFonts::body());
    return button;
}
} // namespace

WorkspaceKnowledgeGraph::WorkspaceKnowledgeGraph(RuntimePreferences &runtime, GraphMotionPower &power,
                                                 QList<KnowledgeDraft> drafts, QString query, bool expanded,
                                                 bool motionAllowed, std::shared_ptr<const KnowledgeSearchIndex> index,
                                                 std::function<void(const QUuid &)> open,
                                                 std::optional<QUuid> initialSelection, QWidget *parent)
    : QWidget(parent), drafts_(std::move(drafts)), query_(std::move(query)), expanded_(expanded),
      index_(std::move(index)), open_(std::move(open)), selected_(initialSelection) {
    setObjectName(QStringLiteral("knowledge.graph.page"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(expanded_ ? 10 : 6);

    bar_ = new FittingBar(this);
    column_->addWidget(bar_);

    auto *boxFrame = new Tinted(0.025, 12, this);
    auto *boxLayout = new QVBoxLayout(boxFrame);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    box_ = new QStackedWidget(boxFrame);
    boxLayout->addWidget(box_);
    auto *spinnerHolder = new QWidget(box_);
    auto *sl = new QVBoxLayout(spinnerHolder);
    sl->addWidget(spinner(spinnerHolder, QSize(60, 6)), 0, Qt::AlignCenter);
    spinner_ = spinnerHolder;
    box_->addWidget(spinner_);
    galaxy_ = new WorkspaceGraphGalaxy(&runtime, &power, box_);
    WorkspaceGraphGalaxy::Inputs inputs;
    inputs.expanded = expanded_;
    inputs.motionAllowed = motionAllowed;
    galaxy_->setInputs(inputs);
    galaxy_->setSelected(selected_);
    connect(galaxy_, &WorkspaceGraphGalaxy::selectedChanged, this, &WorkspaceKnowledgeGraph::setSelected);
    box_->addWidget(galaxy_);
    empty_ = new QWidget(box_);
    auto *el = new QVBoxLayout(empty_);
    el->setContentsMargins(20, 20, 20, 20);
    el->setSpacing(10);
    el->addStretch(1);
    auto *symbol = new QLabel(empty_);
    symbol->setPixmap(
        symbolPixmap(QStringLiteral("point.3.connected.trianglepath.dotted"), 30, accent(), devicePixelRatioF()));
    el->addWidget(symbol, 0, Qt::AlignHCenter);
    emptyText_ = small(QString(), empty_);
    emptyText_->setAlignment(Qt::AlignHCenter);
    el->addWidget(emptyText_, 0, Qt::AlignHCenter);
    el->addStretch(1);
    box_->addWidget(empty_);
    if (expanded_)
        boxFrame->setFixedHeight(390);
    else
        boxFrame->setMinimumHeight(72);
    column_->addWidget(boxFrame);

    stats_ = new QWidget(this);
    auto *statsRow = new QHBoxLayout(stats_);
    statsRow->setContentsMargins(0, 0, 0, 0);
    statsRow->setSpacing(12);
    if (expanded_) {
        auto *link = new QLabel(stats_);
        link->setPixmap(symbolPixmap(QStringLiteral("link"), 11, WorkspaceTheme::current(ThemeColor::secondaryText),
                                     devicePixelRatioF()));
        statsRow->addWidget(link);
        statsRow->addWidget(small(L10n::shell(ShellUIKey::home_graphReference), stats_));
        statsRow->addWidget(small(QStringLiteral("\u2504 ") + L10n::shell(ShellUIKey::home_graphSuggested), stats_));
    } else {
        auto *info = new QLabel(stats_);
        info->setPixmap(symbolPixmap(QStringLiteral("info.circle"), 11,
                                     WorkspaceTheme::current(ThemeColor::secondaryText), devicePixelRatioF()));
        info->setToolTip(L10n::shell(ShellUIKey::home_graphCoreHint) + QLatin1Char('\n') +
                         L10n::shell(ShellUIKey::home_graphHint));
        info->setAccessibleName(L10n::shell(ShellUIKey::home_graphCoreHint) + QLatin1Char(' ') +
                                L10n::shell(ShellUIKey::home_graphHint));
        statsRow->addWidget(info);
    }
    statsRow->addStretch(1);
    statsBusy_ = spinner(stats_, QSize(24, 4));
    statsRow->addWidget(statsBusy_);
    count_ = small(QString(), stats_);
    statsRow->addWidget(count_);
    column_->addWidget(stats_);
    bound_ = makeLabel(L10n::shell(ShellUIKey::workspace_indexLimit), AppFonts::caption(), this,
                       {TextTone::secondary, true});
    bound_->setObjectName(QStringLiteral("knowledge.graph.bound"));
    bound_->setVisible(false);
    column_->addWidget(bound_);

    inspector_ = new QWidget(this);
    auto *il = new QVBoxLayout(inspector_);
    il->setContentsMargins(0, 0, 0, 0);
    column_->addWidget(inspector_);
    column_->addStretch(1);

    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setInterval(kDebounceMilliseconds);
    connect(debounce_, &QTimer::timeout, this, &WorkspaceKnowledgeGraph::rebuild);
    scheduleRebuild();
    refresh();
}

WorkspaceKnowledgeGraph::~WorkspaceKnowledgeGraph() {
    if (building_) building_->store(true);
}

void WorkspaceKnowledgeGraph::setDrafts(QList<KnowledgeDraft> drafts) {
    bool same = drafts.size() == drafts_.size();
    for (qsizetype i = 0; same && i < drafts.size(); ++i) same = drafts[i] == drafts_[i];
    if (same) return;
    drafts_ = std::move(drafts);
    scheduleRebuild();
}

void WorkspaceKnowledgeGraph::setQuery(const QString &query) {
    if (query == query_) return;
    query_ = query;
    scheduleRebuild();
    refresh();
}

void WorkspaceKnowledgeGraph::scheduleRebuild() {
    // A new key supersedes the pending and the running build.
    ++generation_;
    if (building_) building_->store(true);
    building_.reset();
    loading_ = true;
    debounce_->start();
    refresh();
}

void WorkspaceKnowledgeGraph::rebuild() {
    const quint64 mine = generation_;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    building_ = cancelled;
    ++builds_;
    const QList<KnowledgeDraft> drafts = drafts_;
    const QString query = query_;
    const std::shared_ptr<const KnowledgeSearchIndex> index = index_;
    const int limit = expanded_ ? 80 : 40;
    QPointer<WorkspaceKnowledgeGraph> self(this);
    QtConcurrent::run(QThreadPool::globalInstance(), [drafts, query, index, limit, cancelled] {
        return KnowledgeGraph::build(drafts, query, limit, index.get(), [cancelled] { return cancelled->load(); });
    }) | core::then(this, [self, mine, cancelled](const KnowledgeGraph &built) {
        if (!self || cancelled->load() || self->generation_ != mine) return;
        self->building_.reset();
        self->graph_ = built;
        if (self->selected_ && !KnowledgeGraphFocus::selectedNode(built, self->selected_))
            self->setSelected(std::nullopt);
        self->loading_ = false;
        self->refresh();
    });
}

void WorkspaceKnowledgeGraph::setSelected(const std::optional<QUuid> &id) {
    if (id == selected_) return;
    selected_ = id;
    focusDepth_ = 1;
    if (id) selectedTopic_.reset();
    galaxy_->setSelected(id);
    refresh();
}

void WorkspaceKnowledgeGraph::setSelectedTopic(const std::optional<QString> &topic) {
    selectedTopic_ = topic;
    refresh();
}

void WorkspaceKnowledgeGraph::showNextLayer() {
    const auto walk = KnowledgeGraphFocus::exploration(graph_, selected_);
    if (!walk || focusDepth_ >= walk->maximumDepth()) return;
    ++focusDepth_;
    refresh();
}

void WorkspaceKnowledgeGraph::refresh() {
    const QStringList topics = KnowledgeGraphFocus::topics(graph_);
    if (topics != topics_) {
        topics_ = topics;
        if (selectedTopic_ && !topics.contains(*selectedTopic_)) selectedTopic_.reset();
    }
    const auto walk = KnowledgeGraphFocus::exploration(graph_, selected_);
    WorkspaceGraphGalaxy::Inputs inputs = galaxy_->inputs();
    inputs.graph = graph_;
    inputs.focusedIDs = KnowledgeGraphFocus::focusedIDs(graph_, walk, focusDepth_, selectedTopic_);
    inputs.distances = walk ? walk->distances : QHash<QUuid, int>();
    galaxy_->setInputs(inputs);

    const bool hasNodes = !graph_.nodes.isEmpty();
    if (loading_ && !hasNodes)
        box_->setCurrentWidget(spinner_);
    else if (hasNodes)
        box_->setCurrentWidget(galaxy_);
    else
        box_->setCurrentWidget(empty_);
    emptyText_->setText(L10n::shell(query_.isEmpty() ? ShellUIKey::home_graphEmpty : ShellUIKey::home_noMatches));
    if (!expanded_) {
        QWidget *frame = box_->parentWidget();
        frame->setMinimumHeight(!drafts_.isEmpty() && (loading_ || hasNodes) ? 150 : 72);
    }
    stats_->setVisible(hasNodes);
    statsBusy_->setVisible(loading_);
    count_->setText(countText());
    bound_->setVisible(libraryLimited_ && hasNodes);
    rebuildBar();
    rebuildInspector();
}

void WorkspaceKnowledgeGraph::setLibraryLimited(bool limited) {
    if (limited == libraryLimited_) return;
    libraryLimited_ = limited;
    refresh();
}

QString WorkspaceKnowledgeGraph::countText() const {
    const QStringList numbers{QString::number(graph_.nodes.size()), QString::number(graph_.total)};
    return L10n::shell(libraryLimited_ ? ShellUIKey::home_graphCountPart : ShellUIKey::home_graphCount, numbers);
}

bool WorkspaceKnowledgeGraph::barIsRow() const {
    return static_cast<const FittingBar *>(bar_)->horizontal();
}

void WorkspaceKnowledgeGraph::rebuildBar() {
    auto *row = static_cast<FittingBar *>(bar_);
    row->clear();
    const auto walk = KnowledgeGraphFocus::exploration(graph_, selected_);
    const bool shown = !graph_.nodes.isEmpty() && (expanded_ || selected_ || !topics_.isEmpty());
    bar_->setVisible(shown);
    if (!shown) return;
    if (walk) {
        const auto related = KnowledgeGraphFocus::focusedNodes(graph_, walk, focusDepth_);
        row->add(small(
            L10n::shell(ShellUIKey::home_graphLayer, {QString::number(focusDepth_), QString::number(related.size())}),
            bar_));
        if (focusDepth_ < walk->maximumDepth()) {
            auto *next = new QPushButton(L10n::shell(ShellUIKey::home_graphNextLayer), bar_);
            next->setObjectName(QStringLiteral("knowledge.graph.nextLayer"));
            next->setFont(AppFonts::body());
            connect(next, &QPushButton::clicked, this, &WorkspaceKnowledgeGraph::showNextLayer);
            row->add(next);
        }
        if (focusDepth_ >= 2) {
            QPushButton *first = plainButton(L10n::shell(ShellUIKey::home_graphFirstLayer), bar_);
            connect(first, &QPushButton::clicked, this, [this] {
                focusDepth_ = 1;
                refresh();
            });
            row->add(first);
        }
        QPushButton *unfocus = plainButton(L10n::shell(ShellUIKey::home_graphUnfocus), bar_);
        unfocus->setObjectName(QStringLiteral("knowledge.graph.unfocus"));
        connect(unfocus, &QPushButton::clicked, this, [this] { setSelected(std::nullopt); });
        row->add(unfocus);
    } else {
        if (!topics_.isEmpty()) {
            auto *menuButton = new QToolButton(bar_);
            menuButton->setObjectName(QStringLiteral("knowledge.graph.topics"));
            menuButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            menuButton->setPopupMode(QToolButton::InstantPopup);
            menuButton->setAutoRaise(true);
            menuButton->setFont(AppFonts::body());
            menuButton->setIcon(
                symbolIcon(QStringLiteral("square.stack.3d.up"), palette().color(QPalette::WindowText), 12));
            menuButton->setText(selectedTopic_ ? *selectedTopic_ : L10n::shell(ShellUIKey::home_graphAllTopics));
            auto *menu = new QMenu(menuButton);
            menu->addAction(L10n::shell(ShellUIKey::home_graphAllTopics), this,
                            [this] { setSelectedTopic(std::nullopt); });
            for (const QString &topic : topics_)
                menu->addAction(topic + QStringLiteral(" \u00B7 ") +
                                    QString::number(KnowledgeGraphFocus::topicCount(graph_, topic)),
                                this, [this, topic] { setSelectedTopic(topic); });
            menuButton->setMenu(menu);
            row->add(menuButton);
        }
        if (selectedTopic_) {
            QPushButton *unfocus = plainButton(L10n::shell(ShellUIKey::home_graphUnfocus), bar_);
            connect(unfocus, &QPushButton::clicked, this, [this] { setSelectedTopic(std::nullopt); });
            row->add(unfocus);
        }
        if (expanded_) row->add(small(L10n::shell(ShellUIKey::home_graphCoreHint), bar_, 2), 1);
    }
}

void WorkspaceKnowledgeGraph::rebuildInspector() {
    QLayout *layout = inspector_->layout();
    clearLayout(layout);
    const auto node = KnowledgeGraphFocus::selectedNode(graph_, selected_);
    if (!node) {
        if (expanded_ && !graph_.nodes.isEmpty())
            layout->addWidget(small(L10n::shell(ShellUIKey::home_graphHint), inspector_));
        return;
    }
    const auto walk = KnowledgeGraphFocus::exploration(graph_, selected_);
    auto *panel = new Tinted(0.04, 8, inspector_);
    panel->setObjectName(QStringLiteral("knowledge.graph.inspector"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    auto *header = new QHBoxLayout();
    QLabel *title = makeLabel(node->draft.title, AppFonts::emphasis(), panel, {TextTone::primary, true, true});
    title->setMaximumHeight(QFontMetrics(AppFonts::emphasis()).lineSpacing() * 2 + 2);
    header->addWidget(title, 1);
    auto *open = new QPushButton(L10n::shell(ShellUIKey::home_openNote), panel);
    open->setObjectName(QStringLiteral("knowledge.graph.open"));
    open->setFont(AppFonts::body());
    const QUuid id = node->id();
    connect(open, &QPushButton::clicked, this, [this, id] {
        if (open_) open_(id);
    });
    header->addWidget(open, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addWidget(small(KnowledgeGraphFocus::summary(node->draft), panel, expanded_ ? 3 : 2));
    if (!node->draft.project.isEmpty()) {
        QLabel *project = makeLabel(node->draft.project, AppFonts::caption(), panel, {TextTone::primary, false, true});
        QPalette tone = project->palette();
        tone.setColor(QPalette::WindowText, accent());
        project->setPalette(tone);
        column->addWidget(project);
    }
    const QList<KnowledgeGraph::Node> related = KnowledgeGraphFocus::focusedNodes(graph_, walk, focusDepth_);
    if (related.isEmpty()) {
        column->addWidget(small(L10n::shell(ShellUIKey::home_graphNoEdges), panel));
    } else {
        auto *scroll = new QScrollArea(panel);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *list = new QWidget(scroll);
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(6);
        const int rowHeight = focusDepth_ == 1 ? 40 : 62;
        for (const KnowledgeGraph::Node &other : related) {
            const int distance = walk->distances.value(other.id());
            auto *rowButton = new QPushButton(list);
            rowButton->setObjectName(QStringLiteral("knowledge.graph.related"));
            rowButton->setFlat(true);
            rowButton->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; }"));
            rowButton->setFixedHeight(rowHeight - 6);
            auto *label = new QVBoxLayout(rowButton);
            label->setContentsMargins(0, 0, 0, 0);
            label->setSpacing(3);
            auto *top = new QHBoxLayout();
            top->setSpacing(6);
            auto *icon = new QLabel(rowButton);
            icon->setPixmap(symbolPixmap(distance == 1 ? QStringLiteral("link")
                                                       : QStringLiteral("point.3.connected.trianglepath.dotted"),
                                         11, accent(), devicePixelRatioF()));
            top->addWidget(icon);
            QLabel *name = makeLabel(other.draft.title, AppFonts::body(), rowButton);
            QPalette tone = name->palette();
            tone.setColor(QPalette::WindowText, accent());
            name->setPalette(tone);
            top->addWidget(name, 1);
            top->addSpacing(4);
            top->addWidget(small(L10n::count(ShellUIKey::home_graphHop, distance), rowButton));
            label->addLayout(top);
            if (distance >= 2)
                label->addWidget(small(KnowledgeGraphFocus::pathText(graph_, walk, other.id()), rowButton, 2));
            const QString reasons = KnowledgeGraphFocus::reasonsText(walk, other.id());
            if (!reasons.isEmpty()) label->addWidget(small(reasons, rowButton, 2));
            for (QLabel *l : rowButton->findChildren<QLabel *>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
            const QUuid target = other.id();
            connect(rowButton, &QPushButton::clicked, this, [this, target] { setSelected(target); });
            rows->addWidget(rowButton);
        }
        scroll->setWidget(list);
        scroll->setFixedHeight(std::min(int(related.size()) * rowHeight, expanded_ ? 160 : 100));
        column->addWidget(scroll);
    }
    layout->addWidget(panel);
}

} // namespace tessaron
