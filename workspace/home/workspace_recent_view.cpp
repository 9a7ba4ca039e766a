#include "workspace/home/workspace_recent_view.h"
#include "markdown/layout_cost.h"
#include "markdown/reading_document.h"
#include "core/continuation.h"
#include "core/notification_names.h"
#include "core/json_coding.h"

#include "ai/ui/ai_request_preview.h"
#include "core/notification_center.h"
#include "core/serial_queue.h"
#include "knowledge/notes/note_edit_recovery_journal.h"
#include "knowledge/store/workspace_snapshot.h"
#include "library/pins/pin_window_stack.h"
#include "library/store/library_store.h"
#include "workspace/home/workspace_home_assets.h"
#include "workspace/home/workspace_recent_session.h"
#include "workspace/home/yesterday_review_card.h"
#include "workspace/home/yesterday_review_model.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "appearance/symbol_icon.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_page_set.h"
#include "appearance/theme.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/generated/image_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/failure_sentence.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QAbstractTextDocumentLayout>
#include <QTextBrowser>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {
const QString kCardsChanged = core::Notifications::captureCardsChanged();

QColor secondaryColor() {
    return WorkspaceTheme::current(ThemeColor::secondaryText);
}

QLabel *textLabel(const QString &text, const QFont &font, QWidget *parent, bool secondary = false) {
    return makeLabel(text, font, parent, {.tone = secondary ? TextTone::secondary : TextTone::primary});
}

// The first `characters` user-perceived characters of a text, fewer when
// laying them out would cost more than `budget` (a line of flags or
// skin-toned emoji costs a hundred times a line of letters); never ending
// inside a character.
// A note's excerpt: its first 1,600 characters, as many as a preview lays
// out in a few milliseconds.
constexpr qsizetype excerptCharacters = 1'600;
constexpr qint64 excerptCost = 32'000;

QString affordableStart(const QString &text, qsizetype characters, qint64 budget) {
    return text.left(markdown::affordableLength(text, characters, budget));
}

// Headings of a note excerpt stay close to the body size.
void compactHeadings(QTextDocument *document) {
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level <= 0) continue;
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::StartOfBlock);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setProperty(QTextFormat::FontSizeAdjustment, 0);
        QFont font = AppFonts::body();
        font.setPixelSize(level == 1 ? 15 : level == 2 ? 14 : 13);
        font.setWeight(QFont::DemiBold);
        format.setFont(font);
        cursor.mergeCharFormat(format);
    }
}

QFrame *divider(QWidget *parent, bool vertical) {
    auto *line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette pal = line->palette();
    QColor c = WorkspaceTheme::current(ThemeColor::hairline);
    c.setAlphaF(float(c.alphaF() * 0.4 + 0.2));
    pal.setColor(QPalette::WindowText, c);
    line->setPalette(pal);
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    return line;
}

QString kindLabel(WorkspaceRecentItem::Kind kind) {
    switch (kind) {
    case WorkspaceRecentItem::Kind::all:
        return L10n::shell(ShellUIKey::recent_all);
    case WorkspaceRecentItem::Kind::picture:
        return L10n::shell(ShellUIKey::recent_pictures);
    case WorkspaceRecentItem::Kind::note:
        return L10n::shell(ShellUIKey::recent_notes);
    case WorkspaceRecentItem::Kind::card:
        return L10n::shell(ShellUIKey::recent_cards);
    }
    return {};
}

QString kindSymbol(WorkspaceRecentItem::Kind kind) {
    switch (kind) {
    case WorkspaceRecentItem::Kind::all:
        return QStringLiteral("clock");
    case WorkspaceRecentItem::Kind::picture:
        return QStringLiteral("photo");
    case WorkspaceRecentItem::Kind::note:
        return QStringLiteral("doc.text");
    case WorkspaceRecentItem::Kind::card:
        return QStringLiteral("rectangle.portrait");
    }
    return {};
}

QImage thumbnailOf(const WorkspaceRecentItem &item) {
    if (auto *picture = std::get_if<WorkspaceRecentItem::PictureContent>(&item.content))
        return picture->picture.thumbnail;
    if (auto *card = std::get_if<HomeCard>(&item.content)) return card->thumbnail;
    return {};
}

// One row of the list: thumbnail, title, kind and date; tinted when selected.
class RecentRow : public QAbstractButton {
  public:
    RecentRow(const WorkspaceRecentItem &item, bool compact, QWidget *parent)
        : QAbstractButton(parent), id_(item.id), kind_(item.kind), title_(homeShownTitle(item.title)),
          compact_(compact), thumbnail_(thumbnailOf(item)) {
        setObjectName(QStringLiteral("home.recent.") + item.id);
        setToolTip(title_);
        setAccessibleName(title_);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        caption_ = kindLabel(item.kind) + QStringLiteral(" \u00B7 ") +
                   L10n::interfaceFormatted(core::fromReferenceSeconds(item.date).toLocalTime(), DateStyle::medium,
                                            DateStyle::shortStyle);
        setMinimumHeight(42 + 16);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    const QString &id() const { return id_; }
    QSize sizeHint() const override { return {240, 58}; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
        if (isChecked() || underMouse()) {
            QColor fill = accent;
            fill.setAlphaF(isChecked() ? 0.1f : 0.04f);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 8, 8);
            p.fillPath(path, fill);
        }
        const QRectF thumb(8, (height() - 42) / 2.0, 48, 42);
        QPainterPath well;
        well.addRoundedRect(thumb, 6, 6);
        QColor wash = accent;
        wash.setAlphaF(0.04f);
        p.fillPath(well, wash);
        if (!thumbnail_.isNull() && kind_ != WorkspaceRecentItem::Kind::note) {
            p.save();
            p.setClipPath(well);
            QSizeF size = QSizeF(thumbnail_.size()).scaled(thumb.size(), Qt::KeepAspectRatio);
            QRectF target(QPointF(0, 0), size);
            target.moveCenter(thumb.center());
            p.drawImage(target, thumbnail_);
            p.restore();
        } else {
            const int side = kind_ == WorkspaceRecentItem::Kind::note ? 20 : 18;
            const QPixmap symbol = symbolPixmap(kindSymbol(kind_), side, accent, devicePixelRatioF());
            if (!symbol.isNull()) {
                QRectF target(QPointF(0, 0), QSizeF(side, side));
                target.moveCenter(thumb.center());
                p.drawPixmap(target.toRect(), symbol);
            }
        }
        const int left = 8 + 48 + 10;
        const int right = width() - 8 - (compact_ ? 18 : 0);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(AppFonts::body());
        const QFontMetrics body(AppFonts::body());
        const QFontMetrics small(AppFonts::caption());
        const int textHeight = body.lineSpacing() * 2 + 4 + small.lineSpacing();
        QRect titleBox(left, 0, std::max(10, right - left), body.lineSpacing() * 2);
        const bool twoLines = body.horizontalAdvance(title_) > titleBox.width();
        const int used = (twoLines ? body.lineSpacing() * 2 : body.lineSpacing()) + 4 + small.lineSpacing();
        int top = (height() - std::min(used, textHeight)) / 2;
        titleBox.moveTop(top);
        titleBox.setHeight(twoLines ? body.lineSpacing() * 2 : body.lineSpacing());
        QString shown = title_;
        if (twoLines) {
            // Wrap into at most two lines, eliding the second.
            QTextLayout layout(title_, AppFonts::body());
            layout.beginLayout();
            QTextLine first = layout.createLine();
            first.setLineWidth(titleBox.width());
            const int cut = first.textLength();
            layout.endLayout();
            const QString line1 = title_.left(cut);
            const QString line2 = body.elidedText(title_.mid(cut).trimmed(), Qt::ElideRight, titleBox.width());
            p.drawText(QRect(left, top, titleBox.width(), body.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line1);
            p.drawText(QRect(left, top + body.lineSpacing(), titleBox.width(), body.lineSpacing()),
                       Qt::AlignLeft | Qt::AlignVCenter, line2);
        } else {
            p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, shown);
        }
        p.setFont(AppFonts::caption());
        p.setPen(secondaryColor());
        p.drawText(QRect(left, titleBox.bottom() + 5, titleBox.width(), small.lineSpacing()),
                   Qt::AlignLeft | Qt::AlignVCenter, small.elidedText(caption_, Qt::ElideRight, titleBox.width()));
        if (compact_) {
            const QPixmap chevron =
                symbolPixmap(QStringLiteral("chevron.right"), 10, secondaryColor(), devicePixelRatioF());
            p.drawPixmap(QRect(width() - 20, (height() - 10) / 2, 10, 10), chevron);
        }
    }
    void enterEvent(QEnterEvent *event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }

