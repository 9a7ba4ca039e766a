#include "knowledge_pages/browser/knowledge_browser_view.h"

#include "core/continuation.h"
#include "knowledge_pages/browser/knowledge_page_widgets.h"

#include "core/json_coding.h"
#include "knowledge/markdown/note_image_reference.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "localization/count_text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "appearance/app_appearance.h"
#include "appearance/shared_view_styles.h"
#include "knowledge_pages/browser/knowledge_playbook_view.h"
#include "knowledge_pages/browser/knowledge_reading_view.h"
#include "knowledge_pages/review/knowledge_reuse_view.h"
#include "knowledge_pages/browser/knowledge_row_delegate.h"
#include "knowledge_pages/browser/inbox_trash_view.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "appearance/symbol_icon.h"
#include "knowledge_pages/knowledge_navigation.h"
#include "appearance/theme.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

namespace tessaron {

using K = ShellUIKey;
using Hit = KnowledgeSearchIndex::Hit;

namespace {
const QString separator = QStringLiteral(" · ");

QProgressBar *miniProgress(QWidget *parent) {
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(36, 6);
    return bar;
}

std::optional<KnowledgeDraft::State> stateFilter(WorkspacePage page) {
    switch (page) {
    case WorkspacePage::inbox:
        return KnowledgeDraft::State::inbox;
    case WorkspacePage::archived:
        return KnowledgeDraft::State::archived;
    case WorkspacePage::skipped:
        return KnowledgeDraft::State::skipped;
    default:
        return std::nullopt;
    }
}

bool hasPictures(const KnowledgeDraft &d) {
    if (!d.isTextOnly()) return true;
    return !NoteImagePaths::local(d.text).isEmpty();
}

} // namespace

KnowledgeBrowserView::KnowledgeBrowserView(KnowledgeWorkspaceModel &model, KnowledgeNavigation &navigation,
                                           NoteAssetLoader assets, const RichRenderers &renderers,
                                           MaterialImagePreviewOpener preview, KnowledgePageServices pages,
                                           KnowledgeReferenceHooks references, std::optional<WorkspacePage> page,
                                           QWidget *parent)
    : QWidget(parent), model_(model), navigation_(navigation), assets_(std::move(assets)), renderers_(renderers),
      preview_(std::move(preview)), pages_(std::move(pages)), references_(std::move(references)), page_(page) {
    setObjectName(QStringLiteral("knowledgeBrowser"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(column);
    buildManagementBar(column);
    column->addWidget(knowledgeDivider(this));

    main_ = new QStackedWidget(this);
    split_ = new QSplitter(Qt::Horizontal, main_);
    split_->setChildrenCollapsible(false);
    list_ = new QListView(split_);
    list_->setObjectName(QStringLiteral("knowledge.results"));
    list_->setAccessibleName(QStringLiteral("knowledge.results"));
    list_->setFrameShape(QFrame::NoFrame);
    // Every row of a result list has the same height (one subtitle line).
    list_->setUniformItemSizes(true);
    list_->setMouseTracking(true);
    list_->setMinimumWidth(230);
    list_->setMaximumWidth(320);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    rows_ = new KnowledgeRowModel([this](int row) { return rowSpec(row); }, list_);
    list_->setModel(rows_);
    auto *delegate = new KnowledgeRowDelegate(list_);
    list_->setItemDelegate(delegate);
    // A title cut short shows whole while the pointer rests on it.
    new KnowledgeTitleTracker(list_);
    connect(delegate, &KnowledgeRowDelegate::accessoryClicked, this, [this](int row) {
        if (row < 0 || row >= hits_.size()) return;
        const KnowledgeDraft &d = hits_[row].draft;
        if (selecting_ && isCapturePage()) {
            if (model_.managingCaptures) return;
            if (managementIDs_.contains(d.id))
                managementIDs_.remove(d.id);
            else
                managementIDs_.insert(d.id);
            refreshManagementBar();
            rows_->refreshAll();
        } else {
            toggleReference(d);
        }
    });
    connect(list_, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.row() < hits_.size()) select(hits_[index.row()].draft.id);
    });
    connect(list_, &QListView::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = list_->indexAt(at);
        if (!index.isValid() || index.row() >= hits_.size()) return;
        const KnowledgeDraft d = hits_[index.row()].draft;
        const bool archived = d.state == KnowledgeDraft::State::archived;
        QMenu menu(this);
        connect(menu.addAction(L10n::shell(archived ? K::browser_edit : K::browser_organize)), &QAction::triggered,
                this, [this, d] { model_.openCapture(d); });
        if (d.state == KnowledgeDraft::State::skipped) {
            connect(menu.addAction(L10n::shell(K::browser_returnInbox)), &QAction::triggered, this,
                    [this, d] { model_.setCaptureState(d, KnowledgeDraft::State::inbox); });
        } else if (d.state == KnowledgeDraft::State::inbox) {
            QAction *skip = menu.addAction(L10n::shell(K::shared_knowledge_shared_shell_page_skipped));
            skip->setEnabled(d.recognition != KnowledgeDraft::Recognition::pending);
            connect(skip, &QAction::triggered, this,
                    [this, d] { model_.setCaptureState(d, KnowledgeDraft::State::skipped); });
        }
        menu.addSeparator();
        connect(menu.addAction(L10n::shell(archived ? K::browser_hideEllipsis : K::browser_deleteEllipsis)),
                &QAction::triggered, this, [this, d] { requestDelete({d}); });
        menu.exec(list_->viewport()->mapToGlobal(at));
    });
    auto *deleteKey = new QShortcut(QKeySequence::Delete, list_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, [this] {
        if (!model_.managingCaptures) requestDelete(actionTargets());
    });
    split_->addWidget(list_);
    readingColumn_ = new QStackedWidget(split_);
    readingColumn_->setMinimumWidth(310);
    readingPlaceholder_ = new QWidget(readingColumn_);
    {
        auto *v = new QVBoxLayout(readingPlaceholder_);
        v->addStretch();
        auto *icon = new QLabel(readingPlaceholder_);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(symbolPixmap(QStringLiteral("doc.text.magnifyingglass"), 32,
                                     WorkspaceTheme::current(ThemeColor::secondaryText), devicePixelRatioF()));
        v->addWidget(icon);
        auto *title = new QLabel(L10n::shell(K::browser_select), readingPlaceholder_);
        title->setAlignment(Qt::AlignCenter);
        title->setFont(AppFonts::sectionTitle());
        v->addWidget(title);
        v->addStretch();
    }
    readingColumn_->addWidget(readingPlaceholder_);
    split_->addWidget(readingColumn_);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setSizes({260, 700});
    main_->addWidget(split_);

