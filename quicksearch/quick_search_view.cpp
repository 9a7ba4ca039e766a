#include "quicksearch/quick_search_view.h"

#include "core/continuation.h"
#include "core/json_coding.h"
#include "core/notification_center.h"
#include "core/serial_queue.h"
#include "knowledge_pages/browser/knowledge_match_text.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "library/query/library_query.h"
#include "library/store/library_store.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/count_text.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "controls/app_notification.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {

QColor secondary() {
    return WorkspaceTheme::current(ThemeColor::secondaryText);
}

// The row picture: the library thumbnail of a picture, read off the main
// thread, or the kind's symbol.
class Thumbnail : public QWidget {
  public:
    explicit Thumbnail(const QuickSearchHit &hit, QWidget *parent) : QWidget(parent), note_(hit.isNote()) {
        setFixedSize(46, 46);
        if (note_) return;
        QPointer<Thumbnail> self(this);
        const LibraryEntry entry = hit.image();
        QtConcurrent::run([entry] { return libraryThumbnail(entry); }) | core::then(this, [self](const QImage &image) {
            if (!self) return;
            self->image_ = image;
            self->update();
        });
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 5, 5);
        p.fillPath(path, WorkspaceTheme::current(ThemeColor::windowBackground));
        if (!image_.isNull()) {
            const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
            const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
            p.setClipPath(path);
            p.drawImage(target, image_);
            return;
        }
        const QPixmap symbol = symbolPixmap(note_ ? QStringLiteral("doc.text") : QStringLiteral("photo"), 18,
                                            secondary(), devicePixelRatioF());
        const QSizeF s = QSizeF(symbol.size()) / symbol.devicePixelRatio();
        p.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), symbol);
    }

  private:
    bool note_;
    QImage image_;
};

// A short text with what the query matched marked, laid out once for its
// width. Rows are made on every keystroke, and a rich-text label lays its
// text out several times over for its size hints (most of a row's cost).
class MatchText : public QWidget {
  public:
    MatchText(const QString &text, const QString &query, const QFont &font, int lines, QWidget *parent)
        : QWidget(parent), lines_(lines) {
        setFont(font);
        const QFontMetrics metrics(font);
        // One line for titles, two for excerpts: the text is cut where the lines end.
        shown_ = text;
        shown_.replace(QLatin1Char('\n'), QLatin1Char(' '));
        shown_ = metrics.elidedText(shown_, Qt::ElideRight, 560 * lines);
        QVector<bool> marked(shown_.size(), false);
        for (const auto &[start, length] : KnowledgeMatchText::ranges(shown_, query))
            for (int i = std::max(0, start); i < std::min(int(shown_.size()), start + length); ++i) marked[i] = true;
        QColor band = WorkspaceTheme::current(ThemeColor::accent);
        band.setAlphaF(0.16f);
        for (int i = 0; i < shown_.size();) {
            int j = i;
            while (j < shown_.size() && marked[j] == marked[i]) ++j;
            if (marked[i]) {
                QTextLayout::FormatRange range;
                range.start = i;
                range.length = j - i;
                range.format.setBackground(band);
                marks_.append(range);
            }
            i = j;
        }
        height_ = metrics.lineSpacing() * lines + 2;
        setFixedHeight(height_);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setAccessibleName(shown_);
    }
    QSize sizeHint() const override { return {0, height_}; }
    QSize minimumSizeHint() const override { return {0, height_}; }

  protected:
    void resizeEvent(QResizeEvent *) override { layout_.reset(); }
    void paintEvent(QPaintEvent *) override {
        if (!layout_) layOut();
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        layout_->draw(&p, QPointF(0, 0), marks_);
    }

  private:
    void layOut() {
        layout_ = std::make_unique<QTextLayout>(shown_, font());
        QTextOption option;
        option.setWrapMode(lines_ > 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        layout_->setTextOption(option);
        layout_->setCacheEnabled(true);
        layout_->beginLayout();
        qreal y = 0;
        for (int n = 0; n < lines_; ++n) {
            QTextLine line = layout_->createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width());
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout_->endLayout();
    }

    QString shown_;
    QVector<QTextLayout::FormatRange> marks_;
    std::unique_ptr<QTextLayout> layout_;
    int lines_ = 1;
    int height_ = 0;
};

QPushButton *linkButton(const QString &text, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(AppFonts::body());
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: palette(link); }"
                                         "QPushButton:disabled { color: palette(mid); }"));
    return button;
}

} // namespace