  private:
    QString id_;
    WorkspaceRecentItem::Kind kind_;
    QString title_;
    QString caption_;
    bool compact_;
    QImage thumbnail_;
};

// A panel painted in the workspace canvas colour.
class CanvasPanel : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), WorkspaceTheme::current(ThemeColor::canvas));
    }
};

// Note text as formatted Markdown; it loads no resource and follows only web and mail links.
class NoteExcerpt : public QTextBrowser {
  public:
    explicit NoteExcerpt(const QString &markdown, QWidget *parent) : QTextBrowser(parent) {
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFont(AppFonts::body());
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("background: transparent;"));
        document()->setDocumentMargin(0);
        // Emoji lines keep their glyphs, measured once, like the reader's.
        markdown::keepShapedGlyphs(*document());
        markdown::setReadingMarkdown(*document(), markdown);
        compactHeadings(document());
        // The text pushed the cursor to its end; shown, the view would scroll there.
        setTextCursor(QTextCursor(document()));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
            const QString scheme = url.scheme().toLower();
            if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https") ||
                scheme == QStringLiteral("mailto"))
                QDesktopServices::openUrl(url);
        });
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this](const QSizeF &size) { setFixedHeight(int(std::ceil(size.height())) + 2); });
    }

  protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

} // namespace

QString homeNoteExcerpt(const QString &text) {
    return affordableStart(text, excerptCharacters, excerptCost);
}

QWidget *homeNoteExcerptView(const QString &text, QWidget *parent) {
    return new NoteExcerpt(homeNoteExcerpt(text), parent);
}

QString homeShownTitle(const QString &title) {
    const QString shown = affordableStart(title, 400, 8'000);
    return shown.size() < title.size() ? shown + QChar(0x2026) : title;
}

namespace {

class ImageBox : public QWidget {
  public:
    ImageBox(QImage image, int maxHeight, bool well, QWidget *parent)
        : QWidget(parent), image_(std::move(image)), well_(well) {
        setFixedHeight(maxHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (well_) {
            QColor fill = WorkspaceTheme::current(ThemeColor::accent);
            fill.setAlphaF(0.025f);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 8, 8);
            p.fillPath(path, fill);
        }
        QSizeF size = QSizeF(image_.size()).scaled(QSizeF(size_()), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), size);
        target.moveCenter(QRectF(rect()).center());
        p.drawImage(target, image_);
    }

  private:
    QSize size_() const { return size(); }
    QImage image_;
    bool well_;
};

QPushButton *actionButton(const QString &text, QWidget *parent, bool prominent = false) {
    auto *button = new QPushButton(text, parent);
    button->setFont(AppFonts::label());
    if (prominent) {
        button->setDefault(true);
        QPalette pal = button->palette();
        pal.setColor(QPalette::Button, WorkspaceTheme::current(ThemeColor::accent));
        pal.setColor(QPalette::ButtonText, Qt::white);
        button->setPalette(pal);
    }
    return button;
}
} // namespace

void openWorkspaceDraft(KnowledgeWorkspaceModel &model, WorkspaceNavigation &navigation, const QUuid &id) {
    const QList<KnowledgeDraft> &drafts = model.snapshot().drafts;
    auto it = std::find_if(drafts.begin(), drafts.end(), [&id](const KnowledgeDraft &d) { return d.id == id; });
    if (it == drafts.end()) {
        navigation.setMessage(L10n::shell(ShellUIKey::navigation_sourceMissing));
        return;
    }
    if (it->notePath)
        model.openNote(*it->notePath, false);
    else
        model.openCapture(*it);
}

// Home page ------------------------------------------------------------------

