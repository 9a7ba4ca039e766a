#include "library/page/library_page_view.h"

#include "core/continuation.h"
#include "core/notification_center.h"
#include "library/enrichment/library_enrichment_queue.h"
#include "library/page/library_browsing_session.h"
#include "library/page/library_entry_model.h"
#include "library/page/library_grid_view.h"
#include "library/page/library_inspector.h"
#include "library/page/library_management.h"
#include "library/page/library_original_image.h"
#include "library/page/library_page_style.h"
#include "appearance/theme.h"
#include "library/page/library_preview_window.h"
#include "library/page/library_recently_deleted_view.h"
#include "library/page/library_thumbnail_loader.h"
#include "library/page/library_tile_delegate.h"
#include "library/pins/pin_window_stack.h"
#include "library/query/combined_image_document.h"
#include "library/store/library_store.h"
#include "localization/count_text.h"
#include "localization/generated/image_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "platform/settings_schema.h"
#include "appearance/app_appearance.h"
#include "controls/edit_command.h"
#include "controls/feedback_hud.h"
#include "appearance/shared_view_styles.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace tessaron {

namespace {

constexpr int kCombineLimit = 16;
constexpr int kShareLimit = 20;

QString image(ImageUIKey key, const QStringList &args = {}) {
    return L10n::image(key, args);
}

} // namespace

struct LibraryPageView::Observation {
    core::ObserverToken changed;
    core::ObserverToken loadFailed;
};

LibraryPageView::LibraryPageView(LibraryStore &library, LibraryCombineLoader &combine, LibraryPageServices services,
                                 LibraryPreviewController &preview, Options options, QWidget *parent)
    : QWidget(parent), library_(library), combine_(combine), services_(std::move(services)), preview_(preview),
      options_(std::move(options)), combineGeneration_(QUuid::createUuid()),
      observation_(std::make_unique<Observation>()) {
    directory_ = options_.directory.isEmpty() ? library_.directory() : options_.directory;
    session_ = libraryBrowsingSession(options_.session, options_.selecting, this);
    management_ = libraryManagement(options_.management, library_, this);
    listMode_ = platform::Settings::libraryListMode.read();
    tileWidth_ = platform::Settings::libraryTileWidth.read();

    // No wider than its grid's one column and its side pane need: half a small screen holds it.
    setMinimumSize(470, 400);
    setAutoFillBackground(true);
    // Colours set here are set again at every switch between light and dark.
    followAppearance(this, [this] {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, LibraryPageStyle::well());
        pal.setColor(QPalette::Base, LibraryPageStyle::well());
        setPalette(pal);
    });

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *header = new QWidget(this);
    buildHeader(header);
    root->addWidget(header);
    root->addWidget(LibraryPageStyle::divider(this));
    // Said on the page itself, not only in each capture's alert.
    folderNotice_ = new QLabel(this);
    folderNotice_->setObjectName(QStringLiteral("library.folderNotice"));
    folderNotice_->setWordWrap(true);
    folderNotice_->setFont(AppFonts::Points::caption());
    folderNotice_->setContentsMargins(16, 8, 16, 8);
    folderNotice_->setVisible(false);
    root->addWidget(folderNotice_);

    content_ = new QStackedWidget(this);
    split_ = new QSplitter(Qt::Horizontal, content_);
    split_->setChildrenCollapsible(false);
    model_ = new LibraryEntryModel(this);
    thumbnails_ = new LibraryThumbnailLoader(directory_, this);
    grid_ = new LibraryGridView(split_);
    // One column of the smallest tiles beside the side pane: the page fits half a small screen.
    grid_->setMinimumWidth(160);
    grid_->setEntryModel(model_);
    delegate_ = new LibraryTileDelegate(grid_, model_, thumbnails_, grid_);
    delegate_->isSelected = [this](const QUuid &id) { return session_->selection().ids.contains(id); };
    model_->isSelected = delegate_->isSelected;
    delegate_->hasFailedWrite = [this](const QUuid &id) { return library_.enrichment().hasFailedWrite(id); };
    grid_->setItemDelegate(delegate_);
    grid_->setTileWidth(tileWidth_);
    grid_->setListMode(listMode_);
    grid_->keyHandler = [this](QKeyEvent *event) { return handleKey(event); };
    grid_->editCommandHandler = [this](EditCommandEvent *event) { return handleEditCommand(event); };
    split_->addWidget(grid_);

    side_ = new QWidget(split_);
    side_->setFixedWidth(300);
    side_->setAutoFillBackground(true);
    followAppearance(side_, [side = side_] {
        QPalette pal = side->palette();
        pal.setColor(QPalette::Window, LibraryPageStyle::surface());
        side->setPalette(pal);
    });
    auto *sideLayout = new QVBoxLayout(side_);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideStack_ = new QStackedWidget(side_);
    sideLayout->addWidget(sideStack_);
    inspector_ = new LibraryInspector(library_, services_, directory_, sideStack_);
    inspector_->preview = [this](const LibraryEntry &e) { openPreview(e); };
    inspector_->close = [this] { clearSelection(); };
    sideStack_->addWidget(inspector_);
    selectionPanel_ = new QWidget(sideStack_);
    new QVBoxLayout(selectionPanel_);
    sideStack_->addWidget(selectionPanel_);
    split_->addWidget(side_);
    split_->setStretchFactor(0, 1);
    side_->hide();
    content_->addWidget(split_);

    auto *empty = new QWidget(content_);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    auto *glyph = new QLabel(empty);
    glyph->setAlignment(Qt::AlignCenter);
    QFont glyphFont = glyph->font();
    glyphFont.setPointSize(28);
    glyph->setFont(glyphFont);
    followAppearance(glyph, [glyph] {
        LibraryPageStyle::setSymbol(glyph, QStringLiteral("photo.on.rectangle.angled"), QStringLiteral("🖼"), 40,
                                    LibraryPageStyle::secondaryText());
    });
    emptyTitle_ = new QLabel(empty);
    emptyTitle_->setFont(AppFonts::Points::heading());
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyHint_ = new QLabel(empty);
    emptyHint_->setFont(AppFonts::Points::caption());
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setWordWrap(true);
    // When the library could not be read: look at its folder, or load it again.
    loadFailedActions_ = new QWidget(empty);
    auto *actions = new QHBoxLayout(loadFailedActions_);
    actions->addStretch(1);
    auto *openFolder = new QPushButton(L10n::settings(SettingsUIKey::gallery_openFinder), loadFailedActions_);
    openFolder->setObjectName(QStringLiteral("library.openFolder"));
    connect(openFolder, &QPushButton::clicked, this, [this] { revealInFileManager(directory_); });
    auto *retry = new QPushButton(image(ImageUIKey::shared_ai_action_retry), loadFailedActions_);
    retry->setObjectName(QStringLiteral("library.retryLoad"));
    connect(retry, &QPushButton::clicked, this, [this] { library_.loadInBackground(); });
    // Both index files unreadable: the pictures themselves are still there.
    auto *rebuild = new QPushButton(image(ImageUIKey::library_rebuildIndex), loadFailedActions_);
    rebuild->setObjectName(QStringLiteral("library.rebuildIndex"));
    connect(rebuild, &QPushButton::clicked, this, &LibraryPageView::confirmRebuildIndex);
    actions->addWidget(openFolder);
    actions->addWidget(retry);
    actions->addWidget(rebuild);
    actions->addStretch(1);
    loadFailedActions_->hide();
    emptyLayout->addWidget(glyph);
    emptyLayout->addWidget(emptyTitle_);
    emptyLayout->addWidget(emptyHint_);
    emptyLayout->addWidget(loadFailedActions_);
    emptyLayout->addStretch(1);
    content_->addWidget(empty);
    root->addWidget(content_, 1);

    undoBar_ = new InlineUndoBar(
        L10n::shell(ShellUIKey::interaction_trashed), [this] { management_->undoDelete(); },
        [this] { management_->dismissUndo(); }, this);
    root->addWidget(undoBar_);
    undoBar_->hide();

    connect(grid_, &LibraryGridView::entryPressed, this, [this](int row, Qt::KeyboardModifiers mods) {
        if (const LibraryEntry *e = model_->entryAt(row)) choose(*e, mods);
    });
    connect(grid_, &LibraryGridView::entryActivated, this, [this](int row) {
        if (const LibraryEntry *e = model_->entryAt(row)) openPreview(*e);
    });
    connect(grid_, &LibraryGridView::entryContextMenu, this, [this](int row, const QPoint &global) {
        const LibraryEntry *e = model_->entryAt(row);
        if (!e) return;
        QMenu *menu = contextMenu(*e, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(global);
    });
    connect(thumbnails_, &LibraryThumbnailLoader::thumbnailReady, grid_->viewport(),
            [this](const QString &) { grid_->viewport()->update(); });
    connect(session_, &LibraryBrowsingSession::criteriaChanged, this, [this] {
        refreshChrome();
        requery();
    });
    connect(session_, &LibraryBrowsingSession::selectionChanged, this, [this] {
        refreshChrome();
        refreshSidePane();
        grid_->viewport()->update();
    });
    connect(management_, &LibraryManagement::changed, this, [this] {
        refreshChrome();
        refreshDeleteConfirmation();
    });

    QPointer<LibraryPageView> self(this);
    observation_->changed =
        core::ObserverToken(core::NotificationCenter::defaultCenter(),
                            core::NotificationCenter::defaultCenter().addObserver(
                                kLibraryChangedNotification, [self](const QString &, const QVariantMap &) {
                                    if (self) self->reloadEntries();
                                }));
    observation_->loadFailed =
        core::ObserverToken(core::NotificationCenter::defaultCenter(),
                            core::NotificationCenter::defaultCenter().addObserver(
                                kLibraryLoadFailedNotification, [self](const QString &, const QVariantMap &) {
                                    if (self && self->hasPresentation_) self->refreshEmptyState();
                                }));

    // Window-wide: the page is often reached from the sidebar, whose button keeps the focus.
    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &LibraryPageView::focusSearch);

    snapshot_ = std::make_shared<LibraryQuerySnapshot>(options_.previewEntries ? *options_.previewEntries
                                                                               : library_.visibleSnapshot());
    refreshChrome();
    requery();
    // The chrome's symbols and the selection panel are drawn in the colours of
    // their time: drawn again after an appearance switch.
    QObject *follower = new QObject(this);
    followAppearance(follower, [this, first = std::make_shared<bool>(true)] {
        if (std::exchange(*first, false)) return;
        refreshChrome();
        if (!side_->isHidden()) refreshSidePane();
        grid_->viewport()->update();
    });
}