QuickSearchView::QuickSearchView(std::unique_ptr<QuickSearchModel> model, QWidget *parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("quickSearch.view"));
    setFixedSize(720, 460);
    setFont(AppFonts::body());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *searchLine = new QHBoxLayout();
    searchLine->setContentsMargins(16, 16, 16, 16);
    searchLine->setSpacing(10);
    auto *glass = new QLabel(this);
    glass->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), 16, secondary(), devicePixelRatioF()));
    searchLine->addWidget(glass);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("quickSearch.field"));
    field_->setFrame(false);
    field_->setPlaceholderText(L10n::settings(SettingsUIKey::experience_searchHint));
    field_->setFont(AppFonts::body());
    field_->installEventFilter(this);
    searchLine->addWidget(field_, 1);
    busy_ = new QProgressBar(this);
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(28, 6);
    searchLine->addWidget(busy_);
    auto *closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("quickSearch.close"));
    closeButton->setAutoRaise(true);
    closeButton->setIcon(symbolIcon(QStringLiteral("xmark"), secondary(), 14));
    closeButton->setAccessibleName(L10n::settings(SettingsUIKey::polish_close));
    closeButton->setToolTip(L10n::settings(SettingsUIKey::polish_close));
    connect(closeButton, &QToolButton::clicked, this, &QuickSearchView::close);
    searchLine->addWidget(closeButton);
    column->addLayout(searchLine);

    auto *scopeRow = new QHBoxLayout();
    scopeRow->setContentsMargins(16, 0, 16, 10);
    auto *scopeBox = new QWidget(this);
    scopeBox->setAccessibleName(L10n::settings(SettingsUIKey::polish_filter));
    scopeBox->setFixedWidth(230);
    auto *segments = new QHBoxLayout(scopeBox);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    scopes_ = new QButtonGroup(this);
    const std::pair<QuickSearchScope, SettingsUIKey> scopeTitles[] = {
        {QuickSearchScope::all, SettingsUIKey::polish_all},
        {QuickSearchScope::notes, SettingsUIKey::polish_notes},
        {QuickSearchScope::images, SettingsUIKey::polish_images}};
    for (const auto &[scope, key] : scopeTitles) {
        auto *segment = new QPushButton(L10n::settings(key), scopeBox);
        segment->setObjectName(QStringLiteral("quickSearch.scope.") + rawValue(scope));
        segment->setCheckable(true);
        segment->setChecked(scope == model_->scope());
        segment->setFocusPolicy(Qt::NoFocus);
        segment->setFont(AppFonts::body());
        segments->addWidget(segment, 1);
        scopes_->addButton(segment, int(scope));
    }
    connect(scopes_, &QButtonGroup::idClicked, this, [this](int id) {
        const auto scope = QuickSearchScope(id);
        if (scope == model_->scope()) return;
        model_->setScope(scope);
        start();
    });
    scopeRow->addWidget(scopeBox);
    scopeRow->addStretch(1);
    column->addLayout(scopeRow);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,60);"));
    column->addWidget(divider);

    errorLine_ = new QWidget(this);
    auto *errorRow = new QHBoxLayout(errorLine_);
    errorRow->setContentsMargins(8, 8, 8, 8);
    errorRow->setSpacing(10);
    errorText_ = makeLabel(QString(), AppFonts::caption(), errorLine_, {TextTone::secondary, true, true, true});
    errorRow->addWidget(errorText_, 1);
    auto *retry = new QPushButton(L10n::settings(SettingsUIKey::content_searchRetry), errorLine_);
    retry->setObjectName(QStringLiteral("quickSearch.retry"));
    connect(retry, &QPushButton::clicked, this, [this] { model_->retry(); });
    errorRow->addWidget(retry);
    column->addWidget(errorLine_);

    results_ = new QStackedWidget(this);
    empty_ = makeLabel(L10n::settings(SettingsUIKey::experience_noResults), AppFonts::caption(), results_,
                       {TextTone::secondary});
    empty_->setAlignment(Qt::AlignCenter);
    results_->addWidget(empty_);
    list_ = new QListWidget(results_);
    list_->setObjectName(QStringLiteral("quickSearch.list"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->installEventFilter(this);
    // The selected row keeps its links readable: a light accent band, not the platform's strong highlight.
    QColor band = WorkspaceTheme::current(ThemeColor::accent);
    band.setAlphaF(0.12f);
    list_->setStyleSheet(
        QStringLiteral("QListWidget::item:selected { background: %1; }").arg(band.name(QColor::HexArgb)));
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < shownIDs_.size()) selection_ = shownIDs_[row];
    });
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { makeVisibleRows(); });
    list_->viewport()->installEventFilter(this);
    results_->addWidget(list_);
    column->addWidget(results_, 1);

    footer_ = new QWidget(this);
    auto *footerRow = new QHBoxLayout(footer_);
    footerRow->setContentsMargins(16, 8, 16, 8);
    count_ = makeLabel(QString(), AppFonts::caption(), footer_, {TextTone::secondary});
    footerRow->addWidget(count_);
    footerRow->addStretch(1);
    more_ = new QPushButton(L10n::settings(SettingsUIKey::content_searchMore), footer_);
    more_->setObjectName(QStringLiteral("quickSearch.more"));
    connect(more_, &QPushButton::clicked, this, [this] { model_->showMore(); });
    footerRow->addWidget(more_);
    column->addWidget(footer_);

    message_ = makeLabel(QString(), AppFonts::body(), this, {TextTone::primary, true});
    message_->setContentsMargins(8, 8, 8, 8);
    QPalette orange = message_->palette();
    orange.setColor(QPalette::WindowText, QColor(0xE0, 0x7B, 0x00));
    message_->setPalette(orange);
    column->addWidget(message_);

    // Beyond the index's bound the rest of the folder can be read for the words.
    folderLine_ = new QWidget(this);
    folderLine_->setObjectName(QStringLiteral("quickSearch.folder"));
    auto *folderRow = new QHBoxLayout(folderLine_);
    folderRow->setContentsMargins(8, 0, 8, 8);
    folderRow->setSpacing(10);
    folderStart_ = new QPushButton(L10n::shell(ShellUIKey::library_folderSearch), folderLine_);
    folderStart_->setObjectName(QStringLiteral("quickSearch.folderSearch"));
    connect(folderStart_, &QPushButton::clicked, this, [this] { model_->searchWholeFolder(); });
    folderRow->addWidget(folderStart_);
    folderProgress_ = new QProgressBar(folderLine_);
    folderProgress_->setTextVisible(false);
    folderProgress_->setFixedSize(120, 6);
    folderRow->addWidget(folderProgress_);
    folderStatus_ = makeLabel(QString(), AppFonts::caption(), folderLine_, {TextTone::secondary, true});
    folderRow->addWidget(folderStatus_, 1);
    folderStop_ = new QPushButton(L10n::shell(ShellUIKey::shared_ai_action_stop), folderLine_);
    folderStop_->setObjectName(QStringLiteral("quickSearch.folderStop"));
    connect(folderStop_, &QPushButton::clicked, this, [this] { model_->folderSearch().stop(); });
    folderRow->addWidget(folderStop_);
    column->addWidget(folderLine_);

    connect(model_.get(), &QuickSearchModel::changed, this, &QuickSearchView::refresh);
    connect(field_, &QLineEdit::textEdited, this, [this](const QString &text) {
        model_->setQuery(text);
        model_->search();
    });

    QPointer<QuickSearchView> self(this);
    auto &center = core::NotificationCenter::defaultCenter();
    libraryObserver_ = std::make_unique<core::ObserverToken>(
        center, center.addObserver(AppNotification::libraryChanged(), [self](const QString &, const QVariantMap &info) {
            const QSet<QUuid> ids = AppNotification::changedPublicImageIDs(info);
            core::runOnMainThread(
                [self, ids] {
                    if (self) self->model_->libraryChanged(ids);
                },
                true);
        }));
    refresh();
}