WorkspaceHomeView::WorkspaceHomeView(LibraryStore &library, KnowledgeWorkspaceModel &model,
                                     WorkspaceNavigation &navigation, YesterdayReviewModel &recap,
                                     WorkspaceHomeServices services, HomeCardServices cards,
                                     WorkspaceHomeAssets *assets, QWidget *parent)
    : QWidget(parent), model_(model), navigation_(navigation), review_(recap), services_(std::move(services)),
      session_(WorkspaceRecentSession::of(navigation)) {
    setObjectName(QStringLiteral("home.recent"));
    if (assets) {
        assets_ = assets;
    } else {
        ownedAssets_ =
            std::make_unique<WorkspaceHomeAssets>(library, std::vector<HomePicture>{}, std::vector<HomeCard>{}, false,
                                                  WorkspaceHomeAssets::defaultCardDirectory(), std::move(cards));
        assets_ = ownedAssets_.get();
    }
    readImage = [&library](const LibraryEntry &entry) { return library.loadImage(entry); };
    currentEntries = [&library] { return library.ioQueue().sync([&library] { return library.visibleEntries(); }); };

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(column);

    content_ = new QStackedWidget(this);
    auto *loading = new QWidget(content_);
    auto *lv = new QVBoxLayout(loading);
    auto *spinner = new QProgressBar(loading);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(64, 8);
    lv->addStretch();
    lv->addWidget(spinner, 0, Qt::AlignCenter);
    lv->addStretch();
    loading_ = loading;
    content_->addWidget(loading_);
    empty_ = new QWidget(content_);
    new QVBoxLayout(empty_);
    content_->addWidget(empty_);

    results_ = new QWidget(content_);
    auto *rv = new QVBoxLayout(results_);
    rv->setContentsMargins(0, 0, 0, 0);
    rv->setSpacing(0);
    auto *back = new QPushButton(L10n::shell(ShellUIKey::page_home), results_);
    back->setObjectName(QStringLiteral("home.compactBack"));
    back->setFlat(true);
    back->setIcon(symbolIcon(QStringLiteral("chevron.left"), palette().color(QPalette::WindowText), 12));
    back->setStyleSheet(QStringLiteral("text-align: left; padding: 12px;"));
    connect(back, &QPushButton::clicked, this, [this] { session_.setCompactPreview(false); });
    compactBack_ = back;
    rv->addWidget(compactBack_);
    auto *row = new QHBoxLayout();
    row->setSpacing(0);
    // The list takes 45 % of the width, the preview the rest; neither asks for more.
    list_ = new WorkspaceRecentList(*this, results_);
    list_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(list_, 45);
    divider_ = divider(results_, true);
    row->addWidget(divider_);
    preview_ = new WorkspaceHomePreview(*this, results_);
    preview_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(preview_, 55);
    rv->addLayout(row, 1);
    content_->addWidget(results_);
    column->addWidget(content_, 1);

    notice_ = textLabel(QString(), AppFonts::caption(), this, true);
    notice_->setContentsMargins(14, 6, 14, 6);
    notice_->setWordWrap(true);
    notice_->setVisible(false);
    column->addWidget(notice_);

    connect(assets_, &WorkspaceHomeAssets::changed, this, [this] {
        notice_->setText(assets_->notice());
        notice_->setVisible(!assets_->notice().isEmpty());
        rebuildItems();
    });
    connect(&model_, &KnowledgeWorkspaceModel::snapshotChanged, this, [this] {
        if (isVisible()) reloadAssets(false);
        rebuildItems();
    });
    connect(&model_, &KnowledgeWorkspaceModel::statusChanged, this, [this] {
        if (!model_.status.isEmpty()) navigation_.setMessage(model_.status);
    });
    connect(&model_, &KnowledgeWorkspaceModel::libraryStateChanged, this, &WorkspaceHomeView::refreshContent);
    connect(&navigation_, &WorkspaceNavigation::queryChanged, this, &WorkspaceHomeView::kindOrQueryChanged);
    connect(&session_, &WorkspaceRecentSession::kindChanged, this, &WorkspaceHomeView::kindOrQueryChanged);
    connect(&session_, &WorkspaceRecentSession::selectionChanged, this, &WorkspaceHomeView::refreshContent);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible()) reloadAssets(true);
    });
    QPointer<WorkspaceHomeView> self(this);
    auto onMain = [self](bool cards) {
        core::runOnMainThread([self, cards] {
            if (self && self->isVisible()) self->reloadAssets(cards);
        });
    };
    auto &center = core::NotificationCenter::defaultCenter();
    auto libraryToken = std::make_shared<core::ObserverToken>(
        center, center.addObserver(kLibraryChangedNotification,
                                   [onMain](const QString &, const QVariantMap &) { onMain(false); }));
    auto cardsToken = std::make_shared<core::ObserverToken>(
        center, center.addObserver(kCardsChanged, [onMain](const QString &, const QVariantMap &) { onMain(true); }));
    connect(this, &QObject::destroyed, this, [libraryToken, cardsToken] {
        libraryToken->reset();
        cardsToken->reset();
    });
    refreshFilter();
    refreshContent();
}

WorkspaceHomeView::~WorkspaceHomeView() {
    if (imageCancel_) imageCancel_->store(true);
    assets_->disconnect(this);
}

void WorkspaceHomeView::buildHeader(QVBoxLayout *column) {
    header_ = new QWidget(this);
    auto *hv = new QVBoxLayout(header_);
    hv->setContentsMargins(14, 12, 14, 8);
    hv->setSpacing(8);
    titleRow_ = new QWidget(header_);
    auto *top = new QHBoxLayout(titleRow_);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(10);
    title_ = new QLabel(L10n::shell(ShellUIKey::page_home), titleRow_);
    title_->setFont(AppFonts::pageTitle());
    top->addWidget(title_);
    top->addStretch(1);

    createRow_ = new QWidget(header_);
    auto *create = new QHBoxLayout(createRow_);
    create->setContentsMargins(0, 0, 0, 0);
    create->setSpacing(6);
    const QColor ink = palette().color(QPalette::WindowText);
    auto addButton = [&](const QString &text, const QString &symbol, const QString &id, auto action) {
        auto *button = new QPushButton(symbolIcon(symbol, ink, 13), text, createRow_);
        button->setObjectName(id);
        button->setFont(AppFonts::label());
        connect(button, &QPushButton::clicked, this, action);
        create->addWidget(button);
        return button;
    };
    const WorkspaceHomeServices &services = services_;
    addButton(L10n::shell(ShellUIKey::recent_newNote), QStringLiteral("doc.badge.plus"), QStringLiteral("home.newNote"),
              [this] { newNote(); });
    if (services.openBlankCard)
        addButton(L10n::capture(CaptureUIKey::card_make), QStringLiteral("rectangle.stack"),
                  QStringLiteral("home.makeCard"), [this] { makeCard(); });
    if (services.webCard)
        addButton(L10n::shell(ShellUIKey::home_webCard), QStringLiteral("link"), QStringLiteral("home.webCard"),
                  [this] { services_.webCard(this); });
    top->addWidget(createRow_);

    if (services.importDocuments) {
        auto *import = new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.down"), ink, 13),
                                       L10n::knowledge(KnowledgeUIKey::import_title), titleRow_);
        import->setObjectName(QStringLiteral("home.import"));
        import->setFont(AppFonts::label());
        connect(import, &QPushButton::clicked, this, [this] { services_.importDocuments(this); });
        top->addWidget(import);
    }
    auto *more = new QToolButton(titleRow_);
    more->setObjectName(QStringLiteral("home.more"));
    more->setIcon(symbolIcon(QStringLiteral("ellipsis"), ink, 14));
    more->setToolTip(L10n::shell(ShellUIKey::recent_browse));
    more->setAccessibleName(L10n::shell(ShellUIKey::recent_browse));
    more->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(more);
    auto go = [this](WorkspacePage page) { return [this, page] { navigation_.requestNavigation(page); }; };
    if (navigation_.pages().isAvailable(WorkspacePage::library))
        menu->addAction(L10n::shell(ShellUIKey::page_library), this, go(WorkspacePage::library));
    if (navigation_.pages().isAvailable(WorkspacePage::archived))
        menu->addAction(L10n::shell(ShellUIKey::page_archived), this, go(WorkspacePage::archived));
    if (navigation_.pages().isAvailable(WorkspacePage::search))
        menu->addAction(L10n::shell(ShellUIKey::search_title), this, go(WorkspacePage::search));
    menu->addSeparator();
    if (services.graph)
        menu->addAction(L10n::shell(ShellUIKey::home_graph), this, [this] {
            services_.graph(this, [this](const QUuid &id) { openWorkspaceDraft(model_, navigation_, id); });
        });
    menu->addAction(L10n::shell(ShellUIKey::recap_title), this, &WorkspaceHomeView::showRecap);
    menu->addAction(symbolIcon(QStringLiteral("clock"), ink, 13), L10n::shell(ShellUIKey::page_timeline), this,
                    [this] { navigation_.openTimeline(QDateTime::currentDateTimeUtc()); });
    more->setMenu(menu);
    top->addWidget(more);
    hv->addWidget(titleRow_);
    column->addWidget(header_);

    // The kind filter, as one segmented row.
    auto *filter = new QWidget(this);
    auto *fr = new QHBoxLayout(filter);
    fr->setContentsMargins(14, 0, 14, 10);
    fr->setSpacing(0);
    kinds_ = new QButtonGroup(this);
    kinds_->setExclusive(true);
    using K = WorkspaceRecentItem::Kind;
    int index = 0;
    for (K kind : {K::all, K::picture, K::note, K::card}) {
        auto *segment = new QPushButton(kindLabel(kind), filter);
        segment->setObjectName(QStringLiteral("home.kind.") + rawValue(kind));
        segment->setCheckable(true);
        segment->setFont(AppFonts::label());
        segment->setMaximumWidth(85);
        // The chosen kind in the accent, plain to see in the dark appearance too.
        segment->setStyleSheet(QStringLiteral("QPushButton:checked { background-color: palette(highlight); "
                                              "color: palette(highlighted-text); border: none; "
                                              "border-radius: 5px; padding: 3px 8px; }"));
        segment->setAccessibleDescription(L10n::shell(ShellUIKey::browser_type));
        kinds_->addButton(segment, index++);
        fr->addWidget(segment);
    }
    connect(kinds_, &QButtonGroup::idClicked, this, [this](int id) {
        using K2 = WorkspaceRecentItem::Kind;
        const K2 all[] = {K2::all, K2::picture, K2::note, K2::card};
        session_.setKind(all[id]);
    });
    fr->addStretch(1);
    column->addWidget(filter);
    column->addWidget(divider(this, false));
}