    empty_ = new QWidget(main_);
    {
        auto *v = new QVBoxLayout(empty_);
        v->addStretch();
        emptyIcon_ = new QLabel(empty_);
        emptyIcon_->setAlignment(Qt::AlignCenter);
        v->addWidget(emptyIcon_);
        emptyTitle_ = new QLabel(empty_);
        emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
        emptyTitle_->setAlignment(Qt::AlignCenter);
        emptyTitle_->setFont(AppFonts::sectionTitle());
        v->addWidget(emptyTitle_);
        emptyHint_ = makeLabel(QString(), AppFonts::caption(), empty_, {.tone = TextTone::placeholder});
        emptyHint_->setAlignment(Qt::AlignCenter);
        emptyHint_->setWordWrap(true);
        v->addWidget(emptyHint_);
        v->addStretch();
    }
    main_->addWidget(empty_);
    column->addWidget(main_, 1);

    buildReferencesBar(column);
    undoBar_ = new InlineUndoBar(
        L10n::shell(K::interaction_trashed),
        [this] {
            if (!undoCapture_) return;
            const DeletedCapture capture = *undoCapture_;
            QPointer<KnowledgeBrowserView> self(this);
            model_.restoreCapture(capture.draft.id, capture.deletedAt) | core::then(this, [self, capture] {
                if (!self) return;
                const auto &deleted = self->model_.snapshot().deletedCaptures;
                const bool still = deleted && std::any_of(deleted->begin(), deleted->end(), [&](const auto &c) {
                                       return c.draft.id == capture.draft.id && c.deletedAt == capture.deletedAt;
                                   });
                if (!still) self->undoCapture_.reset();
                self->feedback_ = self->model_.status;
                self->refreshAll();
            });
        },
        [this] {
            undoCapture_.reset();
            refreshAll();
        },
        this);
    column->addWidget(undoBar_);

    auto *footer = new QWidget(this);
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(18, 9, 18, 9);
    footerRow->setSpacing(8);
    footer_ = makeLabel(QString(), AppFonts::caption(), footer, {.tone = TextTone::placeholder});
    footer_->setObjectName(QStringLiteral("browserFooter"));
    footer_->setWordWrap(true);
    footer_->setMaximumHeight(QFontMetrics(AppFonts::caption()).lineSpacing() * 3 + 2);
    footerRow->addWidget(footer_, 1);
    auto *playbook = new QPushButton(L10n::shell(K::browser_playbook), footer);
    playbook->setFlat(true);
    playbook->setFont(AppFonts::caption());
    followAppearance(playbook, [playbook] {
        playbook->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }")
                                    .arg(WorkspaceTheme::current(ThemeColor::accent).name()));
    });
    connect(playbook, &QPushButton::clicked, this, [this] { (new KnowledgePlaybookView(this))->open(); });
    footerRow->addWidget(playbook);
    column->addWidget(footer);

    searchTimer_ = new QTimer(this);
    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(searchDelayMs);
    // A coarse timer may end the pause up to 5 % early or late.
    searchTimer_->setTimerType(Qt::PreciseTimer);
    connect(searchTimer_, &QTimer::timeout, this, &KnowledgeBrowserView::runSearch);
    connect(&navigation_, &KnowledgeNavigation::queryChanged, this, &KnowledgeBrowserView::scheduleSearch);
    connect(&navigation_, &KnowledgeNavigation::projectChanged, this, &KnowledgeBrowserView::scheduleSearch);
    connect(&navigation_, &KnowledgeNavigation::pageChanged, this, [this] {
        scheduleSearch();
        refreshAll();
    });
    connect(&model_, &KnowledgeWorkspaceModel::snapshotChanged, this, [this] {
        pruneReferences();
        // A refresh that left the notes as they were (activity, an unchanged
        // rescan) keeps the result: searching again dropped the search under
        // way and held the page for another typing pause.
        if (!searchedRevision_ || *searchedRevision_ != model_.noteListRevision()) scheduleSearch();
        refreshAll();
    });
    connect(&model_, &KnowledgeWorkspaceModel::statusChanged, this, [this] {
        feedback_ = model_.status;
        refreshFooter();
    });
    connect(&model_, &KnowledgeWorkspaceModel::busyChanged, this, [this] {
        refreshManagementBar();
        rows_->refreshAll();
    });
    connect(&model_, &KnowledgeWorkspaceModel::libraryStateChanged, this, &KnowledgeBrowserView::refreshFooter);
    refreshAll();
    scheduleSearch();
}

KnowledgeBrowserView::~KnowledgeBrowserView() {
    if (cancel_) cancel_->store(true);
}

WorkspacePage KnowledgeBrowserView::page() const {
    return page_.value_or(navigation_.page());
}

KnowledgeBrowsingSession &KnowledgeBrowserView::session() const {
    return navigation_.browser(page());
}

