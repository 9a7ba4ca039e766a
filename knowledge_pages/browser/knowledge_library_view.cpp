#include "knowledge_pages/browser/knowledge_library_view.h"

#include "core/continuation.h"
#include "knowledge_pages/browser/knowledge_page_widgets.h"

#include "core/json_coding.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "localization/count_text.h"
#include "localization/failure_sentence.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "appearance/shared_view_styles.h"
#include "knowledge_pages/browser/knowledge_browser_view.h"
#include "knowledge_pages/browser/knowledge_playbook_view.h"
#include "knowledge_pages/browser/knowledge_reading_view.h"
#include "knowledge_pages/review/knowledge_reuse_view.h"
#include "knowledge_pages/browser/knowledge_row_delegate.h"
#include "knowledge_pages/vault_connection.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/note_folder_search.h"
#include "appearance/symbol_icon.h"
#include "knowledge_pages/knowledge_navigation.h"
#include "appearance/theme.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

namespace tessaron {

using K = ShellUIKey;
using Filter = KnowledgeLibrarySession::Filter;

namespace {
KnowledgeLibraryFilter toFilter(Filter f) {
    return KnowledgeLibraryFilter(int(f));
}

QWidget *emptyState(const QString &title, const QString &symbol, const QString &description, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *v = new QVBoxLayout(box);
    v->addStretch();
    auto *icon = new QLabel(box);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(symbolPixmap(symbol, 34, WorkspaceTheme::current(ThemeColor::secondaryText), 2.0));
    v->addWidget(icon);
    auto *t = new QLabel(title, box);
    t->setObjectName(QStringLiteral("emptyTitle"));
    t->setAlignment(Qt::AlignCenter);
    t->setFont(AppFonts::sectionTitle());
    v->addWidget(t);
    if (!description.isEmpty()) {
        auto *d = makeLabel(description, AppFonts::caption(), box, {.tone = TextTone::placeholder});
        d->setAlignment(Qt::AlignCenter);
        d->setWordWrap(true);
        v->addWidget(d);
    }
    v->addStretch();
    return box;
}
} // namespace

KnowledgeLibraryView::KnowledgeLibraryView(KnowledgeWorkspaceModel &workspace, KnowledgeNavigation &navigation,
                                           NoteAssetLoader assets, const RichRenderers &renderers,
                                           MaterialImagePreviewOpener preview, KnowledgeLibraryServices library,
                                           KnowledgePageServices pages, KnowledgeReferenceHooks references,
                                           QWidget *parent)
    : QWidget(parent), workspace_(workspace), navigation_(navigation), assets_(std::move(assets)),
      renderers_(renderers), preview_(std::move(preview)), library_(std::move(library)), pages_(std::move(pages)),
      references_(std::move(references)) {
    setObjectName(QStringLiteral("knowledgeLibrary"));
    setAcceptDrops(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(knowledgeDivider(this));
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setChildrenCollapsible(false);
    listColumn_ = buildListColumn(split_);
    split_->addWidget(listColumn_);
    reading_ = new QStackedWidget(split_);
    reading_->setMinimumWidth(320);
    split_->addWidget(reading_);
    split_->setStretchFactor(1, 1);
    split_->setSizes({210, 800});
    column->addWidget(split_, 1);
    referencesPanel_ = buildReferencesPanel();
    column->addWidget(referencesPanel_);
    undoBar_ = new InlineUndoBar(
        L10n::shell(K::interaction_trashed),
        [this] {
            auto &services = library_;
            if (!services.undoDeletion) return;
            QPointer<KnowledgeLibraryView> self(this);
            navigation_.closeNoteEditor([self](bool closed) {
                if (!self || !closed) return;
                self->library_.undoDeletion([self](const QString &status) {
                    if (!self) return;
                    self->navigation_.setMessage(status);
                    self->refresh();
                });
            });
        },
        [this] {
            if (library_.dismissUndo) library_.dismissUndo();
            refresh();
        },
        this);
    column->addWidget(undoBar_);

    searchTimer_ = new QTimer(this);
    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(searchDelayMs);
    // A coarse timer may end the pause up to 5 % early or late.
    searchTimer_->setTimerType(Qt::PreciseTimer);
    connect(searchTimer_, &QTimer::timeout, this, &KnowledgeLibraryView::runSearch);
    connect(&navigation_, &KnowledgeNavigation::queryChanged, this, &KnowledgeLibraryView::scheduleSearch);
    connect(&navigation_, &KnowledgeNavigation::projectChanged, this, &KnowledgeLibraryView::scheduleSearch);
    connect(&navigation_, &KnowledgeNavigation::pageChanged, this, &KnowledgeLibraryView::scheduleSearch);
    connect(&navigation_, &KnowledgeNavigation::referenceIDsChanged, this, &KnowledgeLibraryView::refresh);
    connect(&workspace_, &KnowledgeWorkspaceModel::snapshotChanged, this, &KnowledgeLibraryView::scheduleSearch);
    connect(&workspace_, &KnowledgeWorkspaceModel::noteEditorChanged, this, &KnowledgeLibraryView::refreshReading);
    connect(&workspace_, &KnowledgeWorkspaceModel::libraryStateChanged, this, [this] {
        refreshList();
        refreshReading();
    });
    refresh();
    scheduleSearch();
}

QList<LibraryWork> KnowledgeLibraryView::studioWorks() const {
    return library_.drafts ? groupedWorks(library_.drafts()) : QList<LibraryWork>();
}

bool KnowledgeLibraryView::studioBusy() const {
    return library_.busy && library_.busy();
}

bool KnowledgeLibraryView::deletionBusy() const {
    return library_.deletionBusy && library_.deletionBusy();
}

KnowledgeLibraryView::~KnowledgeLibraryView() {
    if (cancel_) cancel_->store(true);
}

QWidget *KnowledgeLibraryView::buildHeader() {
    auto *header = new QWidget(this);
    header_ = header;
    auto *lines = new QVBoxLayout(header);
    lines->setContentsMargins(18, 10, 18, 10);
    lines->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    lines->addLayout(row);
    headerTop_ = row;
    const QPalette::ColorRole ink = QPalette::ButtonText;
    listToggle_ = new QToolButton(header);
    listToggle_->setIcon(symbolIcon(QStringLiteral("sidebar.left"), ink));
    listToggle_->setAutoRaise(true);
    connect(listToggle_, &QToolButton::clicked, this, [this] {
        navigation_.knowledge().showsList = !navigation_.knowledge().showsList;
        refresh();
    });
    row->addWidget(listToggle_);
    auto *title = new QLabel(L10n::shell(K::shared_knowledge_shared_shell_page_archived), header);
    title->setFont(AppFonts::pageTitle());
    row->addWidget(title);
    auto *segments = new QWidget(header);
    segments->setObjectName(QStringLiteral("knowledge.articleFilter"));
    segments->setAccessibleName(L10n::shell(K::library_state));
    // As wide as its labels need: a fixed width let the buttons after it cover the last one.
    segments->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    filters_ = new QButtonGroup(segments);
    const std::pair<KnowledgeLibraryFilter, K> choices[] = {
        {KnowledgeLibraryFilter::all, K::library_all},
        {KnowledgeLibraryFilter::drafts, K::shared_image_watermark_draftText},
        {KnowledgeLibraryFilter::archived, K::shared_ai_attachment_archived}};
    for (const auto &[filter, key] : choices) {
        auto *button = new QPushButton(L10n::shell(key), segments);
        button->setCheckable(true);
        // The chosen filter in the palette's highlight: a pressed button alone barely shows in the dark.
        button->setStyleSheet(QStringLiteral("QPushButton:checked { background-color: palette(highlight); "
                                             "color: palette(highlighted-text); border: none; "
                                             "border-radius: 5px; padding: 3px 10px; }"));
        filters_->addButton(button, int(filter));
        segmentRow->addWidget(button);
    }
    connect(filters_, &QButtonGroup::idClicked, this, [this](int id) { setFilter(KnowledgeLibraryFilter(id)); });
    row->addWidget(segments);
    row->addStretch(1);
    // The actions go under the title and filters where one line cannot hold them all.
    headerActions_ = new QWidget(header);
    auto *actions = new QHBoxLayout(headerActions_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    row->addWidget(headerActions_);
    // What follows is built into that group.
    header = headerActions_;
    row = actions;
    auto *refreshButton = new QToolButton(header);
    refreshButton->setObjectName(QStringLiteral("libraryRefresh"));
    refreshButton->setIcon(symbolIcon(QStringLiteral("arrow.clockwise"), ink));
    refreshButton->setToolTip(L10n::shell(K::library_refresh));
    refreshButton->setAutoRaise(true);
    connect(refreshButton, &QToolButton::clicked, this, &KnowledgeLibraryView::reload);
    row->addWidget(refreshButton);
    // Web cards and note import belong to later areas; they stay disabled until installed.
    auto *webCard =
        new QPushButton(symbolIcon(QStringLiteral("link"), ink), L10n::capture(CaptureUIKey::card_webTitle), header);
    webCard->setObjectName(QStringLiteral("knowledge.fromURL"));
    webCard->setEnabled(bool(library_.webCard));
    connect(webCard, &QPushButton::clicked, this, [this] {
        if (library_.webCard) library_.webCard(this);
    });
    row->addWidget(webCard);
    auto *import = new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.down"), ink),
                                   L10n::knowledge(KnowledgeUIKey::import_title), header);
    import->setObjectName(QStringLiteral("knowledge.importNotes"));
    import->setEnabled(bool(library_.importNotes) && !studioBusy());
    connect(import, &QPushButton::clicked, this, [this] {
        if (library_.importNotes) library_.importNotes(this);
    });
    row->addWidget(import);
    auto *newNote = new QToolButton(header);
    newNote->setObjectName(QStringLiteral("libraryNew"));
    newNote->setText(L10n::shell(K::recent_newNote));
    newNote->setIcon(symbolIcon(QStringLiteral("square.and.pencil"), ink));
    newNote->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    newNote->setPopupMode(QToolButton::MenuButtonPopup);
    auto *newMenu = new QMenu(newNote);
    QAction *blank =
        newMenu->addAction(symbolIcon(QStringLiteral("doc.badge.plus"), ink), L10n::shell(K::library_blank));
    QAction *material =
        newMenu->addAction(symbolIcon(QStringLiteral("square.and.pencil"), ink), L10n::shell(K::library_fromMaterial));
    material->setObjectName(QStringLiteral("knowledge.fromMaterial"));
    blank->setEnabled(bool(library_.createBlankArticle) && !studioBusy());
    material->setEnabled(bool(library_.createFromMaterial) && !studioBusy());
    connect(blank, &QAction::triggered, this, [this] {
        if (library_.createBlankArticle) library_.createBlankArticle();
    });
    connect(material, &QAction::triggered, this, [this] {
        if (library_.createFromMaterial) library_.createFromMaterial(this);
    });
    newNote->setMenu(newMenu);
    connect(newNote, &QToolButton::clicked, this, [this] {
        QPointer<KnowledgeLibraryView> self(this);
        navigation_.prepareToLeave([self](bool mayLeave) {
            if (!self || !mayLeave) return;
            KnowledgeNavigation *navigation = &self->navigation_;
            self->workspace_.newNote() | core::then(self.data(), [self, navigation] {
                navigation->navigate(WorkspacePage::archived);
                navigation->setQuery(QString());
                navigation->setProject(QString());
                navigation->knowledge().filter = Filter::all;
                navigation->knowledge().writing = false;
                if (self) self->refresh();
            }) | core::onFailed(self.data(), [navigation](const std::exception &error) {
                navigation->setMessage(L10n::describe(error));
            });
        });
    });
    row->addWidget(newNote);
    auto *options = new QToolButton(header);
    options->setObjectName(QStringLiteral("libraryOptions"));
    options->setIcon(symbolIcon(QStringLiteral("ellipsis"), ink));
    options->setToolTip(L10n::shell(K::library_options));
    options->setPopupMode(QToolButton::InstantPopup);
    options->setAutoRaise(true);
    options->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    options_ = new QMenu(options);
    connect(options_, &QMenu::aboutToShow, this, &KnowledgeLibraryView::fillOptionsMenu);
    options->setMenu(options_);
    row->addWidget(options);
    return header_;
}

void KnowledgeLibraryView::arrangeHeader() {
    if (!header_ || !headerActions_) return;
    const QMargins margins = header_->layout()->contentsMargins();
    // Measured with their names, as they stand on the first line.
    if (!headerTwoLines_) actionsWidth_ = headerActions_->sizeHint().width();
    int needed = margins.left() + margins.right() + actionsWidth_;
    for (int i = 0; i < headerTop_->count(); ++i)
        if (QWidget *w = headerTop_->itemAt(i)->widget(); w && w != headerActions_)
            needed += w->sizeHint().width() + headerTop_->spacing();
    const bool twoLines = needed > header_->width();
    if (twoLines == headerTwoLines_) return;
    headerTwoLines_ = twoLines;
    // On their own line the actions show their symbols only, named by their tips.
    for (QPushButton *button : headerActions_->findChildren<QPushButton *>()) {
        if (button->accessibleName().isEmpty()) button->setAccessibleName(button->text());
        if (button->toolTip().isEmpty()) button->setToolTip(button->accessibleName());
        button->setText(twoLines ? QString() : button->accessibleName());
    }
    if (QToolButton *newNote = headerActions_->findChild<QToolButton *>(QStringLiteral("libraryNew"))) {
        if (newNote->toolTip().isEmpty()) newNote->setToolTip(newNote->text());
        newNote->setToolButtonStyle(twoLines ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    }
    auto *lines = static_cast<QVBoxLayout *>(header_->layout());
    if (twoLines) {
        headerTop_->removeWidget(headerActions_);
        lines->addWidget(headerActions_, 0, Qt::AlignRight);
    } else {
        lines->removeWidget(headerActions_);
        headerTop_->addWidget(headerActions_);
    }
}

void KnowledgeLibraryView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrangeHeader();
}

void KnowledgeLibraryView::fillOptionsMenu() {
    options_->clear();
    QMenu *projects = options_->addMenu(L10n::shell(K::shared_knowledge_shared_shell_page_projects));
    auto *group = new QActionGroup(projects);
    const auto addProject = [&](const QString &label, const QString &value) {
        QAction *action = projects->addAction(label);
        action->setCheckable(true);
        action->setChecked(navigation_.project() == value);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, value] { navigation_.setProject(value); });
    };
    addProject(L10n::shell(K::browser_allProjects), QString());
    for (const QString &name : projectChoices()) addProject(name, name);
    options_->addSeparator();
    QAction *trash = options_->addAction(symbolIcon(QStringLiteral("trash"), QPalette::Text),
                                         L10n::shell(K::shared_image_deleted_title));
    trash->setEnabled(bool(library_.showTrash));
    connect(trash, &QAction::triggered, this, [this] { library_.showTrash(this); });
    connect(options_->addAction(L10n::shell(selecting_ ? K::library_endSelection : K::library_selectMultiple)),
            &QAction::triggered, this, &KnowledgeLibraryView::toggleSelecting);
    options_->addSeparator();
    connect(options_->addAction(L10n::shell(K::shared_knowledge_shared_settings_page_knowledge)), &QAction::triggered,
            this, [this] { navigation_.requestNavigation(WorkspacePage::connection); });
    connect(options_->addAction(L10n::shell(K::browser_playbook)), &QAction::triggered, this,
            [this] { (new KnowledgePlaybookView(this))->open(); });
}