LibraryPageView::~LibraryPageView() {
    cancelCombine();
    if (query_) query_->cancel();
}

const LibraryQueryCache::Result &LibraryPageView::presentation() const {
    return model_->result();
}

LibrarySearchCriteria LibraryPageView::searchCriteria() const {
    return {session_->query(), session_->favoritesOnly(), session_->filter(), session_->oldest(), contentRevision_};
}

LibraryEntries LibraryPageView::selectedEntries() const {
    return session_->selection().selectedEntries(presentation().entries, std::nullopt);
}

std::optional<LibraryEntry> LibraryPageView::focusedEntry() const {
    const auto &focus = session_->selection().focus;
    if (!focus) return std::nullopt;
    for (const LibraryEntry &e : entries())
        if (e.id == *focus) return e;
    return std::nullopt;
}

// --- Header ---

void LibraryPageView::buildHeader(QWidget *header) {
    auto *rows = new QVBoxLayout(header);
    rows->setContentsMargins(14, 8, 14, 8);
    rows->setSpacing(8);

    // Row 1: search.
    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(10);
    auto *field = new QFrame(header);
    field->setObjectName(QStringLiteral("librarySearchField"));
    field->setMaximumWidth(640);
    field->setFixedHeight(32);
    followAppearance(field, [field] {
        QColor border = LibraryPageStyle::accent();
        border.setAlpha(60);
        field->setStyleSheet(
            QStringLiteral("#librarySearchField { border-radius: 8px; background: %1; border: 1px solid %2; }")
                .arg(LibraryPageStyle::surface().name(), border.name(QColor::HexArgb)));
    });
    auto *fieldLayout = new QHBoxLayout(field);
    fieldLayout->setContentsMargins(12, 0, 12, 0);
    fieldLayout->setSpacing(9);
    // A tap on the magnifying glass puts the keyboard in the field.
    auto *glass = new QToolButton(field);
    glass->setObjectName(QStringLiteral("library.searchGlass"));
    glass->setAutoRaise(true);
    glass->setFocusPolicy(Qt::NoFocus);
    glass->setIconSize(QSize(15, 15));
    followAppearance(glass, [glass] {
        glass->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-size: 15px; border: none; padding: 0; }")
                                 .arg(LibraryPageStyle::accent().name()));
        LibraryPageStyle::setSymbol(glass, QStringLiteral("magnifyingglass"), QStringLiteral("⌕"), {},
                                    LibraryPageStyle::accent());
    });
    connect(glass, &QToolButton::clicked, this, &LibraryPageView::focusSearch);
    search_ = new QLineEdit(field);
    search_->setFrame(false);
    search_->setPlaceholderText(image(ImageUIKey::library_searchPlaceholder));
    search_->setAccessibleName(image(ImageUIKey::library_search));
    search_->setObjectName(QStringLiteral("library.search"));
    search_->setFont(AppFonts::Points::body());
    search_->setStyleSheet(QStringLiteral("background: transparent;"));
    search_->setText(session_->query());
    clearSearch_ = new QToolButton(field);
    followAppearance(clearSearch_, [clear = clearSearch_] {
        LibraryPageStyle::setSymbol(clear, QStringLiteral("xmark.circle.fill"), QStringLiteral("✕"), {},
                                    LibraryPageStyle::secondaryText());
    });
    clearSearch_->setAutoRaise(true);
    clearSearch_->setToolTip(image(ImageUIKey::library_clearSearch));
    auto *findHint = new QToolButton(field);
    // The key as the desktop writes it ("Ctrl+F"), the same one the shortcut above takes.
    findHint->setText(QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText));
    findHint->setAutoRaise(true);
    findHint->setFont(AppFonts::Points::caption());
    findHint->setToolTip(image(ImageUIKey::library_searchCurrent));
    fieldLayout->addWidget(glass);
    fieldLayout->addWidget(search_, 1);
    fieldLayout->addWidget(clearSearch_);
    fieldLayout->addWidget(findHint);
    searchRow->addWidget(field, 1);
    searchRow->addStretch(0);
    count_ = new QLabel(header);
    count_->setFont(AppFonts::Points::caption());
    searchRow->addWidget(count_);
    rows->addLayout(searchRow);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString &text) { session_->setQuery(text); });
    connect(clearSearch_, &QToolButton::clicked, this, [this] {
        session_->setQuery(QString());
        focusSearch();
    });
    connect(findHint, &QToolButton::clicked, this, &LibraryPageView::focusSearch);

    // Row 2: commands.
    auto *commands = new QHBoxLayout;
    commands->setSpacing(10);
    auto *projects = new QPushButton(image(ImageUIKey::projects_title), header);
    projects->setEnabled(bool(services_.openProjects));
    connect(projects, &QPushButton::clicked, this, [this] {
        if (services_.openProjects) services_.openProjects();
    });
    multiple_ = new QPushButton(header);
    connect(multiple_, &QPushButton::clicked, this, [this] { setCombining(!combining_); });
    deleteSelected_ = new QPushButton(header);
    followAppearance(deleteSelected_, [button = deleteSelected_] {
        LibraryPageStyle::setSymbol(button, QStringLiteral("trash"), QStringLiteral("🗑"),
                                    image(ImageUIKey::selection_deleteSelected));
    });
    deleteSelected_->setObjectName(QStringLiteral("library.deleteSelection"));
    deleteSelected_->setAccessibleName(image(ImageUIKey::library_removeAction));
    connect(deleteSelected_, &QPushButton::clicked, this, [this] { management_->requestDelete(selectedEntries()); });
    favoritesOnly_ = new QToolButton(header);
    favoritesOnly_->setCheckable(true);
    favoritesOnly_->setToolTip(image(ImageUIKey::library_favoritesOnly));
    connect(favoritesOnly_, &QToolButton::toggled, this, [this](bool on) { session_->setFavoritesOnly(on); });
    listToggle_ = new QToolButton(header);
    connect(listToggle_, &QToolButton::clicked, this, [this] { setListMode(!listMode_); });
    more_ = new QToolButton(header);
    followAppearance(more_, [button = more_] {
        LibraryPageStyle::setSymbol(button, QStringLiteral("ellipsis"), QStringLiteral("⋯"));
    });
    more_->setToolTip(image(ImageUIKey::library_actions));
    more_->setPopupMode(QToolButton::InstantPopup);
    more_->setAutoRaise(true);
    more_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto *menu = new QMenu(more_);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        menu->addAction(image(ImageUIKey::selection_selectAll), this, &LibraryPageView::selectAll)
            ->setEnabled(!presentation().entries.empty());
        menu->addAction(image(ImageUIKey::selection_clear), this, &LibraryPageView::clearSelection)
            ->setEnabled(!session_->selection().ids.isEmpty());
        menu->addSeparator();
        menu->addAction(image(ImageUIKey::library_deleted), this, &LibraryPageView::showRecentlyDeleted);
        menu->addSeparator();
        menu->addAction(image(session_->oldest() ? ImageUIKey::library_newest : ImageUIKey::library_oldest), this,
                        [this] { session_->setOldest(!session_->oldest()); });
        menu->addSeparator();
        menu->addAction(image(ImageUIKey::library_emptyAction), this, &LibraryPageView::confirmEmptyLibrary)
            ->setEnabled(!entries().empty());
    });
    more_->setMenu(menu);
    commands->addWidget(projects);
    commands->addWidget(multiple_);
    commands->addWidget(deleteSelected_);
    commands->addWidget(favoritesOnly_);
    commands->addWidget(listToggle_);
    commands->addWidget(more_);
    commands->addStretch(1);
    rows->addLayout(commands);

    // Row 3: combination progress.
    progressRow_ = new QWidget(header);
    auto *progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    auto *busy = new QProgressBar(progressRow_);
    busy->setRange(0, 0);
    busy->setFixedSize(60, 8);
    busy->setTextVisible(false);
    progressText_ = new QLabel(progressRow_);
    progressText_->setFont(AppFonts::Points::caption());
    auto *cancel = new QPushButton(image(ImageUIKey::shared_ai_action_cancel), progressRow_);
    connect(cancel, &QPushButton::clicked, this, &LibraryPageView::cancelCombine);
    progress->addWidget(busy);
    progress->addWidget(progressText_);
    progress->addStretch(1);
    progress->addWidget(cancel);
    progressRow_->hide();
    rows->addWidget(progressRow_);

    // Row 4: filters and status.
    auto *filters = new QHBoxLayout;
    filters->setSpacing(6);
    const std::vector<std::pair<LibraryFilter, ImageUIKey>> cases = {
        {LibraryFilter::all, ImageUIKey::filter_all},
        {LibraryFilter::longImage, ImageUIKey::filter_long},
        {LibraryFilter::unread, ImageUIKey::filter_unread}};
    for (const auto &[filter, key] : cases) {
        auto *button = new QPushButton(image(key), header);
        button->setFlat(true);
        button->setFont(AppFonts::Points::caption());
        button->setCheckable(true);
        button->setAutoExclusive(false);
        connect(button, &QPushButton::clicked, this, [this, f = filter] { session_->setFilter(f); });
        filterButtons_.push_back(button);
        filters->addWidget(button);
    }
    filters->addStretch(1);
    // The status and the way to deleted screenshots go under the filters where one line cannot hold them all.
    statusGroup_ = new QWidget(header);
    auto *statusRow = new QHBoxLayout(statusGroup_);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    status_ = new QLabel(statusGroup_);
    status_->setFont(AppFonts::Points::caption());
    auto *deleted = new QToolButton(statusGroup_);
    followAppearance(deleted, [deleted] {
        LibraryPageStyle::setSymbol(deleted, QStringLiteral("arrow.uturn.backward.circle"), QStringLiteral("↺"),
                                    image(ImageUIKey::deleted_title));
    });
    deleted->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    deleted->setAutoRaise(true);
    deleted->setFont(AppFonts::Points::caption());
    connect(deleted, &QToolButton::clicked, this, &LibraryPageView::showRecentlyDeleted);
    photoGlyph_ = new QLabel(header);
    followAppearance(photoGlyph_, [glyph = photoGlyph_] {
        LibraryPageStyle::setSymbol(glyph, QStringLiteral("photo"), QStringLiteral("🖼"), 14,
                                    LibraryPageStyle::secondaryText());
    });
    tileSlider_ = new QSlider(Qt::Horizontal, header);
    tileSlider_->setRange(150, 260);
    tileSlider_->setFixedWidth(90);
    tileSlider_->setValue(int(std::clamp(tileWidth_, 150.0, 260.0)));
    tileSlider_->setToolTip(image(ImageUIKey::library_thumbnailSize));
    tileSlider_->setAccessibleName(image(ImageUIKey::library_thumbnailSize));
    connect(tileSlider_, &QSlider::valueChanged, this, [this](int v) { setTileWidth(v); });
    statusRow->addWidget(status_);
    statusRow->addWidget(deleted);
    filters->addWidget(statusGroup_);
    filters->addWidget(photoGlyph_);
    filters->addWidget(tileSlider_);
    rows->addLayout(filters);
    header_ = header;
    filtersRow_ = filters;
}