void KnowledgeBrowserView::buildHeader(QVBoxLayout *column) {
    auto *header = new QWidget(this);
    auto *rows = new QVBoxLayout(header);
    rows->setContentsMargins(18, 10, 18, 10);
    rows->setSpacing(8);
    auto *toolbar = new QHBoxLayout();
    toolbar->setSpacing(12);
    count_ = new QLabel(header);
    count_->setObjectName(QStringLiteral("resultCount"));
    QFont digits = AppFonts::caption();
    digits.setStyleHint(QFont::Monospace);
    count_->setFont(digits);
    toolbar->addWidget(count_);
    progress_ = miniProgress(header);
    toolbar->addWidget(progress_);
    toolbar->addStretch(1);
    const QPalette::ColorRole ink = QPalette::ButtonText;
    auto *refresh = new QToolButton(header);
    refresh->setIcon(symbolIcon(QStringLiteral("arrow.clockwise"), ink));
    refresh->setToolTip(L10n::shell(K::browser_refresh));
    refresh->setAutoRaise(true);
    connect(refresh, &QToolButton::clicked, this, [this] {
        QPointer<KnowledgeBrowserView> self(this);
        const auto done = [self] {
            if (!self) return;
            self->feedback_ = self->model_.libraryNotice();
            self->refreshFooter();
        };
        model_.refresh(false) | core::then(this, done) | core::onFailed(this, done);
    });
    toolbar->addWidget(refresh);
    auto *newNote =
        new QPushButton(symbolIcon(QStringLiteral("square.and.pencil"), ink), L10n::shell(K::browser_new), header);
    connect(newNote, &QPushButton::clicked, this, [this] {
        QPointer<KnowledgeBrowserView> self(this);
        navigation_.prepareToLeave([self](bool mayLeave) {
            if (!self || !mayLeave) return;
            KnowledgeNavigation *navigation = &self->navigation_;
            self->model_.newNote() | core::then(self.data(), [navigation] {
                navigation->navigate(WorkspacePage::archived);
                navigation->setQuery(QString());
                navigation->setProject(QString());
                navigation->knowledge().filter = KnowledgeLibrarySession::Filter::all;
                navigation->knowledge().writing = false;
            }) | core::onFailed(self.data(), [navigation](const std::exception &error) {
                navigation->setMessage(L10n::describe(error));
            });
        });
    });
    toolbar->addWidget(newNote);
    sort_ = new QComboBox(header);
    sort_->setToolTip(L10n::shell(K::browser_sort));
    sort_->setAccessibleName(L10n::shell(K::browser_sort));
    for (auto o : {KnowledgeSearchIndex::Order::relevance, KnowledgeSearchIndex::Order::newest,
                   KnowledgeSearchIndex::Order::oldest})
        sort_->addItem(KnowledgeSearchIndex::title(o), int(o));
    sort_->setFixedWidth(125);
    connect(sort_, &QComboBox::activated, this,
            [this](int i) { setOrder(KnowledgeSearchIndex::Order(sort_->itemData(i).toInt())); });
    toolbar->addWidget(sort_);
    auto *tips = new QToolButton(header);
    tips->setIcon(symbolIcon(QStringLiteral("lightbulb"), ink));
    tips->setToolTip(L10n::shell(K::browser_searchTips));
    tips->setAutoRaise(true);
    connect(tips, &QToolButton::clicked, this, [this] { (new KnowledgePlaybookView(this))->open(); });
    toolbar->addWidget(tips);
    rows->addLayout(toolbar);

    auto *filters = new QHBoxLayout();
    filters->setSpacing(10);
    projects_ = new QComboBox(header);
    projects_->setObjectName(QStringLiteral("projectPicker"));
    projects_->setToolTip(L10n::shell(K::shared_knowledge_shared_shell_page_projects));
    projects_->setMaximumWidth(210);
    connect(projects_, &QComboBox::activated, this,
            [this](int i) { navigation_.setProject(projects_->itemData(i).toString()); });
    filters->addWidget(projects_);
    kinds_ = new QComboBox(header);
    kinds_->setToolTip(L10n::shell(K::browser_type));
    for (auto k :
         {KnowledgeSearchIndex::Kind::all, KnowledgeSearchIndex::Kind::text, KnowledgeSearchIndex::Kind::image})
        kinds_->addItem(KnowledgeSearchIndex::title(k), int(k));
    kinds_->setFixedWidth(145);
    connect(kinds_, &QComboBox::activated, this,
            [this](int i) { setKind(KnowledgeSearchIndex::Kind(kinds_->itemData(i).toInt())); });
    filters->addWidget(kinds_);
    filters->addStretch(1);
    clearFilters_ = new QPushButton(L10n::shell(K::browser_clearFilters), header);
    connect(clearFilters_, &QPushButton::clicked, this, &KnowledgeBrowserView::clearFilters);
    filters->addWidget(clearFilters_);
    rows->addLayout(filters);
    column->addWidget(header);
}