QWidget *KnowledgeLibraryView::buildListColumn(QWidget *parent) {
    auto *box = new QWidget(parent);
    box->setMinimumWidth(180);
    box->setMaximumWidth(240);
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto *head = new QHBoxLayout();
    head->setContentsMargins(12, 12, 12, 12);
    count_ = makeLabel(QString(), AppFonts::caption(), box, {.tone = TextTone::placeholder});
    count_->setObjectName(QStringLiteral("articleCount"));
    // The count of a folder beyond the bound also says how many notes are not indexed: it wraps in the narrow column.
    count_->setWordWrap(true);
    head->addWidget(count_, 1);
    selectToggle_ = new QPushButton(box);
    selectToggle_->setFlat(true);
    selectToggle_->setFont(AppFonts::body());
    selectToggle_->setToolTip(L10n::shell(K::library_selectDelete));
    connect(selectToggle_, &QPushButton::clicked, this, &KnowledgeLibraryView::toggleSelecting);
    head->addWidget(selectToggle_);
    // On a line of its own below: beside the count and the buttons the narrow column cut it.
    relevance_ = makeLabel(KnowledgeSearchIndex::title(KnowledgeSearchIndex::Order::relevance), AppFonts::caption(),
                           box, {.tone = TextTone::placeholder});
    relevance_->setContentsMargins(12, 0, 12, 6);
    relevance_->setObjectName(QStringLiteral("libraryRelevance"));
    sortMenu_ = new QToolButton(box);
    sortMenu_->setIcon(symbolIcon(QStringLiteral("arrow.up.arrow.down"), QPalette::ButtonText));
    sortMenu_->setToolTip(L10n::shell(K::library_sort));
    sortMenu_->setPopupMode(QToolButton::InstantPopup);
    sortMenu_->setAutoRaise(true);
    sortMenu_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto *sort = new QMenu(sortMenu_);
    connect(sort, &QMenu::aboutToShow, this, [this, sort] {
        sort->clear();
        auto *group = new QActionGroup(sort);
        for (const auto &[newest, key] :
             {std::pair{true, K::library_recent}, std::pair{false, K::library_titleOrder}}) {
            QAction *a = sort->addAction(L10n::shell(key));
            a->setCheckable(true);
            a->setChecked(navigation_.knowledge().newestFirst == newest);
            group->addAction(a);
            const bool value = newest;
            connect(a, &QAction::triggered, this, [this, value] { setNewestFirst(value); });
        }
    });
    sortMenu_->setMenu(sort);
    head->addWidget(sortMenu_);
    v->addLayout(head);
    v->addWidget(relevance_);
    // The scan keeps its bound; the page says the list and its search cover part of the folder.
    limitNotice_ = makeLabel(L10n::shell(K::library_limitNotice), AppFonts::caption(), box,
                             {.tone = TextTone::placeholder, .wraps = true});
    limitNotice_->setObjectName(QStringLiteral("libraryLimitNotice"));
    limitNotice_->setContentsMargins(12, 0, 12, 8);
    limitNotice_->setVisible(false);
    v->addWidget(limitNotice_);
    // Where the index cannot answer, the whole folder can be read for the words.
    folderSearcher_ = new NoteFolderSearch(this);
    folderSearchBox_ = new QWidget(box);
    folderSearchBox_->setObjectName(QStringLiteral("libraryFolderSearch"));
    auto *search = new QVBoxLayout(folderSearchBox_);
    search->setContentsMargins(12, 0, 12, 8);
    search->setSpacing(4);
    auto *searchRow = new QHBoxLayout();
    folderSearchStart_ = new QPushButton(L10n::shell(K::library_folderSearch), folderSearchBox_);
    folderSearchStart_->setObjectName(QStringLiteral("libraryFolderSearchStart"));
    connect(folderSearchStart_, &QPushButton::clicked, this, &KnowledgeLibraryView::searchWholeFolder);
    searchRow->addWidget(folderSearchStart_);
    folderSearchProgress_ = new QProgressBar(folderSearchBox_);
    folderSearchProgress_->setTextVisible(false);
    folderSearchProgress_->setFixedHeight(6);
    searchRow->addWidget(folderSearchProgress_, 1);
    folderSearchStop_ = new QPushButton(L10n::shell(K::shared_ai_action_stop), folderSearchBox_);
    folderSearchStop_->setObjectName(QStringLiteral("libraryFolderSearchStop"));
    connect(folderSearchStop_, &QPushButton::clicked, folderSearcher_, &NoteFolderSearch::stop);
    searchRow->addWidget(folderSearchStop_);
    search->addLayout(searchRow);
    folderSearchStatus_ =
        makeLabel(QString(), AppFonts::caption(), folderSearchBox_, {.tone = TextTone::placeholder, .wraps = true});
    folderSearchStatus_->setObjectName(QStringLiteral("libraryFolderSearchStatus"));
    search->addWidget(folderSearchStatus_);
    folderHits_ = new QListWidget(folderSearchBox_);
    folderHits_->setObjectName(QStringLiteral("libraryFolderHits"));
    folderHits_->setWordWrap(true);
    folderHits_->setMaximumHeight(220);
    connect(folderHits_, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        const QString path = item->data(Qt::UserRole).toString();
        if (path.isEmpty()) return;
        QPointer<KnowledgeLibraryView> self(this);
        navigation_.prepareToLeave([self, path](bool mayLeave) {
            if (self && mayLeave) self->workspace_.openNote(path, false);
        });
    });
    connect(folderHits_, &QListWidget::itemClicked, folderHits_, &QListWidget::itemActivated);
    search->addWidget(folderHits_);
    folderSearchBox_->setVisible(false);
    v->addWidget(folderSearchBox_);
    connect(folderSearcher_, &NoteFolderSearch::changed, this, &KnowledgeLibraryView::refreshFolderSearch);

    selectionBar_ = new QWidget(box);
    auto *bar = new QHBoxLayout(selectionBar_);
    bar->setContentsMargins(12, 0, 12, 8);
    auto *all = new QPushButton(L10n::shell(K::shared_shell_menu_selectAll), selectionBar_);
    connect(all, &QPushButton::clicked, this, [this] {
        selectedArticles_.clear();
        for (const auto &item : shownItems()) selectedArticles_.insert(item.id);
        refreshList();
    });
    bar->addWidget(all);
    selectedCount_ = makeLabel(QString(), AppFonts::caption(), selectionBar_, {.tone = TextTone::placeholder});
    bar->addWidget(selectedCount_);
    bar->addStretch(1);
    deleteSelected_ = new QPushButton(L10n::shell(K::shared_vault_delete_menu), selectionBar_);
    deleteSelected_->setStyleSheet(QStringLiteral("QPushButton { color: rgb(220,50,47); }"));
    connect(deleteSelected_, &QPushButton::clicked, this, [this] {
        QList<KnowledgeLibraryItem> chosen;
        for (const auto &item : shownItems())
            if (selectedArticles_.contains(item.id)) chosen << item;
        requestDeletion(chosen);
    });
    bar->addWidget(deleteSelected_);
    v->addWidget(selectionBar_);

    projectChip_ = new QWidget(box);
    auto *chip = new QHBoxLayout(projectChip_);
    chip->setContentsMargins(12, 0, 12, 8);
    projectName_ = makeLabel(QString(), AppFonts::caption(), projectChip_, {.tone = TextTone::placeholder});
    chip->addWidget(projectName_, 1);
    auto *clear = new QToolButton(projectChip_);
    clear->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), WorkspaceTheme::current(ThemeColor::secondaryText)));
    clear->setToolTip(L10n::shell(K::library_clearProject));
    clear->setAutoRaise(true);
    connect(clear, &QToolButton::clicked, this, [this] { navigation_.setProject(QString()); });
    chip->addWidget(clear);
    v->addWidget(projectChip_);

    list_ = new QListView(box);
    list_->setObjectName(QStringLiteral("knowledge.articles"));
    list_->setAccessibleName(QStringLiteral("knowledge.articles"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    // All rows share one height at a time: two subtitle lines exactly while a query shows excerpts.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    rows_ = new KnowledgeRowModel([this](int row) { return rowSpec(row); }, list_);
    list_->setModel(rows_);
    auto *delegate = new KnowledgeRowDelegate(list_);
    list_->setItemDelegate(delegate);
    // A title cut short shows whole while the pointer rests on it.
    new KnowledgeTitleTracker(list_);
    const auto toggleChosen = [this](int row) {
        const QList<KnowledgeLibraryItem> shown = shownItems();
        if (row < 0 || row >= shown.size()) return;
        const QString id = shown[row].id;
        if (selectedArticles_.contains(id))
            selectedArticles_.remove(id);
        else
            selectedArticles_.insert(id);
        refreshList();
    };
    connect(delegate, &KnowledgeRowDelegate::accessoryClicked, this, toggleChosen);
    connect(list_, &QListView::clicked, this, [this, toggleChosen](const QModelIndex &index) {
        if (studioBusy()) return;
        if (selecting_) {
            toggleChosen(index.row());
            return;
        }
        const QList<KnowledgeLibraryItem> shown = shownItems();
        if (index.row() >= shown.size()) return;
        const KnowledgeLibraryItem item = shown[index.row()];
        if (navigation_.knowledge().selectedID == item.id) return;
        openArticle(item);
    });
    connect(list_, &QListView::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = list_->indexAt(at);
        const QList<KnowledgeLibraryItem> shown = shownItems();
        if (!index.isValid() || index.row() >= shown.size() || studioBusy()) return;
        const KnowledgeLibraryItem item = shown[index.row()];
        QMenu menu(this);
        connect(menu.addAction(L10n::shell(K::library_deleteEllipsis)), &QAction::triggered, this,
                [this, item] { requestDeletion({item}); });
        connect(menu.addAction(L10n::shell(K::library_batch)), &QAction::triggered, this, [this, item] {
            selecting_ = true;
            selectedArticles_ = {item.id};
            refreshList();
        });
        menu.exec(list_->viewport()->mapToGlobal(at));
    });
    v->addWidget(list_, 1);
    emptyText_ = makeLabel(QString(), AppFonts::caption(), box, {.tone = TextTone::placeholder});
    emptyText_->setObjectName(QStringLiteral("articleEmpty"));
    emptyText_->setContentsMargins(12, 12, 12, 12);
    emptyText_->setWordWrap(true);
    v->addWidget(emptyText_);
    return box;
}