void WorkspaceHomeView::refreshFilter() {
    const int index = int(session_.kind());
    if (QAbstractButton *button = kinds_->button(index)) button->setChecked(true);
}

std::vector<WorkspaceRecentItem> WorkspaceHomeView::visibleItems() const {
    return WorkspaceRecentItem::filter(items_, navigation_.query(), session_.kind());
}

std::optional<WorkspaceRecentItem> WorkspaceHomeView::selectedItem() const {
    if (!session_.selectedID()) return std::nullopt;
    for (const WorkspaceRecentItem &item : visibleItems())
        if (item.id == *session_.selectedID()) return item;
    return std::nullopt;
}

bool WorkspaceHomeView::filtered() const {
    return !navigation_.query().isEmpty() || session_.kind() != WorkspaceRecentItem::Kind::all;
}

void WorkspaceHomeView::reloadAssets(bool refreshCards) {
    assets_->reload(QString(), refreshCards, WorkspaceRecentItem::hiddenNoteIDs(model_.snapshot()));
}

void WorkspaceHomeView::rebuildItems() {
    if (!assets_->hasLoaded()) {
        refreshContent();
        return;
    }
    const quint64 generation = ++rebuildGeneration_;
    const WorkspaceSnapshot snapshot = model_.snapshot();
    const std::vector<HomePicture> pictures = assets_->pictures();
    const std::vector<HomeCard> cards = assets_->cards();
    const QSet<QUuid> blocked = assets_->blockedNoteIDs();
    QPointer<WorkspaceHomeView> self(this);
    QtConcurrent::run([snapshot, pictures, cards, blocked] {
        return WorkspaceRecentItem::recentItems(snapshot, pictures, cards, blocked, 24);
    }) | core::then(this, [self, generation](const std::vector<WorkspaceRecentItem> &items) {
        if (!self || self->rebuildGeneration_ != generation) return;
        self->items_ = items;
        self->session_.reconcile(self->visibleItems());
        self->list_->setItems(self->visibleItems(), !self->wide());
        self->refreshContent();
    });
}

void WorkspaceHomeView::kindOrQueryChanged() {
    refreshFilter();
    session_.setCompactPreview(false);
    const std::vector<WorkspaceRecentItem> visible = visibleItems();
    session_.setScrollID(visible.empty() ? std::nullopt : std::optional<QString>(visible.front().id));
    if (assets_->hasLoaded()) session_.reconcile(visible);
    list_->setItems(visible, !wide());
    refreshContent();
}

void WorkspaceHomeView::clearFilters() {
    navigation_.setQuery(QString());
    session_.setKind(WorkspaceRecentItem::Kind::all);
}

QWidget *WorkspaceHomeView::makeSearchMore(QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("home.searchMore"));
    button->setText(L10n::shell(ShellUIKey::recent_searchMore));
    button->setFont(AppFonts::label());
    button->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(button);
    menu->addAction(L10n::shell(ShellUIKey::page_library), this, [this] { continueSearch(WorkspacePage::library); });
    menu->addAction(L10n::shell(ShellUIKey::search_title), this, [this] { continueSearch(WorkspacePage::search); });
    button->setMenu(menu);
    return button;
}

void WorkspaceHomeView::continueSearch(WorkspacePage page) {
    navigation_.openQuery(page);
}