void KnowledgeBrowserView::buildManagementBar(QVBoxLayout *column) {
    managementBar_ = new QWidget(this);
    managementBar_->setObjectName(QStringLiteral("managementBar"));
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    managementBar_->setStyleSheet(QStringLiteral("#managementBar { background: rgba(%1,%2,%3,0.045); }")
                                      .arg(accent.red())
                                      .arg(accent.green())
                                      .arg(accent.blue()));
    managementBar_->setAttribute(Qt::WA_StyledBackground);
    auto *rows = new QVBoxLayout(managementBar_);
    rows->setContentsMargins(18, 10, 18, 10);
    rows->setSpacing(8);
    const QPalette::ColorRole ink = QPalette::ButtonText;
    auto *first = new QHBoxLayout();
    first->setSpacing(10);
    selectButton_ = new QPushButton(symbolIcon(QStringLiteral("checklist"), ink), QString(), managementBar_);
    connect(selectButton_, &QPushButton::clicked, this, &KnowledgeBrowserView::toggleSelecting);
    first->addWidget(selectButton_);
    chooseAll_ = new QPushButton(managementBar_);
    connect(chooseAll_, &QPushButton::clicked, this, [this] {
        if (managementIDs_.size() == hits_.size()) {
            managementIDs_.clear();
        } else {
            managementIDs_.clear();
            for (const Hit &h : hits_) managementIDs_.insert(h.draft.id);
        }
        refreshManagementBar();
        rows_->refreshAll();
    });
    first->addWidget(chooseAll_);
    chosenCount_ = makeLabel(QString(), AppFonts::caption(), managementBar_, {.tone = TextTone::placeholder});
    first->addWidget(chosenCount_);
    first->addStretch(1);
    auto *trash = new QPushButton(symbolIcon(QStringLiteral("trash"), ink), L10n::shell(K::inbox_recentlyDeleted),
                                  managementBar_);
    connect(trash, &QPushButton::clicked, this, [this] { (new InboxTrashView(model_, this))->open(); });
    first->addWidget(trash);
    rows->addLayout(first);
    auto *second = new QHBoxLayout();
    second->setSpacing(10);
    managing_ = miniProgress(managementBar_);
    second->addWidget(managing_);
    skipButton_ = new QPushButton(managementBar_);
    connect(skipButton_, &QPushButton::clicked, this, [this] {
        const auto action = page() == WorkspacePage::skipped ? KnowledgeWorkspaceModel::CaptureManagement::returnToInbox
                                                             : KnowledgeWorkspaceModel::CaptureManagement::skip;
        applyCaptureAction(actionTargets(), int(action));
    });
    second->addWidget(skipButton_);
    deleteButton_ = new QPushButton(symbolIcon(QStringLiteral("trash"), QColor(220, 50, 47)),
                                    L10n::shell(K::inbox_delete), managementBar_);
    deleteButton_->setStyleSheet(QStringLiteral("QPushButton { color: rgb(220,50,47); }"));
    connect(deleteButton_, &QPushButton::clicked, this, [this] { requestDelete(actionTargets()); });
    second->addWidget(deleteButton_);
    second->addStretch(1);
    // Secondary, not placeholder: the hint is read, and the placeholder grey is too faint to.
    manageHint_ =
        makeLabel(L10n::shell(K::inbox_manageHint), AppFonts::caption(), managementBar_, {.tone = TextTone::secondary});
    second->addWidget(manageHint_);
    rows->addLayout(second);
    column->addWidget(managementBar_);
}

void KnowledgeBrowserView::buildReferencesBar(QVBoxLayout *column) {
    referencesBar_ = new QWidget(this);
    auto *v = new QVBoxLayout(referencesBar_);
    v->setContentsMargins(18, 0, 18, 8);
    v->setSpacing(8);
    v->addWidget(knowledgeDivider(referencesBar_));
    auto *line = new QHBoxLayout();
    line->setSpacing(8);
    auto *icon = new QLabel(referencesBar_);
    icon->setPixmap(symbolPixmap(QStringLiteral("tray.full"), 12, palette().text().color(), devicePixelRatioF()));
    line->addWidget(icon);
    referenceCount_ = new QLabel(referencesBar_);
    referenceCount_->setFont(AppFonts::caption());
    line->addWidget(referenceCount_);
    line->addStretch(1);
    auto *clear = new QPushButton(L10n::shell(K::references_clear), referencesBar_);
    clear->setFlat(true);
    connect(clear, &QPushButton::clicked, this, [this] {
        navigation_.setReferenceIDs({});
        refreshReferencesBar();
        rows_->refreshAll();
    });
    line->addWidget(clear);
    writeButton_ = new QPushButton(L10n::shell(K::references_write), referencesBar_);
    connect(writeButton_, &QPushButton::clicked, this, [this] {
        if (pages_.writeFromReferences) pages_.writeFromReferences(referencedDrafts());
    });
    line->addWidget(writeButton_);
    chatButton_ = new QPushButton(L10n::shell(K::references_chat), referencesBar_);
    chatButton_->setAccessibleName(QStringLiteral("knowledge.previewReferences"));
    chatButton_->setObjectName(QStringLiteral("knowledge.previewReferences"));
    connect(chatButton_, &QPushButton::clicked, this, [this] {
        QPointer<KnowledgeBrowserView> self(this);
        const auto failed = [self](const QString &text) {
            if (!self) return;
            self->feedback_ = text;
            self->refreshFooter();
        };
        model_.refresh(false) | core::then(this, [self, failed] {
            if (!self) return;
            const QList<KnowledgeDraft> drafts = self->referencedDrafts();
            // The plan takes one to three items.
            if (drafts.isEmpty() || drafts.size() > 3) {
                failed(L10n::count(K::references_count, drafts.size()));
                return;
            }
            if (self->pages_.discussReferences)
                self->pages_.discussReferences(drafts, L10n::shell(K::reading_defaultQuestion));
        }) | core::onFailed(this, [failed](const std::exception &error) { failed(L10n::describe(error)); });
    });
    line->addWidget(chatButton_);
    v->addLayout(line);
    auto *strip = new QScrollArea(referencesBar_);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setWidgetResizable(true);
    strip->setFixedHeight(30);
    chips_ = new QWidget(strip);
    auto *chipRow = new QHBoxLayout(chips_);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(6);
    chipRow->addStretch(1);
    strip->setWidget(chips_);
    v->addWidget(strip);
    column->addWidget(referencesBar_);
}

bool KnowledgeBrowserView::isCapturePage() const {
    return page() == WorkspacePage::inbox || page() == WorkspacePage::skipped;
}