QWidget *KnowledgeLibraryView::buildReferencesPanel() {
    auto *box = new QWidget(this);
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(knowledgeDivider(box));
    auto *row = new QHBoxLayout();
    row->setContentsMargins(18, 8, 18, 8);
    referenceCount_ = new QLabel(box);
    referenceCount_->setFont(AppFonts::caption());
    row->addWidget(referenceCount_);
    auto *clear = new QPushButton(L10n::shell(K::references_clear), box);
    clear->setFlat(true);
    connect(clear, &QPushButton::clicked, this, [this] { navigation_.setReferenceIDs({}); });
    row->addWidget(clear);
    row->addStretch(1);
    auto *write = new QPushButton(L10n::shell(K::references_write), box);
    connect(write, &QPushButton::clicked, this, [this] {
        if (pages_.writeFromReferences) pages_.writeFromReferences(referencedNotes());
    });
    write->setEnabled(bool(pages_.writeFromReferences));
    row->addWidget(write);
    addChat_ = new QPushButton(L10n::shell(K::shared_image_library_addChat), box);
    connect(addChat_, &QPushButton::clicked, this, [this] {
        if (pages_.discussReferences)
            pages_.discussReferences(referencedNotes(), L10n::shell(K::reading_defaultQuestion));
    });
    row->addWidget(addChat_);
    v->addLayout(row);
    return box;
}