QuickSearchView::~QuickSearchView() {
    libraryObserver_.reset();
    model_->cancel();
}

void QuickSearchView::start() {
    field_->setFocus(Qt::OtherFocusReason);
    model_->loadSources();
}

void QuickSearchView::close() {
    // The panel the view sits in (or the view itself, shown alone).
    window()->close();
}

void QuickSearchView::refresh() {
    busy_->setVisible(model_->isBusy());
    if (QAbstractButton *segment = scopes_->button(int(model_->scope()))) segment->setChecked(true);
    const QString errors = model_->errorText();
    errorText_->setText(errors);
    errorLine_->setVisible(!errors.isEmpty());
    const std::vector<QuickSearchHit> &hits = model_->hits();
    const bool showEmpty = hits.empty() && !model_->isBusy() && errors.isEmpty();
    results_->setCurrentWidget(showEmpty ? static_cast<QWidget *>(empty_) : list_);
    QStringList ids;
    for (const QuickSearchHit &hit : hits) ids << hit.id();
    if (ids != shownIDs_) {
        shownIDs_ = ids;
        if (!ids.contains(selection_)) selection_ = ids.isEmpty() ? QString() : ids.first();
        rebuildRows();
    }
    footer_->setVisible(model_->total() >= 1);
    count_->setText(L10n::count(SettingsUIKey::content_searchCount, model_->total(),
                                {QString::number(hits.size()), QString::number(model_->total())}));
    more_->setVisible(qsizetype(hits.size()) < model_->total());
    more_->setEnabled(!model_->isBusy());
    message_->setText(model_->message());
    message_->setVisible(!model_->message().isEmpty());
    refreshFolderLine();
}