bool KnowledgeBrowserView::hasActiveFilters() const {
    return !navigation_.query().isEmpty() || !navigation_.project().isEmpty() ||
           session().kind != KnowledgeBrowsingSession::Kind::all;
}

QStringList KnowledgeBrowserView::projectNames() const {
    QSet<QString> seen;
    for (const KnowledgeDraft &d : model_.snapshot().drafts)
        if (!d.project.isEmpty()) seen.insert(d.project);
    QStringList names(seen.begin(), seen.end());
    std::sort(names.begin(), names.end());
    return names;
}

bool KnowledgeBrowserView::canReference(const KnowledgeDraft &d) const {
    if (d.state == KnowledgeDraft::State::skipped || d.noteReadError) return false;
    if (d.isTextOnly() && d.text.trimmed().isEmpty()) return false;
    return true;
}

QList<KnowledgeDraft> KnowledgeBrowserView::referencedDrafts() const {
    QHash<QUuid, const KnowledgeDraft *> byID;
    for (const KnowledgeDraft &d : model_.snapshot().drafts) byID.insert(d.id, &d);
    QList<KnowledgeDraft> out;
    for (const QUuid &id : navigation_.referenceIDs())
        if (const KnowledgeDraft *d = byID.value(id)) out << *d;
    return out;
}

std::optional<KnowledgeDraft> KnowledgeBrowserView::selectedDraft() const {
    const auto &selected = session().selectedID;
    if (!selected) return std::nullopt;
    for (const KnowledgeDraft &d : model_.snapshot().drafts)
        if (d.id == *selected) return d;
    return std::nullopt;
}

QList<KnowledgeDraft> KnowledgeBrowserView::actionTargets() const {
    QList<KnowledgeDraft> out;
    if (selecting_) {
        for (const Hit &h : hits_)
            if (managementIDs_.contains(h.draft.id)) out << h.draft;
        return out;
    }
    const auto open = selectedDraft();
    if (!open) return out;
    if (isCapturePage()) {
        const auto wanted = stateFilter(page());
        const bool listed =
            std::any_of(hits_.begin(), hits_.end(), [&](const Hit &h) { return h.draft.id == open->id; });
        if (!listed || open->state != *wanted) return out;
    }
    out << *open;
    return out;
}

KnowledgeRowSpec KnowledgeBrowserView::rowSpec(int row) const {
    KnowledgeRowSpec spec;
    if (row < 0 || row >= hits_.size()) return spec;
    const Hit &hit = hits_[row];
    const KnowledgeDraft &d = hit.draft;
    spec.id = d.id.toString();
    spec.title = d.title;
    spec.tooltip = d.title;
    spec.symbol = hasPictures(d) ? QStringLiteral("photo") : QStringLiteral("doc.text");
    spec.query = navigation_.query();
    if (!navigation_.query().isEmpty()) {
        auto cached = excerpts_.constFind(d.id);
        if (cached == excerpts_.constEnd())
            cached = excerpts_.insert(
                d.id, hit.excerpt.isNull() ? knowledgeExcerpt(d, KnowledgeSearchIndex::highlightedTerms(hitsQuery_))
                                           : hit.excerpt);
        spec.subtitle = *cached;
    } else {
        QStringList parts;
        if (d.recognition == KnowledgeDraft::Recognition::failed) parts << L10n::shell(K::recognition_partial);
        if (d.recognition == KnowledgeDraft::Recognition::pending) parts << L10n::shell(K::reading_recognizing);
        if (page() == WorkspacePage::search)
            parts << L10n::shell(d.state == KnowledgeDraft::State::archived ? K::shared_ai_attachment_archived
                                 : d.state == KnowledgeDraft::State::skipped
                                     ? K::shared_knowledge_shared_shell_page_skipped
                                     : K::browser_inbox);
        parts << (!d.project.isEmpty() ? d.project
                                       : L10n::shell(hasPictures(d) ? K::browser_imageNote : K::browser_textNote));
        spec.subtitle = parts.join(separator);
    }
    spec.detail = knowledgeShortDate(d.capturedAt);
    if (selecting_ && isCapturePage()) {
        spec.selected = managementIDs_.contains(d.id);
        spec.accessory = KnowledgeRowSpec::Accessory::check;
        spec.accessoryOn = spec.selected;
        spec.accessoryEnabled = !model_.managingCaptures;
    } else {
        spec.selected = session().selectedID == d.id;
    }
    if (!selecting_) {
        const QList<QUuid> &refs = navigation_.referenceIDs();
        spec.accessory = KnowledgeRowSpec::Accessory::reference;
        spec.accessoryOn = refs.contains(d.id);
        spec.accessoryEnabled = canReference(d) && (spec.accessoryOn || refs.size() < referenceLimit);
        spec.accessoryHelp = L10n::shell(spec.accessoryOn ? K::references_remove : K::references_addHint);
    }
    return spec;
}

void KnowledgeBrowserView::select(const std::optional<QUuid> &id) {
    KnowledgeBrowsingSession &s = session();
    s.selectedID = id;
    s.readingTrail.clear();
    rows_->refreshAll();
    showReader();
}

void KnowledgeBrowserView::toggleReference(const KnowledgeDraft &draft) {
    QList<QUuid> refs = navigation_.referenceIDs();
    if (refs.contains(draft.id))
        refs.removeAll(draft.id);
    else if (refs.size() <= referenceLimit - 1 && canReference(draft))
        refs.append(draft.id);
    else
        return;
    navigation_.setReferenceIDs(refs);
    refreshReferencesBar();
    rows_->refreshAll();
    showReader();
}