KnowledgeLibraryView::SearchRequest KnowledgeLibraryView::currentRequest() const {
    const auto &services = library_;
    const KnowledgeLibrarySession &session = navigation_.knowledge();
    return SearchRequest{workspace_.noteListRevision(), services.draftsRevision ? services.draftsRevision() : 0,
                         navigation_.query().trimmed(), navigation_.project(),
                         toFilter(session.filter),      session.newestFirst};
}

QList<KnowledgeLibraryItem> KnowledgeLibraryView::shownItems() const {
    if (!displayed_) return {};
    const SearchRequest now = currentRequest();
    if (displayed_->query != now.query || displayed_->project != now.project || displayed_->filter != now.filter)
        return {};
    return items_;
}

std::optional<KnowledgeLibraryItem> KnowledgeLibraryView::selectedItem() const {
    const auto &selected = navigation_.knowledge().selectedID;
    if (!selected) return std::nullopt;
    for (const auto &item : shownItems())
        if (item.id == *selected) return item;
    return std::nullopt;
}

QList<KnowledgeDraft> KnowledgeLibraryView::referencedNotes() const {
    QHash<QUuid, const KnowledgeDraft *> byID;
    for (const KnowledgeDraft &d : workspace_.snapshot().drafts)
        if (!byID.contains(d.id)) byID.insert(d.id, &d);
    QList<KnowledgeDraft> out;
    for (const QUuid &id : navigation_.referenceIDs())
        if (const KnowledgeDraft *d = byID.value(id)) out << *d;
    return out;
}