void WorkspaceHomeView::refreshContent() {
    const std::vector<WorkspaceRecentItem> visible = visibleItems();
    if (visible.empty()) {
        if (!assets_->hasLoaded()) {
            content_->setCurrentWidget(loading_);
            return;
        }
        // Rebuilt each time: the texts depend on the filter.
        QLayout *old = empty_->layout();
        while (QLayoutItem *item = old->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        auto *v = static_cast<QVBoxLayout *>(old);
        v->setContentsMargins(24, 24, 24, 24);
        v->setSpacing(10);
        const bool isFiltered = filtered();
        // Notes of a folder that can't be read are not "nothing": the cause is said here too.
        const bool folderFailed = !isFiltered && model_.isLibraryFolderFailed();
        v->addStretch();
        auto *icon = new QLabel(empty_);
        icon->setObjectName(QStringLiteral("home.empty.symbol"));
        icon->setPixmap(symbolPixmap(isFiltered     ? QStringLiteral("magnifyingglass")
                                     : folderFailed ? QStringLiteral("externaldrive.badge.exclamationmark")
                                                    : QStringLiteral("photo.on.rectangle"),
                                     28, secondaryColor(), devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        v->addWidget(icon);
        QLabel *title = textLabel(isFiltered     ? L10n::shell(ShellUIKey::browser_noResults)
                                  : folderFailed ? L10n::shell(ShellUIKey::library_folderUnavailableTitle)
                                                 : L10n::shell(ShellUIKey::recent_empty),
                                  AppFonts::emphasis(), empty_);
        title->setObjectName(QStringLiteral("home.empty.title"));
        title->setAlignment(Qt::AlignCenter);
        v->addWidget(title);
        QLabel *hint =
            textLabel(isFiltered     ? L10n::shell(ShellUIKey::recent_searchScope)
                      : folderFailed ? LocalizedFailure::joined(model_.libraryNotice(),
                                                                L10n::shell(ShellUIKey::library_folderUnavailableHint))
                                     : L10n::shell(ShellUIKey::recent_emptyHint),
                      AppFonts::caption(), empty_, true);
        hint->setObjectName(QStringLiteral("home.empty.hint"));
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        v->addWidget(hint);
        if (folderFailed) {
            auto *refresh = new QPushButton(L10n::shell(ShellUIKey::library_refresh), empty_);
            refresh->setObjectName(QStringLiteral("home.refreshFolder"));
            refresh->setFont(AppFonts::label());
            connect(refresh, &QPushButton::clicked, this, [this] { (void)model_.refresh(); });
            v->addWidget(refresh, 0, Qt::AlignCenter);
        }
        if (isFiltered) {
            auto *clear = new QPushButton(L10n::shell(ShellUIKey::browser_clearFilters), empty_);
            clear->setObjectName(QStringLiteral("home.clearFilters"));
            clear->setFont(AppFonts::label());
            connect(clear, &QPushButton::clicked, this, &WorkspaceHomeView::clearFilters);
            v->addWidget(clear, 0, Qt::AlignCenter);
        }
        if (!navigation_.query().isEmpty()) v->addWidget(makeSearchMore(empty_), 0, Qt::AlignCenter);
        v->addStretch();
        content_->setCurrentWidget(empty_);
        return;
    }
    content_->setCurrentWidget(results_);
    const std::optional<WorkspaceRecentItem> selected = selectedItem();
    if (wide()) {
        compactBack_->hide();
        list_->show();
        divider_->show();
        preview_->show();
    } else if (session_.compactPreview() && selected) {
        compactBack_->show();
        list_->hide();
        divider_->hide();
        preview_->show();
    } else {
        compactBack_->hide();
        list_->show();
        divider_->hide();
        preview_->hide();
    }
    list_->refreshSelection();
    const QString shownID = preview_->item() ? preview_->item()->id : QString();
    const QString wantedID = selected ? selected->id : QString();
    if (shownID != wantedID || (selected && preview_->item() && preview_->item()->date != selected->date) ||
        !preview_->item() != !selected)
        preview_->present(selected);
}

void WorkspaceHomeView::arrangeHeader() {
    const int needed = title_->sizeHint().width() + createRow_->sizeHint().width() + 10 * 4 + 28 + 8 +
                       (titleRow_->layout()->count() - 3) * 90;
    const bool twoLines = needed > width();
    if (twoLines == twoLines_) return;
    twoLines_ = twoLines;
    auto *top = static_cast<QHBoxLayout *>(titleRow_->layout());
    auto *hv = static_cast<QVBoxLayout *>(header_->layout());
    if (twoLines) {
        top->removeWidget(createRow_);
        hv->addWidget(createRow_);
    } else {
        hv->removeWidget(createRow_);
        top->insertWidget(2, createRow_);
    }
}

void WorkspaceHomeView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrangeHeader();
    const bool compact = !wide();
    list_->setItems(visibleItems(), compact);
    refreshContent();
}

void WorkspaceHomeView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) {
        list_->setItems(visibleItems(), !wide());
        preview_->present(selectedItem());
    }
}

void WorkspaceHomeView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    reloadAssets(true);
    rebuildItems();
    list_->restoreScroll();
}

void WorkspaceHomeView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    assets_->cancel();
    ++imageGeneration_;
    if (imageCancel_) imageCancel_->store(true);
    list_->stopScrollUpdates();
}

void WorkspaceHomeView::newNote() {
    QPointer<WorkspaceHomeView> self(this);
    navigation_.prepareToLeave([self](bool ok) {
        if (!self || !ok) return;
        self->model_.newNote() | core::then(self.data(), [self] {
            if (!self) return;
            self->navigation_.navigate(WorkspacePage::archived);
            self->navigation_.setQuery(QString());
            self->navigation_.setProject(QString());
        }) | core::onFailed(self.data(), [self](const std::exception &error) {
            if (self) self->navigation_.setMessage(L10n::describe(error));
        });
    });
}

void WorkspaceHomeView::makeCard() {
    try {
        if (const auto &open = services_.openBlankCard) open();
    } catch (const std::exception &error) {
        navigation_.setMessage(L10n::describe(error));
    }
}

void WorkspaceHomeView::showRecap() {
    if (recap_) {
        recap_->raise();
        return;
    }
    auto *sheet = new WorkspaceRecentReview(model_, navigation_, review_, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    recap_ = sheet;
    sheet->open();
}

void WorkspaceHomeView::openItem(const WorkspaceRecentItem &item) {
    if (auto *picture = std::get_if<WorkspaceRecentItem::PictureContent>(&item.content)) {
        navigation_.openPicture(picture->picture.entry.id);
    } else if (auto *draft = std::get_if<KnowledgeDraft>(&item.content)) {
        openWorkspaceDraft(model_, navigation_, draft->id);
    } else if (auto *card = std::get_if<HomeCard>(&item.content)) {
        try {
            if (const auto &open = services_.openCard) open(card->id);
        } catch (const std::exception &error) {
            navigation_.setMessage(L10n::describe(error));
        }
    }
}

void WorkspaceHomeView::loadLibraryImage(const LibraryEntry &entry, std::function<void(const QImage &)> action) {
    if (imageCancel_) imageCancel_->store(true);
    const quint64 generation = ++imageGeneration_;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    imageCancel_ = cancelled;
    struct Loaded {
        QImage image;
        std::optional<LibraryEntry> current;
    };
    auto entries = currentEntries;
    auto read = readImage;
    QPointer<WorkspaceHomeView> self(this);
    QtConcurrent::run([entry, entries, read, cancelled] {
        Loaded loaded;
        const LibraryEntries all = entries ? entries() : LibraryEntries{};
        for (const LibraryEntry &e : all) {
            if (e.id != entry.id) continue;
            loaded.current = e;
            if (e.vaultTransferID == entry.vaultTransferID && e.deletedAt == entry.deletedAt && !cancelled->load()) {
                try {
                    loaded.image = read ? read(e) : QImage();
                } catch (const std::exception &) {
                    loaded.image = QImage();
                }
            }
            break;
        }
        return loaded;
    }) | core::then(this, [self, generation, entry, action = std::move(action)](const Loaded &loaded) {
        if (!self || self->imageGeneration_ != generation) return;
        const std::optional<LibraryEntry> &current = loaded.current;
        bool ok = current && current->vaultTransferID == entry.vaultTransferID &&
                  current->deletedAt == entry.deletedAt && current->file == entry.file && current->hash == entry.hash &&
                  !loaded.image.isNull();
        if (ok && current->knowledgeID &&
            WorkspaceRecentItem::hiddenNoteIDs(self->model_.snapshot()).contains(*current->knowledgeID))
            ok = false;
        if (!ok) {
            self->navigation_.setMessage(L10n::shell(ShellUIKey::navigation_sourceMissing));
            return;
        }
        action(loaded.image);
    });
}

// Recent list ----------------------------------------------------------------

WorkspaceRecentList::WorkspaceRecentList(WorkspaceHomeView &home, QWidget *parent) : QWidget(parent), home_(home) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    rowsHost_ = new QWidget();
    rowsHost_->setAutoFillBackground(false);
    rows_ = new QVBoxLayout(rowsHost_);
    rows_->setContentsMargins(8, 8, 8, 8);
    rows_->setSpacing(3);
    rows_->setAlignment(Qt::AlignTop);
    scroll_->setWidget(rowsHost_);
    column->addWidget(scroll_, 1);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &WorkspaceRecentList::recordScroll);

    auto *footer = new CanvasPanel(this);
    auto *fr = new QHBoxLayout(footer);
    fr->setContentsMargins(10, 10, 10, 10);
    QLabel *scope = textLabel(L10n::shell(ShellUIKey::recent_searchScope), AppFonts::caption(), footer, true);
    scope->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fr->addWidget(scope, 1);
    fr->addSpacing(6);
    auto *more = new QToolButton(footer);
    more->setObjectName(QStringLiteral("home.searchMore"));
    more->setText(L10n::shell(ShellUIKey::recent_searchMore));
    more->setFont(AppFonts::label());
    more->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(more);
    menu->addAction(L10n::shell(ShellUIKey::page_library), this,
                    [this] { home_.continueSearch(WorkspacePage::library); });
    menu->addAction(L10n::shell(ShellUIKey::search_title), this,
                    [this] { home_.continueSearch(WorkspacePage::search); });
    more->setMenu(menu);
    fr->addWidget(more);
    column->addWidget(footer);
}