void KnowledgeBrowserView::pruneReferences() {
    QHash<QUuid, const KnowledgeDraft *> byID;
    for (const KnowledgeDraft &d : model_.snapshot().drafts) byID.insert(d.id, &d);
    QList<QUuid> kept;
    for (const QUuid &id : navigation_.referenceIDs())
        if (const KnowledgeDraft *d = byID.value(id); d && canReference(*d)) kept << id;
    if (kept != navigation_.referenceIDs()) navigation_.setReferenceIDs(kept);
}

void KnowledgeBrowserView::requestDelete(const QList<KnowledgeDraft> &drafts) {
    if (drafts.isEmpty() || model_.managingCaptures) return;
    if (drafts.size() == 1 && drafts.first().state != KnowledgeDraft::State::archived) {
        applyCaptureAction(drafts, int(KnowledgeWorkspaceModel::CaptureManagement::trash));
        return;
    }
    const bool archived = drafts.first().state == KnowledgeDraft::State::archived;
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setText(archived ? L10n::shell(K::browser_hideTitle) : L10n::count(K::inbox_deleteCount, drafts.size()));
    box.setInformativeText(L10n::shell(archived ? K::browser_hideHint : K::browser_deleteHint));
    QPushButton *destroy =
        box.addButton(L10n::shell(archived ? K::browser_hide : K::browser_delete), QMessageBox::DestructiveRole);
    box.addButton(L10n::shell(K::shared_ai_action_cancel), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() != destroy) return;
    if (archived) {
        model_.remove(drafts.first());
        return;
    }
    applyCaptureAction(drafts, int(KnowledgeWorkspaceModel::CaptureManagement::trash));
}

void KnowledgeBrowserView::applyCaptureAction(const QList<KnowledgeDraft> &drafts, int action) {
    QSet<QUuid> ids;
    for (const KnowledgeDraft &d : drafts) ids.insert(d.id);
    if (ids.isEmpty()) return;
    const auto kind = KnowledgeWorkspaceModel::CaptureManagement(action);
    QPointer<KnowledgeBrowserView> self(this);
    model_.updateCaptures(ids, kind) | core::then(this, [self, ids, kind](bool ok) {
        if (!self) return;
        if (ok) {
            if (kind == KnowledgeWorkspaceModel::CaptureManagement::trash && ids.size() == 1) {
                self->undoCapture_.reset();
                if (const auto &deleted = self->model_.snapshot().deletedCaptures)
                    for (const DeletedCapture &c : *deleted)
                        if (ids.contains(c.draft.id)) {
                            self->undoCapture_ = c;
                            break;
                        }
            }
            self->managementIDs_ -= ids;
            KnowledgeBrowsingSession &s = self->session();
            if (s.selectedID && ids.contains(*s.selectedID)) {
                s.selectedID.reset();
                s.readingTrail.clear();
            }
        }
        self->feedback_ = self->model_.status;
        self->refreshAll();
        self->showReader();
    });
}

void KnowledgeBrowserView::setOrder(KnowledgeSearchIndex::Order order) {
    if (order_ == order) return;
    order_ = order;
    scheduleSearch();
}

void KnowledgeBrowserView::setKind(KnowledgeSearchIndex::Kind kind) {
    const auto k = KnowledgeBrowsingSession::Kind(int(kind));
    if (session().kind == k) return;
    session().kind = k;
    refreshHeader();
    scheduleSearch();
}

void KnowledgeBrowserView::clearFilters() {
    navigation_.setQuery(QString());
    navigation_.setProject(QString());
    session().kind = KnowledgeBrowsingSession::Kind::all;
    refreshHeader();
    scheduleSearch();
}

void KnowledgeBrowserView::toggleSelecting() {
    selecting_ = !selecting_;
    managementIDs_.clear();
    refreshManagementBar();
    rows_->refreshAll();
}

KnowledgeBrowserView::SearchKey KnowledgeBrowserView::currentKey() const {
    return SearchKey{navigation_.query(),
                     navigation_.project(),
                     KnowledgeSearchIndex::Kind(int(session().kind)),
                     order_,
                     page(),
                     model_.snapshot().revision};
}

void KnowledgeBrowserView::scheduleSearch() {
    // A page out of sight searches when it comes back.
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    // Every change of the inputs cancels the running search; only the last of a burst reaches the index.
    if (cancel_) cancel_->store(true);
    ++generation_;
    searching_ = true;
    refreshHeader();
    refreshEmptyState();
    searchTimer_->start();
}

void KnowledgeBrowserView::runSearch() {
    searchTimer_->stop();
    if (cancel_) cancel_->store(true);
    const SearchKey key = currentKey();
    const qint64 generation = ++generation_;
    auto cancel = std::make_shared<std::atomic_bool>(false);
    cancel_ = cancel;
    const KnowledgeSearchIndex index = model_.searchIndex();
    searchedRevision_ = model_.noteListRevision();
    const auto state = stateFilter(key.page);
    QPointer<KnowledgeBrowserView> self(this);
    // Excerpts are made only for the rows shown (rowSpec), not for every hit.
    QtConcurrent::run([index, key, state, cancel] {
        return index.search(
            key.query, state, key.project, key.kind, key.order, [cancel] { return cancel->load(); }, false);
    }) | core::then(this, [self, generation, cancel, query = key.query](QList<Hit> hits) {
        if (!self || cancel->load() || generation != self->generation_) return;
        self->applyHits(std::move(hits), query);
    });
}

void KnowledgeBrowserView::applyHits(QList<Hit> hits, const QString &query) {
    hits_ = std::move(hits);
    hitsQuery_ = query;
    excerpts_.clear();
    searching_ = false;
    reconcile();
    rows_->reset(int(hits_.size()));
    refreshAll();
    showReader();
    emit searchApplied();
}