QStringList KnowledgeLibraryView::projectChoices() const {
    QSet<QString> seen;
    for (const KnowledgeDraft &d : workspace_.snapshot().drafts)
        if (!d.project.isEmpty()) seen.insert(d.project);
    QStringList names(seen.begin(), seen.end());
    std::sort(names.begin(), names.end());
    return names;
}

KnowledgeRowSpec KnowledgeLibraryView::rowSpec(int row) const {
    KnowledgeRowSpec spec;
    const QList<KnowledgeLibraryItem> shown = shownItems();
    if (row < 0 || row >= shown.size()) return spec;
    const KnowledgeLibraryItem &item = shown[row];
    spec.id = item.id;
    spec.title = item.title();
    spec.tooltip = spec.title;
    spec.symbol = item.work ? QStringLiteral("square.and.pencil") : QStringLiteral("doc.text");
    if (item.excerpt && item.excerpt->isNull() && item.note && !item.draftMatch && displayed_) {
        // Made once per shown row and query.
        auto cached = excerpts_.constFind(item.id);
        if (cached == excerpts_.constEnd()) cached = excerpts_.insert(item.id, noteExcerpt(item, displayed_->query));
        spec.subtitle = *cached;
    } else {
        spec.subtitle = item.excerpt ? *item.excerpt : item.statusLabel();
    }
    spec.detail = item.excerpt ? QString() : knowledgeShortDate(item.date());
    spec.query = navigation_.query();
    spec.subtitleLines = item.excerpt ? 2 : 1;
    if (selecting_) {
        spec.selected = selectedArticles_.contains(item.id);
        spec.accessory = KnowledgeRowSpec::Accessory::check;
        spec.accessoryOn = spec.selected;
    } else {
        spec.selected = navigation_.knowledge().selectedID == item.id;
    }
    return spec;
}

void KnowledgeLibraryView::setFilter(KnowledgeLibraryFilter filter) {
    navigation_.knowledge().filter = Filter(int(filter));
    refresh();
    scheduleSearch();
}

void KnowledgeLibraryView::setNewestFirst(bool newestFirst) {
    navigation_.knowledge().newestFirst = newestFirst;
    scheduleSearch();
}

void KnowledgeLibraryView::toggleSelecting() {
    selecting_ = !selecting_;
    selectedArticles_.clear();
    refreshList();
}

void KnowledgeLibraryView::scheduleSearch() {
    const SearchRequest request = currentRequest();
    if (running_ && *running_ == request && (searchTimer_->isActive() || cancel_)) return;
    // The shown result already answers the request (a workspace refresh that
    // changed no note): ranking everything again would change nothing.
    if (displayed_ && *displayed_ == request && !cancel_ && !searchTimer_->isActive()) {
        refresh();
        return;
    }
    if (cancel_) cancel_->store(true);
    cancel_.reset();
    held_.reset();
    ++generation_;
    running_ = request;
    refresh();
    // Typing waits for a pause; a change of filter, project, order or version
    // alone does not. The query itself runs during the pause, so only showing
    // its result is left when the pause ends.
    const bool delay = !request.query.isEmpty() && (!displayed_ || displayed_->query != request.query);
    if (delay) {
        searchTimer_->start();
        startQuery(request, true);
    } else {
        searchTimer_->stop();
        runSearch();
    }
}

void KnowledgeLibraryView::runSearch() {
    searchTimer_->stop();
    const SearchRequest request = currentRequest();
    if (held_ && held_->request == request) {
        held_->pauseOver = true;
        if (held_->result) {
            auto result = std::move(*held_->result);
            held_.reset();
            apply(request, std::move(result.first), std::move(result.second));
        }
        return;
    }
    startQuery(request, false);
}

void KnowledgeLibraryView::startQuery(const SearchRequest &request, bool held) {
    if (cancel_) cancel_->store(true);
    held_.reset();
    if (held) held_ = Held{request};
    running_ = request;
    const qint64 generation = ++generation_;
    auto cancel = std::make_shared<std::atomic_bool>(false);
    cancel_ = cancel;
    const QList<LibraryWork> works = studioWorks();
    const QList<KnowledgeDraft> notes = workspace_.snapshot().drafts;
    const KnowledgeSearchIndex index = workspace_.searchIndex();
    std::optional<KnowledgeLibraryCatalog> reuse;
    if (catalog_ && catalogVersion_ == std::pair(request.notes, request.drafts)) reuse = catalog_;
    QPointer<KnowledgeLibraryView> self(this);
    QtConcurrent::run([works, notes, index, reuse, request, cancel] {
        KnowledgeLibraryCatalog catalog = reuse ? *reuse : KnowledgeLibraryCatalog(works, notes);
        QList<KnowledgeLibraryItem> items = rankArticles(request.query, request.project, request.filter,
                                                         request.newestFirst, index, catalog, cancel.get());
        return std::pair(std::move(catalog), std::move(items));
    }) | core::then(this, [self, generation, cancel,
                           request](std::pair<KnowledgeLibraryCatalog, QList<KnowledgeLibraryItem>> r) {
        if (!self || cancel->load() || generation != self->generation_) return;
        if (self->navigation_.page() != WorkspacePage::archived || !(self->currentRequest() == request)) {
            // Dropped, so nothing answers this request any more: the next
            // showing or refresh must ask again instead of waiting for it.
            self->running_.reset();
            self->cancel_.reset();
            self->held_.reset();
            return;
        }
        if (self->held_ && !self->held_->pauseOver) {
            self->held_->result = std::move(r); // shown when the pause ends
            return;
        }
        self->held_.reset();
        self->apply(request, std::move(r.first), std::move(r.second));
    });
}