void QuickSearchView::refreshFolderLine() {
    const NoteFolderSearch &folder = model_->folderSearch();
    const bool running = folder.running();
    folderLine_->setVisible(model_->offersFolderSearch() || running);
    folderStart_->setVisible(!running);
    folderStop_->setVisible(running);
    folderProgress_->setVisible(running);
    if (running) {
        folderProgress_->setRange(0, int(folder.total()));
        folderProgress_->setValue(int(folder.searched()));
    }
    QStringList status;
    if (running && folder.total() > 0)
        status << L10n::count(ShellUIKey::library_folderSearchProgress, folder.total(),
                              {QString::number(folder.searched()), QString::number(folder.total())});
    if (folder.stopped()) status << L10n::shell(ShellUIKey::library_folderSearchStopped);
    if (!folder.hits().isEmpty())
        status << L10n::count(ShellUIKey::library_folderSearchFound, folder.hits().size());
    else if (folder.started() && !running && !folder.stopped())
        status << L10n::shell(ShellUIKey::library_folderSearchNone);
    folderStatus_->setText(status.join(QLatin1Char(' ')));
}

void QuickSearchView::rebuildRows() {
    const QSignalBlocker blocker(list_);
    list_->clear();
    const std::vector<QuickSearchHit> &hits = model_->hits();
    // Every row has the height of the first (the excerpt keeps room for its two lines).
    if (!rowHeight_ && !hits.empty()) {
        std::unique_ptr<QWidget> sample(makeRow(hits.front()));
        rowHeight_ = sample->sizeHint().height();
    }
    for (const QuickSearchHit &hit : hits) {
        auto *item = new QListWidgetItem(list_);
        item->setData(Qt::UserRole, hit.id());
        item->setSizeHint(QSize(0, rowHeight_));
    }
    const int selected = int(shownIDs_.indexOf(selection_));
    if (selected >= 0) list_->setCurrentRow(selected);
    makeVisibleRows();
}

void QuickSearchView::makeVisibleRows() {
    const std::vector<QuickSearchHit> &hits = model_->hits();
    if (list_->count() == 0 || qsizetype(hits.size()) != list_->count()) return;
    const QRect area = list_->viewport()->rect();
    int first = list_->row(list_->itemAt(area.topLeft()));
    int last = list_->row(list_->itemAt(QPoint(area.left(), area.bottom())));
    if (first < 0) first = 0;
    if (last < 0) last = std::min(list_->count() - 1, first + area.height() / std::max(1, rowHeight_) + 1);
    for (int row = first; row <= last && row < list_->count(); ++row) {
        QListWidgetItem *item = list_->item(row);
        if (!list_->itemWidget(item)) list_->setItemWidget(item, makeRow(hits[size_t(row)]));
    }
}