void KnowledgeBrowserView::reconcile() {
    QSet<QUuid> listed;
    for (const Hit &h : hits_) listed.insert(h.draft.id);
    managementIDs_ &= listed;
    KnowledgeBrowsingSession &s = session();
    if (hits_.isEmpty()) {
        s.selectedID.reset();
        s.readingTrail.clear();
        return;
    }
    if (s.selectedID && listed.contains(*s.selectedID)) return;
    s.selectedID = hits_.first().draft.id;
    s.readingTrail.clear();
}

void KnowledgeBrowserView::showReader() {
    const auto open = selectedDraft();
    if (!open) {
        if (reader_) {
            readingColumn_->removeWidget(reader_);
            reader_->deleteLater();
            reader_ = nullptr;
        }
        readingColumn_->setCurrentWidget(readingPlaceholder_);
        return;
    }
    const KnowledgeDraft d = *open;
    const QList<QUuid> &refs = navigation_.referenceIDs();
    // The same item in the same state keeps its reader (and what the user opened in it).
    if (reader_ && reader_->draft().identical(d) && reader_->input().isIncluded == refs.contains(d.id) &&
        bool(reader_->input().back) == !session().readingTrail.isEmpty() &&
        reader_->input().canInclude == (canReference(d) && (refs.contains(d.id) || refs.size() < referenceLimit))) {
        reader_->setQuery(navigation_.query());
        readingColumn_->setCurrentWidget(reader_);
        return;
    }
    KnowledgeReadingInput input;
    input.draft = d;
    KnowledgeWorkspaceModel *model = &model_;
    input.pictures = [model](const QUuid &id, int index) {
        return model->withStore([id, index](KnowledgeWorkspaceStore &store) { return store.image(id, index); });
    };
    if (model_.connection()) input.libraryRoot = model_.connection()->location();
    input.recoveryFolder = model_.noteEditsDirectory();
    input.query = navigation_.query();
    input.isIncluded = refs.contains(d.id);
    input.canInclude = canReference(d) && (input.isIncluded || refs.size() < referenceLimit);
    input.include = [this, d] { toggleReference(d); };
    input.edit = [this, d] { model_.openCapture(d); };
    if (pages_.composeFromKnowledge) input.create = [this, d] { pages_.composeFromKnowledge(d); };
    input.readRelated = [this, d](const KnowledgeDraft &related) {
        KnowledgeBrowsingSession &s = session();
        s.readingTrail.append(d.id);
        s.selectedID = related.id;
        rows_->refreshAll();
        QTimer::singleShot(0, this, &KnowledgeBrowserView::showReader);
    };
    input.remove = [this, d] { requestDelete({d}); };
    input.changeState = [this, d] {
        model_.setCaptureState(d, d.state == KnowledgeDraft::State::skipped ? KnowledgeDraft::State::inbox
                                                                            : KnowledgeDraft::State::skipped);
    };
    input.deletionMovesFile = false;
    if (!session().readingTrail.isEmpty())
        input.back = [this] {
            KnowledgeBrowsingSession &s = session();
            if (s.readingTrail.isEmpty()) return;
            s.selectedID = s.readingTrail.takeLast();
            rows_->refreshAll();
            QTimer::singleShot(0, this, &KnowledgeBrowserView::showReader);
        };
    input.retryImage = [this, d](int index) { model_.recognize(d.id, index, false); };
    if (d.state == KnowledgeDraft::State::archived && d.notePath)
        input.formatMarkdown = [this, path = *d.notePath] { model_.openNote(path, true); };
    const bool processable = (!d.notePath && d.state != KnowledgeDraft::State::archived) ||
                             (d.notePath && d.noteFingerprint && !d.noteReadError);
    if (processable && pages_.textReview)
        input.processText = [this, d](KnowledgeTextAction action) { pages_.textReview(d, action, this); };
    input.makeCard = pages_.makeCard;
    input.sharePreview = pages_.sharePreview;
    input.reuse = [id = d.id, references = references_](QWidget *parent) -> QWidget * {
        return new KnowledgeReuseView(id, references, parent);
    };
    if (d.notePath && pages_.openInObsidian)
        input.openInObsidian = [this, path = *d.notePath] { pages_.openInObsidian(path, this); };
    auto *reader = new KnowledgeReadingView(std::move(input), assets_, renderers_, preview_, readingColumn_);
    if (reader_) {
        readingColumn_->removeWidget(reader_);
        reader_->deleteLater();
    }
    reader_ = reader;
    readingColumn_->addWidget(reader_);
    readingColumn_->setCurrentWidget(reader_);
    // Related items are worked out off the main thread and shown when they arrive.
    const KnowledgeSearchIndex index = model_.searchIndex();
    QPointer<KnowledgeReadingView> target(reader);
    QtConcurrent::run([index, id = d.id] { return index.related(id, 4); }) |
        core::then(this, [target](const QList<KnowledgeSearchIndex::Related> &related) {
            if (target) target->setRelated(related);
        });
}

void KnowledgeBrowserView::refreshAll() {
    refreshHeader();
    refreshManagementBar();
    refreshReferencesBar();
    refreshEmptyState();
    refreshFooter();
    undoBar_->setVisible(undoCapture_.has_value());
    undoBar_->setBusy(model_.managingCaptures);
}

void KnowledgeBrowserView::refreshHeader() {
    count_->setText(L10n::count(K::browser_count, hits_.size()));
    progress_->setVisible(searching_);
    sort_->setCurrentIndex(sort_->findData(int(order_)));
    kinds_->setCurrentIndex(kinds_->findData(int(session().kind)));
    const QStringList names = projectNames();
    projects_->blockSignals(true);
    projects_->clear();
    projects_->addItem(L10n::shell(K::browser_allProjects), QString());
    for (const QString &name : names) projects_->addItem(name, name);
    projects_->setCurrentIndex(projects_->findData(navigation_.project()));
    projects_->blockSignals(false);
    clearFilters_->setVisible(hasActiveFilters());
}