void LibraryPageView::arrangeFilters() {
    if (!header_ || !filtersRow_) return;
    const QMargins margins = header_->layout()->contentsMargins();
    int needed = margins.left() + margins.right() + statusGroup_->sizeHint().width();
    for (int i = 0; i < filtersRow_->count(); ++i)
        if (QWidget *w = filtersRow_->itemAt(i)->widget(); w && w != statusGroup_ && !w->isHidden())
            needed += w->sizeHint().width() + filtersRow_->spacing();
    const bool twoLines = needed > header_->width();
    if (twoLines == filtersTwoLines_) return;
    filtersTwoLines_ = twoLines;
    auto *rows = static_cast<QVBoxLayout *>(header_->layout());
    if (twoLines) {
        filtersRow_->removeWidget(statusGroup_);
        rows->insertWidget(rows->indexOf(filtersRow_) + 1, statusGroup_, 0, Qt::AlignRight);
    } else {
        rows->removeWidget(statusGroup_);
        filtersRow_->insertWidget(filtersRow_->indexOf(photoGlyph_), statusGroup_);
    }
}

void LibraryPageView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrangeFilters();
}

void LibraryPageView::refreshChrome() {
    const LibrarySelection &selection = session_->selection();
    const LibraryEntries selected = selectedEntries();
    if (search_->text() != session_->query()) search_->setText(session_->query());
    clearSearch_->setVisible(!session_->query().isEmpty());
    count_->setText(L10n::count(ImageUIKey::library_imageCount, presentation().entries.size()));
    multiple_->setText(image(combining_ ? ImageUIKey::selection_done : ImageUIKey::selection_multiple));
    deleteSelected_->setEnabled(LibraryManagement::canManage(selected) && !management_->busy() && !combineRunning_);
    deleteSelected_->setToolTip(L10n::count(ImageUIKey::selection_deleteCount, selected.size()));
    {
        const QSignalBlocker block(favoritesOnly_);
        favoritesOnly_->setChecked(session_->favoritesOnly());
    }
    // Symbols are drawn again only when what they show changes.
    const auto symbolFor = [](QAbstractButton *button, const QString &state, const auto &apply) {
        if (button->property("librarySymbol").toString() == state) return;
        button->setProperty("librarySymbol", state);
        apply();
    };
    const bool favorites = session_->favoritesOnly();
    symbolFor(favoritesOnly_, QString::number(favorites) + QString::number(applicationIsDark()), [&] {
        LibraryPageStyle::setSymbol(favoritesOnly_, favorites ? QStringLiteral("star.fill") : QStringLiteral("star"),
                                    favorites ? QStringLiteral("★") : QStringLiteral("☆"), {},
                                    favorites ? LibraryPageStyle::accent() : QColor());
    });
    symbolFor(listToggle_, QString::number(listMode_) + QString::number(applicationIsDark()), [&] {
        LibraryPageStyle::setSymbol(listToggle_,
                                    listMode_ ? QStringLiteral("square.grid.2x2") : QStringLiteral("list.bullet"),
                                    listMode_ ? QStringLiteral("▦") : QStringLiteral("☰"));
    });
    listToggle_->setToolTip(image(listMode_ ? ImageUIKey::library_grid : ImageUIKey::library_list));
    progressRow_->setVisible(combineRunning_);
    progressText_->setText(image(ImageUIKey::selection_preparing, {QString::number(combineProgress_)}));
    const auto &filters = allLibraryFilters();
    for (size_t i = 0; i < filterButtons_.size(); ++i) {
        const bool on = filters[i] == session_->filter();
        filterButtons_[i]->setChecked(on);
        QColor accent = LibraryPageStyle::accent();
        accent.setAlphaF(0.12f);
        const QString sheet =
            on ? QStringLiteral("QPushButton { color: %1; background: %2; border-radius: 8px; padding: 3px 8px; }")
                     .arg(LibraryPageStyle::accent().name(), accent.name(QColor::HexArgb))
               // A button with a style sheet keeps the text colour of its polish: the
               // sheet names it, so an appearance switch gives it the new one.
               : QStringLiteral("QPushButton { color: %1; border-radius: 8px; padding: 3px 8px; }")
                     .arg(QApplication::palette().color(QPalette::ButtonText).name());
        // Setting a style sheet polishes the button again, even an equal one.
        if (filterButtons_[i]->styleSheet() != sheet) filterButtons_[i]->setStyleSheet(sheet);
    }
    status_->setText(selection.ids.size() >= 2
                         ? image(ImageUIKey::selection_selectedCount, {QString::number(selection.ids.size())})
                         : image(ImageUIKey::selection_shortcuts));
    photoGlyph_->setVisible(!listMode_);
    tileSlider_->setVisible(!listMode_);
    undoBar_->setVisible(!management_->undoEntries().empty());
    undoBar_->setBusy(management_->busy());
    arrangeFilters(); // the status's text may have grown
}