QWidget *QuickSearchView::makeRow(const QuickSearchHit &hit) {
    const QString query = model_->query();
    auto *row = new QWidget(list_);
    row->setObjectName(QStringLiteral("quickSearch.row.") + hit.id());
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 5, 16, 5);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(new Thumbnail(hit, row), 0, Qt::AlignTop);
    auto *text = new QVBoxLayout();
    text->setSpacing(6);
    auto *title = new QPushButton(row);
    title->setFlat(true);
    title->setCursor(Qt::PointingHandCursor);
    title->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    auto *titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    auto *titleText = new MatchText(hit.title(), query, AppFonts::body(), 1, title);
    titleText->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleLayout->addWidget(titleText);
    title->setMinimumHeight(QFontMetrics(AppFonts::body()).lineSpacing() + 2);
    text->addWidget(title);
    auto *excerpt = new MatchText(hit.excerpt, query, AppFonts::caption(), 2, row);
    QPalette tone = excerpt->palette();
    tone.setColor(QPalette::WindowText, secondary());
    excerpt->setPalette(tone);
    text->addWidget(excerpt);
    auto *actionRow = new QHBoxLayout();
    actionRow->setSpacing(12);
    auto act = [this, hit](const QString &word) { return [this, hit, word] { model_->perform(word, hit); }; };
    connect(title, &QPushButton::clicked, this, act(QStringLiteral("open")));
    QPushButton *open = linkButton(L10n::settings(SettingsUIKey::experience_open), row);
    open->setObjectName(QStringLiteral("quickSearch.open"));
    connect(open, &QPushButton::clicked, this, act(QStringLiteral("open")));
    actionRow->addWidget(open);
    QPushButton *copy = linkButton(L10n::capture(CaptureUIKey::ocr_copyAll), row);
    copy->setObjectName(QStringLiteral("quickSearch.copy"));
    copy->setEnabled(!hit.text().isEmpty());
    connect(copy, &QPushButton::clicked, this, act(QStringLiteral("copy")));
    actionRow->addWidget(copy);
    if (model_->offersCards()) {
        QPushButton *card = linkButton(L10n::capture(CaptureUIKey::card_knowledgeMode), row);
        connect(card, &QPushButton::clicked, this, act(QStringLiteral("card")));
        actionRow->addWidget(card);
    }
    if (hit.isNote() && !hit.outsideIndex) {
        QPushButton *ask = linkButton(L10n::settings(SettingsUIKey::experience_reference), row);
        ask->setObjectName(QStringLiteral("quickSearch.ask"));
        connect(ask, &QPushButton::clicked, this, act(QStringLiteral("ask")));
        actionRow->addWidget(ask);
    }
    actionRow->addStretch(1);
    actionRow->addWidget(makeLabel(L10n::interfaceFormatted(core::fromReferenceSeconds(hit.date()).toLocalTime(),
                                                            DateStyle::medium, DateStyle::none),
                                   AppFonts::caption(), row, {TextTone::secondary}));
    text->addLayout(actionRow);
    layout->addLayout(text, 1);
    return row;
}

void QuickSearchView::openSelectedOrFirst() {
    const std::vector<QuickSearchHit> &hits = model_->hits();
    if (hits.empty()) return;
    for (const QuickSearchHit &hit : hits)
        if (hit.id() == selection_) {
            model_->perform(QStringLiteral("open"), hit);
            return;
        }
    model_->perform(QStringLiteral("open"), hits.front());
}

bool QuickSearchView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == list_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        QMetaObject::invokeMethod(
            this, [this] { makeVisibleRows(); }, Qt::QueuedConnection);
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (isReturn && watched == field_) {
        openSelectedOrFirst();
        return true;
    }
    if (isReturn && watched == list_) {
        for (const QuickSearchHit &hit : model_->hits())
            if (hit.id() == selection_) {
                model_->perform(QStringLiteral("open"), hit);
                return true;
            }
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tessaron