void WorkspaceRecentList::setItems(const std::vector<WorkspaceRecentItem> &items, bool compact) {
    std::vector<QString> ids;
    for (const WorkspaceRecentItem &item : items) ids.push_back(item.id);
    acceptsScrollUpdates_ = false;
    while (QLayoutItem *item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool newList = ids != ids_ || compact != compact_;
    ids_ = ids;
    compact_ = compact;
    for (const WorkspaceRecentItem &item : items) {
        auto *row = new RecentRow(item, compact, rowsHost_);
        const WorkspaceRecentItem copy = item;
        connect(row, &QAbstractButton::clicked, this, [this, copy] {
            home_.session().setSelectedID(copy.id);
            home_.session().setCompactPreview(compact_);
            refreshSelection();
        });
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(row, &QWidget::customContextMenuRequested, this, [this, row, copy](const QPoint &at) {
            QMenu menu;
            menu.addAction(L10n::shell(ShellUIKey::recent_open), [this, copy] { home_.openItem(copy); });
            menu.exec(row->mapToGlobal(at));
        });
        rows_->addWidget(row);
    }
    refreshSelection();
    Q_UNUSED(newList)
    if (isVisible()) restoreScroll();
}

QWidget *WorkspaceRecentList::row(const QString &id) const {
    for (int i = 0; i < rows_->count(); ++i)
        if (auto *r = dynamic_cast<RecentRow *>(rows_->itemAt(i)->widget()); r && r->id() == id) return r;
    return nullptr;
}

void WorkspaceRecentList::refreshSelection() {
    const std::optional<QString> &selected = home_.session().selectedID();
    for (int i = 0; i < rows_->count(); ++i)
        if (auto *r = dynamic_cast<RecentRow *>(rows_->itemAt(i)->widget()))
            r->setChecked(selected && r->id() == *selected);
}

void WorkspaceRecentList::restoreScroll() {
    acceptsScrollUpdates_ = false;
    const quint64 generation = ++restoreGeneration_;
    const std::optional<QString> target = home_.session().scrollID();
    QPointer<WorkspaceRecentList> self(this);
    QTimer::singleShot(0, this, [self, generation, target] {
        if (!self || self->restoreGeneration_ != generation) return;
        self->rowsHost_->adjustSize();
        if (target)
            if (QWidget *r = self->row(*target)) self->scroll_->verticalScrollBar()->setValue(r->y() - 8);
        QTimer::singleShot(0, self.data(), [self, generation] {
            if (self && self->restoreGeneration_ == generation) self->acceptsScrollUpdates_ = true;
        });
    });
}

void WorkspaceRecentList::recordScroll() {
    if (!acceptsScrollUpdates_) return;
    const int top = scroll_->verticalScrollBar()->value();
    for (int i = 0; i < rows_->count(); ++i)
        if (auto *r = dynamic_cast<RecentRow *>(rows_->itemAt(i)->widget()); r && r->geometry().bottom() > top) {
            home_.session().setScrollID(r->id());
            return;
        }
}

// Preview pane ---------------------------------------------------------------

WorkspaceHomePreview::WorkspaceHomePreview(WorkspaceHomeView &home, QWidget *parent) : QWidget(parent), home_(home) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
}