// --- Loading and querying ---

namespace {

// A folder not made yet is made where its nearest existing parent can be written.
bool folderWritable(const QString &path) {
    QFileInfo info(path);
    while (!info.exists()) {
        const QFileInfo parent(info.absolutePath());
        if (parent.absoluteFilePath() == info.absoluteFilePath()) return false;
        info = parent;
    }
    return info.isDir() && info.isWritable();
}

} // namespace

void LibraryPageView::refreshFolderNotice() {
    const QString folder = library_.directory();
    const bool writable = folderWritable(folder);
    if (!writable)
        folderNotice_->setText(image(ImageUIKey::library_folderReadOnly, {QDir::toNativeSeparators(folder)}));
    folderNotice_->setVisible(!writable);
}

void LibraryPageView::reloadEntries() {
    // Entries restored from the trash elsewhere leave the undo offer.
    management_->refreshUndo();
    refreshFolderNotice();
    snapshot_ = std::make_shared<LibraryQuerySnapshot>(options_.previewEntries ? *options_.previewEntries
                                                                               : library_.visibleSnapshot());
    ++contentRevision_;
    thumbnails_->retryFailures();
    requery();
}

void LibraryPageView::requery() {
    const LibrarySearchCriteria criteria = searchCriteria();
    if (evaluating_ && *evaluating_ == criteria) return;
    if (query_) {
        query_->disconnect(this);
        query_->cancel();
        query_->deleteLater();
    }
    evaluating_ = criteria;
    query_ = new QFutureWatcher<LibraryQueryCache::Result>(this);
    QFutureWatcher<LibraryQueryCache::Result> *watcher = query_;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, criteria] {
        if (watcher != query_) return;
        query_ = nullptr;
        evaluating_.reset();
        watcher->deleteLater();
        if (watcher->isCanceled() || watcher->future().resultCount() == 0) return;
        applyResult(criteria, watcher->future().takeResult());
    });
    watcher->setFuture(LibraryQueryCache::evaluate(snapshot_, criteria));
}