void KnowledgeLibraryView::apply(const SearchRequest &request, KnowledgeLibraryCatalog catalog,
                                 QList<KnowledgeLibraryItem> items) {
    const bool queryChanged = !displayed_ || displayed_->query != request.query;
    catalog_ = std::move(catalog);
    catalogVersion_ = std::pair(request.notes, request.drafts);
    items_ = std::move(items);
    excerpts_.clear();
    displayed_ = request;
    cancel_.reset();
    if (!selectedArticles_.isEmpty()) {
        // Checked articles that left the catalog are dropped (a set of every id only when some are checked).
        QSet<QString> existing;
        for (const auto &a : catalog_->articles) existing.insert(a.id);
        selectedArticles_ &= existing;
    }
    keepSelection(queryChanged, request);
    rows_->reset(int(shownItems().size()));
    refresh();
    emit searchApplied();
}

void KnowledgeLibraryView::keepSelection(bool queryChanged, const SearchRequest &request) {
    if (workspace_.noteEditor || deletionBusy() || items_.isEmpty()) return;
    KnowledgeLibrarySession &session = navigation_.knowledge();
    const auto found = std::find_if(items_.begin(), items_.end(),
                                    [&](const KnowledgeLibraryItem &i) { return session.selectedID == i.id; });
    if (found == items_.end()) {
        openArticle(items_.first());
        return;
    }
    if (queryChanged && !request.query.isEmpty() && found->work && found->draftMatch != session.writing)
        openArticle(*found);
}

void KnowledgeLibraryView::openArticle(const KnowledgeLibraryItem &item) {
    QPointer<KnowledgeLibraryView> self(this);
    const auto finish = [self, item] {
        if (!self) return;
        KnowledgeLibrarySession &session = self->navigation_.knowledge();
        session.selectedID = item.id;
        session.writing = item.note ? item.draftMatch : true;
        self->refreshList();
        self->refreshReading();
    };
    const auto afterEditor = [self, item, finish](bool closed) {
        if (!self || !closed) return;
        auto &services = self->library_;
        if (item.work && (!item.note || item.draftMatch) && services.open) {
            services.open(item.work->latest(), [self, finish](bool, const QString &) {
                if (self) finish();
            });
            return;
        }
        finish();
    };
    auto &services = library_;
    const auto afterFlush = [self, afterEditor](bool ok, const QString &status) {
        if (!self) return;
        if (!ok) {
            if (!status.isEmpty()) self->navigation_.setMessage(status);
            return;
        }
        self->navigation_.closeNoteEditor(afterEditor);
    };
    if (services.flush)
        services.flush(afterFlush);
    else
        afterFlush(true, QString());
}

void KnowledgeLibraryView::requestDeletion(const QList<KnowledgeLibraryItem> &items) {
    if (items.isEmpty() || deletionBusy()) return;
    if (items.size() == 1) {
        performDeletion(items);
        return;
    }
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setText(L10n::count(K::library_deleteCount, items.size()));
    box.setInformativeText(L10n::shell(K::library_deleteHint));
    box.addButton(L10n::shell(K::shared_ai_action_cancel), QMessageBox::RejectRole);
    QPushButton *remove =
        box.addButton(L10n::shell(K::shared_image_library_removeAction), QMessageBox::DestructiveRole);
    box.exec();
    if (box.clickedButton() == remove) performDeletion(items);
}

void KnowledgeLibraryView::performDeletion(const QList<KnowledgeLibraryItem> &requested) {
    auto &services = library_;
    if (!services.deleteArticles) return;
    QPointer<KnowledgeLibraryView> self(this);
    navigation_.closeNoteEditor([self, requested](bool closed) {
        if (!self || !closed) return;
        // The fresh articles are deleted; those removed meanwhile are skipped.
        QSet<QString> wanted;
        for (const auto &item : requested) wanted.insert(item.id);
        QList<KnowledgeLibraryItem> targets;
        for (const auto &article :
             KnowledgeLibraryCatalog::makeArticles(self->studioWorks(), self->workspace_.snapshot().drafts))
            if (wanted.contains(article.id)) targets << article;
        self->library_.deleteArticles(targets, [self](const QString &status) {
            if (!self) return;
            QSet<QString> existing;
            for (const auto &article :
                 KnowledgeLibraryCatalog::makeArticles(self->studioWorks(), self->workspace_.snapshot().drafts))
                existing.insert(article.id);
            self->selectedArticles_ &= existing;
            self->navigation_.setMessage(status);
            self->runSearch();
        });
    });
}

void KnowledgeLibraryView::reload() {
    QPointer<KnowledgeLibraryView> self(this);
    workspace_.refresh(false) | core::onFailed(this, [self](const std::exception &error) {
        if (self) self->navigation_.setMessage(L10n::describe(error));
    });
}

QStringList KnowledgeLibraryView::droppedFiles(const QList<QUrl> &urls) {
    if (urls.isEmpty() || urls.size() > 20) return {};
    QStringList paths;
    for (const QUrl &url : urls)
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    return paths;
}

void KnowledgeLibraryView::dragEnterEvent(QDragEnterEvent *event) {
    const bool takes = library_.importFiles && !studioBusy() && event->mimeData()->hasUrls() &&
                       !droppedFiles(event->mimeData()->urls()).isEmpty();
    if (takes)
        event->acceptProposedAction();
    else
        event->ignore();
}

void KnowledgeLibraryView::dropEvent(QDropEvent *event) {
    const QStringList paths = droppedFiles(event->mimeData()->urls());
    if (paths.isEmpty() || studioBusy() || !library_.importFiles) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    library_.importFiles(this, paths);
}

void KnowledgeLibraryView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    navigation_.setKnowledgeWorkspace(&workspace_);
    QPointer<KnowledgeLibraryView> self(this);
    workspace_.refreshUnlessUnderway() | core::onFailed(this, [self](const std::exception &error) {
        if (self) self->navigation_.setMessage(L10n::describe(error));
    });
    scheduleSearch();
}

void KnowledgeLibraryView::refresh() {
    const KnowledgeLibrarySession &session = navigation_.knowledge();
    listToggle_->setToolTip(L10n::shell(session.showsList ? K::library_hideList : K::library_showList));
    listColumn_->setVisible(session.showsList);
    if (QAbstractButton *button = filters_->button(int(session.filter))) button->setChecked(true);
    const QList<KnowledgeDraft> references = referencedNotes();
    referencesPanel_->setVisible(!references.isEmpty());
    referenceCount_->setText(L10n::count(K::shared_knowledge_inspector_sourceCount, references.size()));
    const bool chatReady = references.size() <= 3 && std::none_of(references.begin(), references.end(),
                                                                  [](const auto &d) { return d.text.isEmpty(); });
    addChat_->setEnabled(chatReady && pages_.discussReferences);
    const auto &services = library_;
    undoBar_->setVisible(services.canUndoDeletion && services.canUndoDeletion());
    undoBar_->setBusy(deletionBusy());
    setEnabled(!deletionBusy());
    refreshList();
    refreshReading();
}