void WorkspaceHomePreview::present(const std::optional<WorkspaceRecentItem> &item) {
    item_ = item;
    while (QLayoutItem *old = column_->takeAt(0)) {
        if (QWidget *w = old->widget()) w->deleteLater();
        delete old;
    }
    if (!item) {
        QLabel *placeholder = textLabel(L10n::shell(ShellUIKey::recent_select), AppFonts::caption(), this, true);
        placeholder->setObjectName(QStringLiteral("home.recent.placeholder"));
        placeholder->setAlignment(Qt::AlignCenter);
        column_->addWidget(placeholder, 1);
        return;
    }
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("home.recent.preview"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *inner = new QWidget();
    inner->setAutoFillBackground(false);
    auto *body = new QVBoxLayout(inner);
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(12);
    body->setAlignment(Qt::AlignTop);
    QLabel *title = textLabel(homeShownTitle(item->title), AppFonts::emphasis(), inner);
    title->setWordWrap(true);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(title);
    scroll->setWidget(inner);
    column_->addWidget(scroll, 1);
    column_->addWidget(divider(this, false));

    auto *panel = new CanvasPanel(this);
    panel->setObjectName(QStringLiteral("home.recent.actions"));
    auto *actions = new QVBoxLayout(panel);
    actions->setContentsMargins(12, 12, 12, 12);
    actions->setSpacing(8);
    column_->addWidget(panel);

    if (auto *picture = std::get_if<WorkspaceRecentItem::PictureContent>(&item->content))
        buildPicture(body, actions, *picture);
    else if (auto *draft = std::get_if<KnowledgeDraft>(&item->content))
        buildNote(body, actions, *draft);
    else if (auto *card = std::get_if<HomeCard>(&item->content))
        buildCard(body, actions, *card);
    body->addStretch(1);
    if (const KnowledgeDraft *draft = item->linkedDraft()) buildAIRow(actions, *draft);
}

void WorkspaceHomePreview::buildPicture(QVBoxLayout *body, QVBoxLayout *actions,
                                        const WorkspaceRecentItem::PictureContent &content) {
    const LibraryEntry entry = content.picture.entry;
    QWidget *host = body->parentWidget();
    if (!content.picture.thumbnail.isNull()) body->addWidget(new ImageBox(content.picture.thumbnail, 190, true, host));
    if (!entry.ocr.isEmpty()) {
        QLabel *ocr = textLabel(affordableStart(entry.ocr, 900, excerptCost), AppFonts::body(), host);
        ocr->setWordWrap(true);
        ocr->setTextInteractionFlags(Qt::TextSelectableByMouse);
        ocr->setMaximumHeight(QFontMetrics(AppFonts::body()).lineSpacing() * 7 + 2);
        ocr->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        body->addWidget(ocr);
    }
    QWidget *panel = actions->parentWidget();
    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    const WorkspaceHomeServices &services = home_.services();
    QPointer<WorkspaceHomeView> home(&home_);
    QPushButton *copy = actionButton(L10n::image(ImageUIKey::library_copyImage), panel, true);
    copy->setObjectName(QStringLiteral("home.preview.copyImage"));
    connect(copy, &QPushButton::clicked, panel, [home, entry] {
        if (home)
            home->loadLibraryImage(
                entry, [pins = home->services().pins](const QImage &image) { PinWindowStack::copyImage(image, pins); });
    });
    row->addWidget(copy);
    QPushButton *recognize = actionButton(L10n::capture(CaptureUIKey::card_recognize), panel);
    recognize->setObjectName(QStringLiteral("home.preview.recognize"));
    connect(recognize, &QPushButton::clicked, panel, [home, entry] {
        if (home)
            home->loadLibraryImage(entry, [recognize = home->services().recognizeText](const QImage &image) {
                if (recognize) recognize(image);
            });
    });
    row->addWidget(recognize);
    auto *more = new QToolButton(panel);
    more->setObjectName(QStringLiteral("home.preview.more"));
    more->setIcon(symbolIcon(QStringLiteral("ellipsis"), palette().color(QPalette::WindowText), 14));
    more->setAccessibleName(L10n::shell(ShellUIKey::recent_browse));
    more->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(more);
    const WorkspaceRecentItem item = *item_;
    menu->addAction(L10n::shell(ShellUIKey::recent_open), panel, [home, item] {
        if (home) home->openItem(item);
    });
    if (services.cardFromPicture)
        menu->addAction(L10n::capture(CaptureUIKey::card_make), panel, [home, entry] {
            if (home)
                home->loadLibraryImage(entry, [make = home->services().cardFromPicture](const QImage &image) {
                    if (make) make(image);
                });
        });
    if (content.draft) {
        const QUuid id = content.draft->id;
        menu->addAction(L10n::shell(ShellUIKey::home_openNote), panel, [home, id] {
            if (home) openWorkspaceDraft(home->model(), home->navigation(), id);
        });
    }
    if (services.screenshotActions && !entry.ocr.trimmed().isEmpty())
        menu->addAction(L10n::ai(AIUIKey::scene_title), panel, [home, entry] {
            if (home)
                home->loadLibraryImage(entry, [entry, show = home->services().screenshotActions](const QImage &image) {
                    if (show) show(entry, image);
                });
        });
    more->setMenu(menu);
    row->addWidget(more);
    row->addStretch(1);
    actions->addLayout(row);
}

void WorkspaceHomePreview::buildNote(QVBoxLayout *body, QVBoxLayout *actions, const KnowledgeDraft &draft) {
    QWidget *host = body->parentWidget();
    if (draft.noteReadError) {
        auto *line = new QHBoxLayout();
        auto *icon = new QLabel(host);
        icon->setPixmap(
            symbolPixmap(QStringLiteral("exclamationmark.triangle"), 12, secondaryColor(), devicePixelRatioF()));
        line->addWidget(icon, 0, Qt::AlignTop);
        QLabel *error = textLabel(*draft.noteReadError, AppFonts::caption(), host, true);
        error->setWordWrap(true);
        line->addWidget(error, 1);
        body->addLayout(line);
    } else {
        // Shown once the editor's journal is read: the excerpt then holds the unsaved edits, as Edit will.
        QLabel *unsaved = textLabel(L10n::shell(ShellUIKey::reading_recovered), AppFonts::caption(), host, true);
        unsaved->setObjectName(QStringLiteral("home.preview.unsaved"));
        unsaved->setWordWrap(true);
        unsaved->hide();
        body->addWidget(unsaved);
        auto *excerpt = static_cast<NoteExcerpt *>(homeNoteExcerptView(draft.text, host));
        excerpt->setObjectName(QStringLiteral("home.preview.excerpt"));
        body->addWidget(excerpt);
        if (draft.notePath) {
            QPointer<NoteExcerpt> shown(excerpt);
            QPointer<QLabel> notice(unsaved);
            QtConcurrent::run([folder = home_.model().noteEditsDirectory(), path = *draft.notePath, text = draft.text] {
                return unsavedReadingBody(folder, path, text);
            }) | core::then(excerpt, [shown, notice](const std::optional<QString> &edited) {
                if (!edited || !shown || !notice) return;
                markdown::setReadingMarkdown(*shown->document(), homeNoteExcerpt(*edited));
                shown->setTextCursor(QTextCursor(shown->document()));
                compactHeadings(shown->document());
                notice->show();
            });
        }
        if (homeNoteExcerpt(draft.text).size() < draft.text.size()) {
            QLabel *more = textLabel(L10n::shell(ShellUIKey::recent_excerpt), AppFonts::caption(), host, true);
            more->setObjectName(QStringLiteral("home.preview.excerptNote"));
            body->addWidget(more);
        }
    }
    QWidget *panel = actions->parentWidget();
    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    QPointer<WorkspaceHomeView> home(&home_);
    const WorkspaceRecentItem item = *item_;
    QPushButton *read = actionButton(L10n::shell(ShellUIKey::recent_readNote), panel, true);
    read->setObjectName(QStringLiteral("home.preview.read"));
    connect(read, &QPushButton::clicked, panel, [home, item] {
        if (home) home->openItem(item);
    });
    row->addWidget(read);
    QPushButton *edit = actionButton(L10n::shell(ShellUIKey::browser_edit), panel);
    connect(edit, &QPushButton::clicked, panel, [home, draft] {
        if (!home) return;
        home->model().setStatus(QString());
        home->model().openCapture(draft);
    });
    row->addWidget(edit);
    if (const auto &cardFromNote = home_.services().cardFromNote) {
        QPushButton *card = actionButton(L10n::capture(CaptureUIKey::card_make), panel);
        card->setEnabled(!draft.noteReadError && draft.recognition != KnowledgeDraft::Recognition::pending &&
                         !draft.text.isEmpty());
        connect(card, &QPushButton::clicked, panel, [panel, draft, cardFromNote] {
            try {
                cardFromNote(draft);
            } catch (const std::exception &error) {
                QMessageBox box(QMessageBox::Warning, L10n::capture(CaptureUIKey::card_make),
                                L10n::capture(CaptureUIKey::card_make), QMessageBox::NoButton, panel);
                box.setInformativeText(L10n::describe(error));
                box.addButton(L10n::capture(CaptureUIKey::card_cancel), QMessageBox::RejectRole);
                box.exec();
            }
        });
        row->addWidget(card);
    }
    row->addStretch(1);
    actions->addLayout(row);
}

void WorkspaceHomePreview::buildCard(QVBoxLayout *body, QVBoxLayout *actions, const HomeCard &card) {
    if (!card.thumbnail.isNull()) {
        const QSize size = card.thumbnail.size();
        const int height = std::min(285, size.height());
        body->addWidget(new ImageBox(card.thumbnail, height, false, body->parentWidget()));
    }
    if (!home_.services().openCard) return;
    QPointer<WorkspaceHomeView> home(&home_);
    const WorkspaceRecentItem item = *item_;
    QPushButton *resume = actionButton(L10n::shell(ShellUIKey::home_continueCard), actions->parentWidget(), true);
    connect(resume, &QPushButton::clicked, actions->parentWidget(), [home, item] {
        if (home) home->openItem(item);
    });
    auto *row = new QHBoxLayout();
    row->addWidget(resume);
    row->addStretch(1);
    actions->addLayout(row);
}

void WorkspaceHomePreview::buildAIRow(QVBoxLayout *actions, const KnowledgeDraft &draft) {
    if (!home_.services().textReview) return;
    const bool applies = (!draft.notePath && draft.state != KnowledgeDraft::State::archived) ||
                         (draft.notePath && draft.noteFingerprint && !draft.noteReadError);
    if (!applies) return;
    QWidget *panel = actions->parentWidget();
    auto *row = new QHBoxLayout();
    row->setSpacing(10);
    const bool enabled = draft.recognition != KnowledgeDraft::Recognition::pending && !draft.text.trimmed().isEmpty();
    const std::tuple<KnowledgeUIKey, QString, QString> buttons[] = {
        {KnowledgeUIKey::textAI_organize, QStringLiteral("organize"), QStringLiteral("text.alignleft")},
        {KnowledgeUIKey::textAI_summarize, QStringLiteral("summarize"), QStringLiteral("sparkles")}};
    QPointer<WorkspaceHomeView> home(&home_);
    for (const auto &[key, action, symbol] : buttons) {
        auto *button = new QPushButton(symbolIcon(symbol, WorkspaceTheme::current(ThemeColor::accent), 12),
                                       L10n::knowledge(key), panel);
        button->setObjectName(QStringLiteral("home.preview.ai.") + action);
        button->setFlat(true);
        button->setFont(AppFonts::label());
        QPalette pal = button->palette();
        pal.setColor(QPalette::ButtonText, WorkspaceTheme::current(ThemeColor::accent));
        button->setPalette(pal);
        button->setEnabled(enabled);
        connect(button, &QPushButton::clicked, panel, [home, draft, action] {
            if (home) home->services().textReview(home, draft, action);
        });
        row->addWidget(button);
    }
    row->addStretch(1);
    actions->addLayout(row);
}

// Recent review --------------------------------------------------------------

WorkspaceRecentReview::WorkspaceRecentReview(KnowledgeWorkspaceModel &model, WorkspaceNavigation &navigation,
                                             YesterdayReviewModel &recap, QWidget *parent)
    : QDialog(parent), model_(model), navigation_(navigation), recap_(recap) {
    setObjectName(QStringLiteral("home.recap"));
    setWindowTitle(L10n::shell(ShellUIKey::recap_title));
    setFixedSize(470, 440);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, WorkspaceTheme::current(ThemeColor::canvas));
    setPalette(pal);
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto *header = new QHBoxLayout();
    header->addWidget(textLabel(L10n::shell(ShellUIKey::recap_title), AppFonts::emphasis(), this));
    header->addStretch(1);
    auto *doneButton = new QPushButton(L10n::shell(ShellUIKey::action_done), this);
    doneButton->setObjectName(QStringLiteral("home.recap.done"));
    connect(doneButton, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(doneButton);
    column->addLayout(header);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    body_ = new QWidget();
    body_->setAutoFillBackground(false);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setAlignment(Qt::AlignTop);
    scroll->setWidget(body_);
    column->addWidget(scroll, 1);

    QPointer<WorkspaceRecentReview> self(this);
    card_ = new YesterdayReviewCard(
        recap_,
        [self](const YesterdayReview::Material &material) {
            if (!self) return;
            WorkspaceNavigation &nav = self->navigation_;
            KnowledgeWorkspaceModel &model = self->model_;
            self->reject();
            if (material.destination == YesterdayReview::Material::Destination::library)
                nav.openPicture(material.id);
            else
                openWorkspaceDraft(model, nav, material.id);
        },
        [self](const QDateTime &day) {
            if (!self) return;
            WorkspaceNavigation &nav = self->navigation_;
            self->reject();
            nav.openTimeline(day);
        },
        body_);
    static_cast<YesterdayReviewCard *>(card_)->setOpenAISettings([self] {
        if (!self) return;
        WorkspaceNavigation &nav = self->navigation_;
        self->reject();
        nav.requestNavigation(WorkspacePage::ai);
    });
    bodyLayout_->addWidget(card_);
    connect(&recap_, &YesterdayReviewModel::changed, this, &WorkspaceRecentReview::rebuild);
    connect(&model_, &KnowledgeWorkspaceModel::snapshotChanged, this, [this] {
        if (isVisible() && model_.snapshot().revision != revision_) refresh();
    });
    rebuild();
}

void WorkspaceRecentReview::refresh() {
    revision_ = model_.snapshot().revision;
    recap_.rescan(model_.snapshot(), referenceNow(), false);
}

void WorkspaceRecentReview::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    refresh();
}