void LibraryPageView::applyResult(const LibrarySearchCriteria &criteria, LibraryQueryCache::Result result) {
    // A result for outdated entries or settings never reaches the screen.
    if (!(searchCriteria() == criteria)) return;
    model_->setResult(std::move(result));
    hasPresentation_ = true;
    LibrarySelection selection = session_->selection();
    selection.retain(model_->order());
    session_->setSelection(selection);
    refreshEmptyState();
    refreshChrome();
    refreshSidePane();
    if (selection.focus)
        if (QModelIndex index = model_->indexOf(*selection.focus); index.isValid()) grid_->scrollTo(index);
    emit presentationChanged();
}

void LibraryPageView::refreshEmptyState() {
    if (!presentation().entries.empty()) {
        content_->setCurrentIndex(0);
        return;
    }
    // An unreadable library is not an empty one: say so, and what can be done.
    const std::optional<QString> failure =
        options_.previewEntries || !entries().empty() ? std::nullopt : library_.loadFailure();
    if (failure) {
        emptyTitle_->setText(image(ImageUIKey::library_loadFailed));
        emptyHint_->setText(*failure);
    } else {
        emptyTitle_->setText(image(entries().empty() ? ImageUIKey::library_emptyTitle : ImageUIKey::library_noResults));
        emptyHint_->setText(image(entries().empty() ? ImageUIKey::library_emptyHint : ImageUIKey::library_searchHint));
    }
    loadFailedActions_->setVisible(failure.has_value());
    content_->setCurrentIndex(1);
}