void KnowledgeLibraryView::refreshList() {
    const QList<KnowledgeLibraryItem> shown = shownItems();
    if (rows_->rowCount() != shown.size())
        rows_->reset(int(shown.size()));
    else
        rows_->refreshAll();
    const qsizetype leftOut = workspace_.isLibraryLimited() ? workspace_.libraryLeftOut() : 0;
    count_->setText(leftOut > 0         ? L10n::count(K::library_countLimited, leftOut,
                                                      {QString::number(shown.size()), QString::number(leftOut)})
                    : shown.size() == 1 ? L10n::shell(K::library_countOne)
                                        : L10n::shell(K::library_count, {QString::number(shown.size())}));
    limitNotice_->setText(workspace_.isLibraryLimited() && leftOut > 0 ? workspace_.libraryNotice()
                                                                       : L10n::shell(K::library_limitNotice));
    limitNotice_->setVisible(workspace_.isLibraryLimited());
    refreshFolderSearch();
    selectToggle_->setText(L10n::shell(selecting_ ? K::action_done : K::shared_ai_chat_choose));
    const bool ranked = !currentRequest().query.isEmpty();
    relevance_->setVisible(ranked);
    sortMenu_->setVisible(!ranked);
    selectionBar_->setVisible(selecting_);
    selectedCount_->setText(L10n::shell(K::library_selectedCount, {QString::number(selectedArticles_.size())}));
    deleteSelected_->setEnabled(!selectedArticles_.isEmpty());
    projectChip_->setVisible(!navigation_.project().isEmpty());
    projectName_->setText(navigation_.project());
    list_->setEnabled(!studioBusy());
    emptyText_->setVisible(shown.isEmpty());
    emptyText_->setText(
        L10n::shell(displayed_ && *displayed_ == currentRequest() ? K::library_noResults : K::browser_searching));
}

void KnowledgeLibraryView::searchWholeFolder() {
    const QString query = currentRequest().query.trimmed();
    if (query.isEmpty() || !workspace_.connection()) return;
    QString root;
    try {
        root = workspace_.connection()->accessibleRoot();
    } catch (const std::exception &error) {
        folderSearchStatus_->setText(L10n::describe(error));
        return;
    }
    folderSearcher_->start(root, query, workspace_.indexedNotePaths());
}

void KnowledgeLibraryView::refreshFolderSearch() {
    const QString query = currentRequest().query.trimmed();
    const bool offered = workspace_.isLibraryLimited() && !query.isEmpty();
    // Hits of other words are gone with them.
    if (folderSearcher_->started() && folderSearcher_->query() != query) folderSearcher_->clear();
    folderSearchBox_->setVisible(offered || folderSearcher_->running());
    const bool running = folderSearcher_->running();
    folderSearchStart_->setVisible(!running);
    folderSearchStart_->setEnabled(!query.isEmpty());
    folderSearchStop_->setVisible(running);
    folderSearchProgress_->setVisible(running);
    if (running) {
        folderSearchProgress_->setRange(0, int(folderSearcher_->total()));
        folderSearchProgress_->setValue(int(folderSearcher_->searched()));
    }
    const qsizetype found = folderSearcher_->hits().size();
    QStringList status;
    if (running && folderSearcher_->total() > 0)
        status << L10n::count(
            K::library_folderSearchProgress, folderSearcher_->total(),
            {QString::number(folderSearcher_->searched()), QString::number(folderSearcher_->total())});
    if (folderSearcher_->stopped()) status << L10n::shell(K::library_folderSearchStopped);
    if (found > 0)
        status << L10n::count(K::library_folderSearchFound, found);
    else if (folderSearcher_->started() && !running && !folderSearcher_->stopped())
        status << L10n::shell(K::library_folderSearchNone);
    folderSearchStatus_->setText(status.join(QLatin1Char('\n')));
    folderSearchStatus_->setVisible(!status.isEmpty());
    if (folderHitsShown_ != found || found == 0) {
        folderHitsShown_ = found;
        folderHits_->clear();
        for (const KnowledgeSearchIndex::Hit &hit : folderSearcher_->hits()) {
            auto *item = new QListWidgetItem(hit.draft.title + QLatin1Char('\n') + hit.excerpt, folderHits_);
            item->setData(Qt::UserRole, hit.draft.notePath.value_or(QString()));
            item->setToolTip(hit.draft.notePath.value_or(QString()));
        }
    }
    folderHits_->setVisible(found > 0);
}