void KnowledgeBrowserView::refreshManagementBar() {
    managementBar_->setVisible(isCapturePage());
    if (!isCapturePage()) return;
    const bool busy = model_.managingCaptures;
    selectButton_->setText(L10n::shell(selecting_ ? K::library_endSelection : K::inbox_selectMultiple));
    selectButton_->setEnabled(!hits_.isEmpty() && !busy);
    chooseAll_->setVisible(selecting_);
    chooseAll_->setText(
        L10n::shell(managementIDs_.size() == hits_.size() ? K::inbox_clearSelection : K::inbox_selectAll));
    chooseAll_->setEnabled(!busy);
    chosenCount_->setVisible(selecting_);
    chosenCount_->setText(L10n::shell(K::inbox_selectedCount, {QString::number(managementIDs_.size())}));
    managing_->setVisible(busy);
    const bool skipped = page() == WorkspacePage::skipped;
    const QPalette::ColorRole ink = QPalette::ButtonText;
    skipButton_->setText(L10n::shell(skipped ? K::browser_returnInbox : K::shared_knowledge_shared_shell_page_skipped));
    skipButton_->setIcon(
        symbolIcon(skipped ? QStringLiteral("tray.and.arrow.down") : QStringLiteral("archivebox"), ink));
    const QList<KnowledgeDraft> targets = actionTargets();
    const bool anyPending = std::any_of(targets.begin(), targets.end(), [](const KnowledgeDraft &d) {
        return d.recognition == KnowledgeDraft::Recognition::pending;
    });
    skipButton_->setEnabled(!targets.isEmpty() && !anyPending && !busy);
    deleteButton_->setEnabled(!targets.isEmpty() && !busy);
    manageHint_->setVisible(!selecting_);
}

void KnowledgeBrowserView::refreshReferencesBar() {
    const QList<QUuid> &refs = navigation_.referenceIDs();
    referencesBar_->setVisible(!refs.isEmpty());
    if (refs.isEmpty()) return;
    referenceCount_->setText(L10n::count(K::references_count, refs.size()));
    const QList<KnowledgeDraft> drafts = referencedDrafts();
    const bool chatReady =
        refs.size() <= 3 && std::all_of(drafts.begin(), drafts.end(), [](const KnowledgeDraft &d) {
            return !d.text.trimmed().isEmpty() && d.recognition != KnowledgeDraft::Recognition::pending;
        });
    chatButton_->setEnabled(chatReady && pages_.discussReferences);
    writeButton_->setEnabled(bool(pages_.writeFromReferences));
    auto *row = static_cast<QHBoxLayout *>(chips_->layout());
    while (row->count() > 1) {
        QLayoutItem *item = row->takeAt(0);
        delete item->widget();
        delete item;
    }
    int at = 0;
    for (const KnowledgeDraft &d : drafts) {
        auto *chip = new QPushButton(chips_);
        chip->setFont(AppFonts::caption());
        chip->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), QPalette::Text));
        chip->setLayoutDirection(Qt::RightToLeft);
        chip->setMaximumWidth(180);
        chip->setText(QFontMetrics(AppFonts::caption()).elidedText(d.title, Qt::ElideRight, 150));
        chip->setToolTip(d.title);
        const QUuid id = d.id;
        connect(chip, &QPushButton::clicked, this, [this, id] {
            QList<QUuid> refs = navigation_.referenceIDs();
            refs.removeAll(id);
            navigation_.setReferenceIDs(refs);
            refreshReferencesBar();
            rows_->refreshAll();
        });
        row->insertWidget(at++, chip);
    }
}

void KnowledgeBrowserView::refreshEmptyState() {
    main_->setCurrentWidget(hits_.isEmpty() ? empty_ : static_cast<QWidget *>(split_));
    if (!hits_.isEmpty()) return;
    const QString symbol = searching_ ? QStringLiteral("magnifyingglass") : QStringLiteral("tray");
    emptyIcon_->setPixmap(
        symbolPixmap(symbol, 36, WorkspaceTheme::current(ThemeColor::secondaryText), devicePixelRatioF()));
    // Set Aside is a capture page but no inbox: it says what it holds.
    const bool inbox = isCapturePage() && page() == WorkspacePage::inbox;
    const bool setAside = isCapturePage() && !inbox;
    emptyTitle_->setText(L10n::shell(searching_           ? K::browser_searching
                                     : hasActiveFilters() ? K::browser_noResults
                                     : inbox              ? K::inbox_emptyTitle
                                                          : K::browser_emptyTitle));
    emptyHint_->setText(L10n::shell(hasActiveFilters() ? K::browser_searchHint
                                    : inbox            ? K::inbox_emptyHint
                                    : setAside         ? K::page_skippedDetail
                                                       : K::browser_emptyHint));
}

void KnowledgeBrowserView::refreshFooter() {
    QString text = !feedback_.isEmpty()                ? feedback_
                   : !model_.libraryNotice().isEmpty() ? model_.libraryNotice()
                                                       : L10n::shell(K::browser_localScope);
    // Search results of a folder beyond the scan's bound come from part of it only.
    const QString bound = L10n::shell(K::library_limitNotice);
    if (model_.isLibraryLimited() && !text.contains(bound) && text != model_.libraryNotice())
        text += QLatin1Char(' ') + bound;
    footer_->setText(text);
}

void KnowledgeBrowserView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (stale_ || hits_.isEmpty()) scheduleSearch();
    QPointer<KnowledgeBrowserView> self(this);
    model_.refreshUnlessUnderway() | core::then(this, [self] {
        if (self) self->pruneReferences();
    }) | core::onFailed(this, [self](const std::exception &error) {
        if (!self) return;
        self->feedback_ = L10n::describe(error);
        self->refreshFooter();
    });
}

} // namespace tessaron