void LibraryPageView::confirmRebuildIndex() {
    auto *box = new QMessageBox(QMessageBox::Warning, image(ImageUIKey::library_rebuildIndex),
                                image(ImageUIKey::library_rebuildTitle), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("library.rebuildConfirm"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(image(ImageUIKey::library_rebuildDetail));
    QPushButton *rebuild = box->addButton(image(ImageUIKey::library_rebuildIndex), QMessageBox::AcceptRole);
    box->setDefaultButton(box->addButton(image(ImageUIKey::shared_ai_action_cancel), QMessageBox::RejectRole));
    connect(box, &QMessageBox::finished, this, [this, box, rebuild] {
        if (box->clickedButton() == rebuild) library_.rebuildIndexInBackground();
    });
    box->open();
}

QString LibraryPageView::emptyTitle() const {
    return content_->currentIndex() == 1 ? emptyTitle_->text() : QString();
}

QString LibraryPageView::emptyDescription() const {
    return content_->currentIndex() == 1 ? emptyHint_->text() : QString();
}

// --- Side pane ---

void LibraryPageView::refreshSidePane() {
    const LibraryEntries selected = selectedEntries();
    if (selected.empty()) {
        side_->hide();
        return;
    }
    if (side_->isHidden()) {
        side_->show();
        // The splitter keeps the sizes it had before the pane existed, which
        // left a strip beside the fixed-width pane: the grid takes the rest.
        const int rest = split_->width() - side_->width() - split_->handleWidth();
        if (rest > 0) split_->setSizes({rest, side_->width()});
    }
    if (selected.size() == 1) {
        inspector_->setEntry(selected.front());
        sideStack_->setCurrentWidget(inspector_);
        return;
    }
    // The selection panel is rebuilt from the current state.
    QLayout *old = selectionPanel_->layout();
    while (QLayoutItem *item = old->takeAt(0)) {
        // Hidden at once: until its deferred deletion an old heading was
        // painted under the new one.
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    auto *layout = static_cast<QVBoxLayout *>(old);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    const int count = int(session_->selection().ids.size());
    const bool manageable = LibraryManagement::canManage(selected) && !management_->busy();
    const bool allFavorite =
        std::all_of(selected.begin(), selected.end(), [](const LibraryEntry &e) { return e.isFavorite(); });

    auto *heading = new QWidget(selectionPanel_);
    auto *headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(image(ImageUIKey::selection_count, {QString::number(count)}), heading);
    title->setFont(AppFonts::Points::heading());
    auto *close = new QToolButton(heading);
    LibraryPageStyle::setSymbol(close, QStringLiteral("xmark"), QStringLiteral("✕"));
    close->setAutoRaise(true);
    close->setToolTip(image(ImageUIKey::selection_clear));
    connect(close, &QToolButton::clicked, this, [this] {
        clearSelection();
        setCombining(false);
    });
    headingRow->addWidget(title);
    headingRow->addStretch(1);
    headingRow->addWidget(close);
    layout->addWidget(heading);

    const auto button = [&](const QString &text, bool enabled, auto action) {
        auto *b = new QPushButton(text, selectionPanel_);
        b->setEnabled(enabled);
        connect(b, &QPushButton::clicked, this, action);
        layout->addWidget(b);
        return b;
    };
    const auto symbol = [](QPushButton *b, const char *name, const QString &glyph) {
        LibraryPageStyle::setSymbol(b, QString::fromLatin1(name), glyph, b->text());
    };
    symbol(button(image(allFavorite ? ImageUIKey::selection_unfavorite : ImageUIKey::selection_favorite), manageable,
                  [this] { management_->toggleFavorite(selectedEntries()); }),
           "star", QStringLiteral("☆"));
    symbol(button(L10n::count(ImageUIKey::selection_deleteCount, selected.size()), manageable && !combineRunning_,
                  [this] { management_->requestDelete(selectedEntries()); }),
           "trash", QStringLiteral("🗑"));
    layout->addWidget(LibraryPageStyle::divider(selectionPanel_));
    const bool combinable = count <= kCombineLimit && !combineRunning_;
    symbol(button(image(ImageUIKey::selection_copyCombined), combinable, [this] { combineSelection(false); }),
           "doc.on.doc", QStringLiteral("⧉"));
    symbol(button(image(ImageUIKey::selection_write), combinable && bool(services_.composeFromImages),
                  [this] { combineSelection(true); }),
           "sparkles", QStringLiteral("✨"));
    symbol(button(image(ImageUIKey::selection_share), count <= kShareLimit && bool(services_.share),
                  [this] {
                      if (services_.share) services_.share(selectedEntries());
                  }),
           "arrow.up.forward.app", QStringLiteral("↗"));
    QPushButton *collage = button(image(ImageUIKey::selection_startCollage), combinable && bool(services_.openCollage),
                                  [this] { startCollage(); });
    symbol(collage, "rectangle.3.group", QStringLiteral("▤"));
    collage->setDefault(true);
    if (count > kCombineLimit) {
        auto *limit = new QLabel(image(ImageUIKey::selection_limit), selectionPanel_);
        limit->setFont(AppFonts::Points::caption());
        limit->setStyleSheet(QStringLiteral("color: #d9822b;"));
        limit->setWordWrap(true);
        layout->addWidget(limit);
    }
    layout->addWidget(LibraryPageStyle::divider(selectionPanel_));
    for (ImageUIKey key : {combining_ ? ImageUIKey::selection_modeHint : ImageUIKey::selection_normalHint,
                           ImageUIKey::selection_orderHint}) {
        auto *hint = new QLabel(image(key), selectionPanel_);
        hint->setFont(AppFonts::Points::caption());
        hint->setWordWrap(true);
        QPalette pal = hint->palette();
        pal.setColor(QPalette::WindowText, LibraryPageStyle::secondaryText());
        hint->setPalette(pal);
        layout->addWidget(hint);
    }
    layout->addStretch(1);
    sideStack_->setCurrentWidget(selectionPanel_);
}

// --- Selection and keyboard ---

void LibraryPageView::selectAll() {
    LibrarySelection selection;
    for (const LibraryEntry &e : presentation().entries) selection.ids.insert(e.id);
    if (!presentation().entries.empty()) {
        selection.focus = presentation().entries.front().id;
        selection.anchor = selection.focus;
    }
    session_->setSelection(selection);
}

void LibraryPageView::clearSelection() {
    session_->select(std::nullopt);
}

void LibraryPageView::choose(const LibraryEntry &entry, Qt::KeyboardModifiers modifiers) {
    grid_->setFocus(Qt::MouseFocusReason);
    LibrarySelection selection = session_->selection();
    selection.click(entry.id, model_->order(), (modifiers & Qt::ControlModifier) || combining_,
                    bool(modifiers & Qt::ShiftModifier));
    session_->setSelection(selection);
}

void LibraryPageView::openPreview(const LibraryEntry &entry) {
    QPointer<LibraryBrowsingSession> session(session_);
    preview_.show(
        presentation().entries, entry.id,
        [session](const QUuid &id) {
            if (session) session->select(id);
        },
        services_.openInEditor, services_.pins);
}

bool LibraryPageView::previewFocusedEntry() {
    const std::optional<LibraryEntry> entry = focusedEntry();
    if (!entry) return false;
    openPreview(*entry);
    return true;
}

bool LibraryPageView::deleteSelectionFromKeyboard() {
    const LibraryEntries selected = selectedEntries();
    if (!LibraryManagement::canManage(selected) || management_->busy() || combineRunning_) return false;
    management_->requestDelete(selected);
    return true;
}

bool LibraryPageView::moveFocus(int key, Qt::KeyboardModifiers modifiers) {
    const int dx = key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : 0;
    const int dy = key == Qt::Key_Up ? -1 : key == Qt::Key_Down ? 1 : 0;
    const std::optional<QUuid> target =
        session_->selection().moveTarget(dx, dy, model_->sectionIds(), grid_->columns());
    if (!target) return false;
    LibrarySelection selection = session_->selection();
    bool extended = false;
    if ((modifiers & Qt::ShiftModifier) && selection.anchor) {
        const std::vector<QUuid> order = model_->order();
        const auto a = std::find(order.begin(), order.end(), *selection.anchor);
        const auto t = std::find(order.begin(), order.end(), *target);
        if (a != order.end() && t != order.end()) {
            const auto [from, to] = std::minmax(a, t);
            selection.ids = QSet<QUuid>(from, to + 1);
            selection.focus = *target;
            extended = true;
        }
    }
    if (!extended) {
        selection.ids = {*target};
        selection.focus = *target;
        selection.anchor = *target;
    }
    session_->setSelection(selection);
    if (QModelIndex index = model_->indexOf(*target); index.isValid()) grid_->scrollTo(index);
    return true;
}

bool LibraryPageView::handleKey(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Space:
        return previewFocusedEntry();
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return deleteSelectionFromKeyboard();
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return moveFocus(event->key(), event->modifiers());
    case Qt::Key_A:
        if (!(event->modifiers() & Qt::ControlModifier)) return false;
        selectAll();
        return true;
    case Qt::Key_Escape:
        cancelCombine();
        clearSelection();
        setCombining(false);
        return true;
    default:
        return false;
    }
}

bool LibraryPageView::handleEditCommand(EditCommandEvent *event) {
    switch (event->command()) {
    case EditCommand::selectAll:
        if (event->validating())
            event->setEnabled(!presentation().entries.empty());
        else
            selectAll();
        return true;
    case EditCommand::copy:
        if (event->validating())
            event->setEnabled(copyableEntry().has_value());
        else
            copySelection();
        return true;
    default:
        return false;
    }
}

std::optional<LibraryEntry> LibraryPageView::copyableEntry() const {
    const LibraryEntries selected = selectedEntries();
    if (selected.size() != 1 || selected.front().vaultTransferID) return std::nullopt;
    return selected.front();
}

void LibraryPageView::copySelection() {
    if (const std::optional<LibraryEntry> entry = copyableEntry())
        withOriginalImage(
            *entry, [pins = services_.pins](const QImage &img) { PinWindowStack::copyImage(img, pins); }, directory_);
}

void LibraryPageView::setCombining(bool on) {
    if (combining_ == on) return;
    combining_ = on;
    refreshChrome();
    refreshSidePane();
}

void LibraryPageView::setListMode(bool list) {
    listMode_ = list;
    platform::Settings::libraryListMode.write(list);
    grid_->setListMode(list);
    refreshChrome();
}

void LibraryPageView::setTileWidth(double width) {
    tileWidth_ = width;
    platform::Settings::libraryTileWidth.write(width);
    grid_->setTileWidth(width);
}

void LibraryPageView::focusSearch() {
    search_->setFocus(Qt::ShortcutFocusReason);
}

// --- Deletion, emptying, recently deleted ---

void LibraryPageView::refreshDeleteConfirmation() {
    if (!management_->showingDeleteConfirmation()) {
        if (deleteAlert_) {
            QMessageBox *alert = deleteAlert_;
            deleteAlert_ = nullptr;
            alert->close();
            alert->deleteLater();
        }
        return;
    }
    if (deleteAlert_) return;
    const int count = management_->deletion() ? int(management_->deletion()->entries.size()) : 0;
    deleteAlert_ = new QMessageBox(QMessageBox::Warning, L10n::count(ImageUIKey::selection_deleteTitle, count),
                                   L10n::count(ImageUIKey::selection_deleteTitle, count), QMessageBox::NoButton, this);
    deleteAlert_->setInformativeText(image(ImageUIKey::library_removeHint));
    QPushButton *cancel = deleteAlert_->addButton(image(ImageUIKey::shared_ai_action_cancel), QMessageBox::RejectRole);
    QPushButton *remove =
        deleteAlert_->addButton(image(ImageUIKey::library_removeAction), QMessageBox::DestructiveRole);
    deleteAlert_->setDefaultButton(cancel);
    QMessageBox *alert = deleteAlert_;
    connect(alert, &QMessageBox::finished, this, [this, alert, remove] {
        const bool confirmed = alert->clickedButton() == remove;
        if (deleteAlert_ == alert) deleteAlert_ = nullptr;
        alert->deleteLater();
        if (confirmed) {
            cancelCombine();
            management_->confirmDelete();
        } else {
            management_->cancelDelete();
        }
    });
    alert->open();
}

void LibraryPageView::confirmEmptyLibrary() {
    QMessageBox alert(QMessageBox::Warning, image(ImageUIKey::library_clearTitle),
                      image(ImageUIKey::library_clearTitle), QMessageBox::NoButton, this);
    alert.setInformativeText(image(ImageUIKey::library_clearHint));
    QPushButton *remove = alert.addButton(image(ImageUIKey::library_removeAction), QMessageBox::DestructiveRole);
    alert.addButton(image(ImageUIKey::shared_ai_action_cancel), QMessageBox::RejectRole);
    alert.exec();
    if (alert.clickedButton() == remove) library_.remove(library_.visibleSnapshot());
}

void LibraryPageView::showRecentlyDeleted() {
    auto *sheet = new LibraryRecentlyDeletedView(library_, library_.deletedSnapshot(), directory_, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

// --- Context menu ---

QMenu *LibraryPageView::contextMenu(const LibraryEntry &entry, QWidget *parent) {
    auto *menu = new QMenu(parent);
    const LibraryEntries acting = session_->selection().selectedEntries(presentation().entries, entry.id);
    const bool manageable = LibraryManagement::canManage(acting) && !management_->busy();
    const LibraryPageServices &s = services_;
    if (acting.size() < 2) {
        const LibraryEntry e = entry;
        const bool pending = e.vaultTransferID.has_value();
        const auto add = [&](const QString &text, bool enabled, auto action) {
            QAction *a = menu->addAction(text, this, action);
            a->setEnabled(enabled && !pending);
            return a;
        };
        add(image(ImageUIKey::library_edit), bool(s.openInEditor), [this, e] { services_.openInEditor(e); });
        add(image(ImageUIKey::library_large), true, [this, e] { openPreview(e); });
        add(image(e.isFavorite() ? ImageUIKey::library_unfavorite : ImageUIKey::shared_capture_sticker_bookmark), true,
            [this, e] { library_.update(e, [](LibraryEntry &x) { x.favorite = !x.favorite.value_or(false); }); });
        add(image(ImageUIKey::library_chat), bool(s.chat) && !e.ocr.isEmpty(), [this, e] { services_.chat(e); });
        QAction *create = add(image(ImageUIKey::library_create), bool(s.collectImage) && s.composes, [this, e] {
            withOriginalImage(
                e, [e, collect = services_.collectImage](const QImage &img) { collect(img, e, true); }, directory_);
        });
        LibraryPageStyle::setSymbol(create, QStringLiteral("sparkles"), QStringLiteral("✨"), create->text());
        add(image(ImageUIKey::library_collect), bool(s.collectImage), [this, e] {
            withOriginalImage(
                e, [e, collect = services_.collectImage](const QImage &img) { collect(img, e, false); }, directory_);
        });
        add(image(ImageUIKey::action_pin), true, [this, e] {
            withOriginalImage(
                e, [pins = services_.pins](const QImage &img) { pinLibraryImage(img, pins); }, directory_);
        });
        add(image(ImageUIKey::library_copyImage), true, [this, e] {
            withOriginalImage(
                e, [pins = services_.pins](const QImage &img) { PinWindowStack::copyImage(img, pins); }, directory_);
        });
        QAction *share =
            add(image(ImageUIKey::shared_capture_more_share), bool(s.share), [this, e] { services_.share({e}); });
        LibraryPageStyle::setSymbol(share, QStringLiteral("arrow.up.forward.app"), QStringLiteral("↗"), share->text());
        add(image(ImageUIKey::shared_video_delivery_saveAs), true, [this, e] {
            QPointer<LibraryPageView> self(this);
            withOriginalImage(
                e,
                [self, pins = services_.pins](const QImage &img) {
                    presentImageSavePanel(img, pins, self ? self->window() : nullptr);
                },
                directory_);
        });
        add(L10n::settings(SettingsUIKey::gallery_openFinder), true,
            [this, e] { revealInFileManager(directory_ + QLatin1Char('/') + e.file); });
        const bool failedWrite = library_.enrichment().hasFailedWrite(e.id);
        if (e.isWaitingForRecognition() || e.isTaggingPending())
            add(image(ImageUIKey::processing_cancel), true, [this, e] { library_.cancelEnrichment(e); });
        add(image(ImageUIKey::library_recognizeAgain), !e.isWaitingForRecognition() || failedWrite,
            [this, e] { library_.enqueueOCR(e); });
        if (e.canRetryTags() || (failedWrite && !e.ocr.isEmpty() && !e.isWaitingForRecognition()))
            add(image(ImageUIKey::tags_retry), true, [this, e] { library_.requestTags(e); });
        menu->addSeparator();
        QAction *vault = menu->addAction(image(pending ? ImageUIKey::library_vaultResume : ImageUIKey::library_vault),
                                         this, [this, e] { services_.transferToVault(e); });
        LibraryPageStyle::setSymbol(vault, QStringLiteral("lock.shield"), QStringLiteral("🛡"), vault->text());
        vault->setEnabled(bool(s.transferToVault));
        QAction *remove = menu->addAction(image(ImageUIKey::library_remove), this,
                                          [this, acting] { management_->requestDelete(acting); });
        remove->setEnabled(manageable && !combineRunning_);
        return menu;
    }
    QAction *heading = menu->addAction(image(ImageUIKey::selection_count, {QString::number(acting.size())}));
    heading->setEnabled(false);
    const bool allFavorite =
        std::all_of(acting.begin(), acting.end(), [](const LibraryEntry &e) { return e.isFavorite(); });
    menu->addAction(image(allFavorite ? ImageUIKey::selection_unfavorite : ImageUIKey::selection_favorite), this,
                    [this, acting] { management_->toggleFavorite(acting); })
        ->setEnabled(manageable);
    QAction *shareAll =
        menu->addAction(image(ImageUIKey::selection_share), this, [this, acting] { services_.share(acting); });
    LibraryPageStyle::setSymbol(shareAll, QStringLiteral("arrow.up.forward.app"), QStringLiteral("↗"),
                                shareAll->text());
    shareAll->setEnabled(bool(s.share) && acting.size() <= size_t(kShareLimit) && LibraryManagement::canManage(acting));
    menu->addSeparator();
    menu->addAction(L10n::count(ImageUIKey::selection_deleteCount, acting.size()), this,
                    [this, acting] { management_->requestDelete(acting); })
        ->setEnabled(manageable && !combineRunning_);
    return menu;
}

// --- Combining ---

// Combined in the order they were picked, as the selection panel says.
QStringList LibraryPageView::selectedFiles() const {
    QStringList files;
    for (const LibraryEntry &e : session_->selection().entriesInPickedOrder(presentation().entries))
        files << directory_ + QLatin1Char('/') + e.file;
    return files;
}

void LibraryPageView::cancelCombine() {
    combineGeneration_ = QUuid::createUuid();
    if (combineCancel_) combineCancel_->store(true);
    combineCancel_.reset();
    if (!combineRunning_) return;
    combineRunning_ = false;
    if (isVisible()) {
        refreshChrome();
        refreshSidePane();
    }
}

void LibraryPageView::finishCombine(const QUuid &generation) {
    // A replaced or cancelled run never clears a newer run's handle.
    if (generation != combineGeneration_) return;
    combineRunning_ = false;
    combineCancel_.reset();
    refreshChrome();
    refreshSidePane();
}

void LibraryPageView::combineSelection(bool write) {
    if (combineRunning_) return;
    const QStringList files = selectedFiles();
    // Copy and write carry a generation like the collage, so a cancelled run
    // ending late cannot end a newer one.
    combineGeneration_ = QUuid::createUuid();
    const QUuid generation = combineGeneration_;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    combineCancel_ = cancelled;
    combineRunning_ = true;
    refreshChrome();
    refreshSidePane();
    QPointer<LibraryPageView> self(this);
    auto future = QtConcurrent::run(
        [combine = &combine_, files, cancelled, write]() -> std::pair<QImage, LibraryCombineLoader::Loaded> {
            LibraryCombineLoader::Loaded loaded = combine->images(files, {}, [cancelled] { return cancelled->load(); });
            if (write || cancelled->load()) return {QImage(), std::move(loaded)};
            const auto [document, images] = makeCombinedImageDocument(loaded);
            QImage rendered = renderCombinedImage(document, images);
            if (rendered.isNull()) throw LibraryCombineError(LibraryCombineError::limit);
            return {std::move(rendered), {}};
        });
    future |
        core::then(this,
                   [self, generation, cancelled, write](const std::pair<QImage, LibraryCombineLoader::Loaded> &result) {
                       if (!self || cancelled->load()) return;
                       if (write) {
                           std::vector<QImage> images;
                           for (const auto &[img, name] : result.second) images.push_back(img);
                           if (self->services_.composeFromImages)
                               self->services_.composeFromImages(images, image(ImageUIKey::source_libraryMultiple));
                       } else {
                           PinWindowStack::copyImage(result.first, self->services_.pins);
                       }
                       self->finishCombine(generation);
                   }) |
        core::onFailed(this, [self, generation, cancelled](const std::exception &error) {
            if (!self) return;
            if (!cancelled->load()) presentErrorAlert(image(ImageUIKey::selection_combineIncomplete), error);
            self->finishCombine(generation);
        });
}

void LibraryPageView::startCollage() {
    if (combineRunning_) return;
    const LibraryEntries selected = selectedEntries();
    if (selected.size() < 2 || selected.size() > size_t(kCombineLimit)) return;
    combineGeneration_ = QUuid::createUuid();
    const QUuid generation = combineGeneration_;
    combineProgress_ = 0;
    const QStringList files = selectedFiles();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    combineCancel_ = cancelled;
    combineRunning_ = true;
    refreshChrome();
    refreshSidePane();
    QPointer<LibraryPageView> self(this);
    auto progress = [self, generation](int count) {
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, count] {
                if (!self || self->combineGeneration_ != generation) return;
                self->combineProgress_ = count;
                self->refreshChrome();
            },
            Qt::QueuedConnection);
    };
    QtConcurrent::run([combine = &combine_, files, cancelled, progress] {
        return combine->images(files, progress, [cancelled] { return cancelled->load(); });
    }) | core::then(this, [self, generation, cancelled](const LibraryCombineLoader::Loaded &loaded) {
        if (!self || cancelled->load() || self->combineGeneration_ != generation) return;
        if (self->services_.openCollage && self->services_.openCollage(loaded)) self->setCombining(false);
        self->finishCombine(generation);
    }) | core::onFailed(this, [self, generation, cancelled](const std::exception &error) {
        if (!self) return;
        if (!cancelled->load() && self->combineGeneration_ == generation)
            presentErrorAlert(image(ImageUIKey::error_combine), error);
        self->finishCombine(generation);
    });
}

// --- Lifecycle ---

void LibraryPageView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    refreshFolderNotice();
    refreshChrome();
}

void LibraryPageView::hideEvent(QHideEvent *event) {
    // Leaving the page stops a combination and withdraws a pending
    // confirmation; the offer to undo a deletion is for this visit only.
    cancelCombine();
    management_->cancelDelete();
    if (!event->spontaneous()) management_->dismissUndo();
    QWidget::hideEvent(event);
}

} // namespace tessaron