void KnowledgeLibraryView::refreshReading() {
    const KnowledgeLibrarySession &session = navigation_.knowledge();
    const auto selected = selectedItem();
    const SearchRequest now = currentRequest();
    // While a new search runs, the article shown stays until the results
    // arrive: it is usually still among them, and building its pane twice
    // per keystroke was the costliest part of an update.
    if (!workspace_.noteEditor && readingArticle_ && (!displayed_ || !(*displayed_ == now))) {
        // A revision can move without a signal of its own (the studio's drafts when an editor closes with
        // unsaved edits): with no search on its way the pane kept the old article for every click.
        if (!running_ || !(*running_ == now)) scheduleSearch();
        return;
    }
    QString key;
    if (workspace_.noteEditor)
        key = QStringLiteral("editor:%1").arg(quintptr(workspace_.noteEditor));
    else if (!selected)
        // Only an unfiltered list that is empty means an empty knowledge base;
        // an empty Drafts or Filed list is a filter that found nothing.
        key = !displayed_ || !(*displayed_ == now) ? QStringLiteral("searching")
              : now.query.isEmpty() && now.project.isEmpty() && now.filter == KnowledgeLibraryFilter::all
                  // A folder that could not be read is no empty knowledge base: say why.
                  ? (workspace_.isLibraryFolderFailed() ? QStringLiteral("failed:") + workspace_.libraryNotice()
                                                        : QStringLiteral("empty"))
                  : QStringLiteral("none");
    else
        // A note saved anew by another program keeps its row and revision: its fingerprint tells.
        key = selected->id + (session.writing ? QStringLiteral(":w") : QStringLiteral(":r")) +
              QString::number(selected->note ? selected->note->revision : 0) +
              (selected->note ? selected->note->noteFingerprint.value_or(QString()) : QString()) +
              QString::number(navigation_.referenceIDs().contains(selected->note ? selected->note->id : QUuid()));
    if (key == shownReadingKey_) {
        if (reader_) reader_->setQuery(now.query); // the same article marks the new query
        return;
    }
    shownReadingKey_ = key;
    reader_ = nullptr;
    if (readingHost_) {
        reading_->removeWidget(readingHost_);
        readingHost_->deleteLater();
    }
    const auto &services = library_;
    QWidget *host = nullptr;
    if (workspace_.noteEditor) {
        host = services.makeNoteEditorView ? services.makeNoteEditorView(reading_) : new QWidget(reading_);
    } else if (!selected) {
        if (key == QStringLiteral("searching")) {
            host = new QWidget(reading_);
            auto *v = new QVBoxLayout(host);
            auto *bar = new QProgressBar(host);
            bar->setRange(0, 0);
            bar->setTextVisible(false);
            bar->setFixedWidth(80);
            bar->setAccessibleName(L10n::shell(K::browser_searching));
            v->addStretch();
            v->addWidget(bar, 0, Qt::AlignCenter);
            v->addStretch();
        } else if (key.startsWith(QStringLiteral("failed:"))) {
            host = emptyState(
                L10n::shell(K::library_folderUnavailableTitle), QStringLiteral("externaldrive.badge.exclamationmark"),
                LocalizedFailure::joined(workspace_.libraryNotice(), L10n::shell(K::library_folderUnavailableHint)),
                reading_);
        } else if (key == QStringLiteral("empty")) {
            host = emptyState(L10n::shell(K::library_emptyTitle), QStringLiteral("books.vertical"),
                              L10n::shell(K::library_emptyHint), reading_);
        } else {
            host = emptyState(L10n::shell(K::browser_noResults), QStringLiteral("magnifyingglass"),
                              L10n::shell(K::browser_searchHint), reading_);
        }
    } else {
        const KnowledgeLibraryItem item = *selected;
        host = new QWidget(reading_);
        auto *v = new QVBoxLayout(host);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        if (item.work && item.note) {
            auto *bar = new QWidget(host);
            auto *row = new QHBoxLayout(bar);
            row->setContentsMargins(16, 7, 16, 7);
            const bool diverged = item.isDiverged();
            auto *label = new QLabel(L10n::shell(diverged ? K::library_diverged : K::library_linked), bar);
            label->setFont(AppFonts::caption());
            label->setStyleSheet(QStringLiteral("color: %1")
                                     .arg(diverged ? QStringLiteral("rgb(255,149,0)")
                                                   : WorkspaceTheme::current(ThemeColor::secondaryText).name()));
            row->addWidget(label);
            row->addStretch(1);
            auto *toggle = new QPushButton(L10n::shell(session.writing ? K::library_read : K::library_continue), bar);
            toggle->setEnabled(!studioBusy());
            connect(toggle, &QPushButton::clicked, this, [this, item] {
                QPointer<KnowledgeLibraryView> self(this);
                const auto flip = [self, id = item.id] {
                    if (!self || self->navigation_.knowledge().selectedID != id) return;
                    self->navigation_.knowledge().writing = !self->navigation_.knowledge().writing;
                    self->refreshReading();
                };
                auto &s = library_;
                if (!s.flush || !s.open) return;
                s.flush([self, item, flip](bool ok, const QString &) {
                    if (!self || !ok) return;
                    if (self->navigation_.knowledge().writing) {
                        flip();
                        return;
                    }
                    self->library_.open(item.work->latest(), [self, flip](bool current, const QString &status) {
                        if (!self) return;
                        if (!current) {
                            self->navigation_.setMessage(status);
                            return;
                        }
                        flip();
                    });
                });
            });
            row->addWidget(toggle);
            if (session.writing && diverged) {
                auto *original = new QPushButton(L10n::shell(K::library_editOriginal), bar);
                connect(original, &QPushButton::clicked, this,
                        [this, note = *item.note] { workspace_.openNote(*note.notePath, false); });
                row->addWidget(original);
            }
            v->addWidget(bar);
            v->addWidget(knowledgeDivider(host));
        }
        if (item.work && (session.writing || !item.note)) {
            v->addWidget(services.makeStudioView ? services.makeStudioView(host) : new QWidget(host), 1);
        } else if (item.note) {
            const KnowledgeDraft d = *item.note;
            KnowledgeReadingInput input;
            input.draft = d;
            KnowledgeWorkspaceModel *model = &workspace_;
            input.pictures = [model](const QUuid &id, int index) {
                return model->withStore([id, index](KnowledgeWorkspaceStore &store) { return store.image(id, index); });
            };
            if (workspace_.connection()) input.libraryRoot = workspace_.connection()->location();
            input.recoveryFolder = workspace_.noteEditsDirectory();
            input.query = navigation_.query();
            const QList<QUuid> &refs = navigation_.referenceIDs();
            input.isIncluded = refs.contains(d.id);
            input.canInclude = !d.text.isEmpty() && (input.isIncluded || refs.size() < 16);
            input.include = [this, id = d.id] {
                QList<QUuid> refs = navigation_.referenceIDs();
                if (refs.contains(id))
                    refs.removeAll(id);
                else if (refs.size() <= 15)
                    refs.append(id);
                navigation_.setReferenceIDs(refs);
            };
            input.edit = [this, d] {
                if (d.state == KnowledgeDraft::State::archived && d.notePath)
                    workspace_.openNote(*d.notePath, false);
                else
                    workspace_.openCapture(d);
            };
            if (pages_.composeFromKnowledge) input.create = [this, d] { pages_.composeFromKnowledge(d); };
            input.readRelated = [this](const KnowledgeDraft &related) {
                const QString id = QStringLiteral("note:") + canonicalString(related.id);
                for (const auto &i : shownItems())
                    if (i.id == id || (i.note && i.note->id == related.id)) {
                        openArticle(i);
                        return;
                    }
            };
            input.remove = [this, item] { requestDeletion({item}); };
            input.changeState = [] {};
            input.deletionMovesFile = true;
            input.retryImage = [this, id = d.id](int index) { workspace_.recognize(id, index, false); };
            if (d.notePath) input.formatMarkdown = [this, path = *d.notePath] { workspace_.openNote(path, true); };
            const bool offered = !((!d.notePath && d.state == KnowledgeDraft::State::archived) ||
                                   (d.notePath && (!d.noteFingerprint || d.noteReadError)));
            if (offered && pages_.textReview)
                input.processText = [this, d](KnowledgeTextAction action) { pages_.textReview(d, action, this); };
            input.makeCard = pages_.makeCard;
            input.sharePreview = pages_.sharePreview;
            input.reuse = [id = d.id, references = references_](QWidget *parent) -> QWidget * {
                return new KnowledgeReuseView(id, references, parent);
            };
            if (d.notePath && pages_.openInObsidian)
                input.openInObsidian = [this, path = *d.notePath] { pages_.openInObsidian(path, this); };
            reader_ = new KnowledgeReadingView(std::move(input), assets_, renderers_, preview_, host);
            v->addWidget(reader_, 1);
            // Related notes are worked out off the main thread and shown when they arrive.
            const KnowledgeSearchIndex index = workspace_.searchIndex();
            QPointer<KnowledgeReadingView> target(reader_);
            QtConcurrent::run([index, id = d.id] { return index.related(id, 4); }) |
                core::then(this, [target](const QList<KnowledgeSearchIndex::Related> &related) {
                    if (target) target->setRelated(related);
                });
        }
    }
    readingHost_ = host;
    readingArticle_ = !workspace_.noteEditor && selected.has_value();
    reading_->addWidget(host);
    reading_->setCurrentWidget(host);
}

} // namespace tessaron