void WorkspaceRecentReview::done(int result) {
    recap_.reviewDidDisappear();
    QDialog::done(result);
}

void WorkspaceRecentReview::rebuild() {
    for (QObject *child : body_->children())
        if (child != card_ && child->isWidgetType()) static_cast<QWidget *>(child)->deleteLater();
    const std::optional<YesterdayReview> &review = recap_.review();
    const bool something = review && review->hasSomethingToShow();
    const bool showCard = recap_.ready() && something;
    card_->setVisible(showCard);
    if (!showCard) {
        if (recap_.refreshing()) {
            auto *busy = new QProgressBar(body_);
            busy->setRange(0, 0);
            busy->setTextVisible(false);
            busy->setFixedSize(64, 8);
            bodyLayout_->addWidget(busy, 0, Qt::AlignHCenter);
        } else {
            QLabel *none = textLabel(L10n::shell(ShellUIKey::recent_noReview), AppFonts::caption(), body_, true);
            none->setObjectName(QStringLiteral("home.recap.none"));
            none->setContentsMargins(24, 24, 24, 24);
            none->setWordWrap(true);
            bodyLayout_->addWidget(none);
        }
    }
    if (!something) {
        if (!recap_.error().isEmpty()) {
            QLabel *error = textLabel(recap_.error(), AppFonts::caption(), body_);
            QPalette pal = error->palette();
            pal.setColor(QPalette::WindowText, QColor(0xE0, 0x7B, 0x00));
            error->setPalette(pal);
            error->setWordWrap(true);
            bodyLayout_->addWidget(error);
        }
        auto *automatic = new QCheckBox(L10n::shell(ShellUIKey::recap_automatic), body_);
        automatic->setObjectName(QStringLiteral("home.recap.automatic"));
        automatic->setFont(AppFonts::caption());
        automatic->setChecked(recap_.automaticEnabled());
        connect(automatic, &QCheckBox::toggled, this, [this](bool on) { recap_.setAutomatic(on); });
        bodyLayout_->addWidget(automatic);
    }
}

} // namespace tessaron
