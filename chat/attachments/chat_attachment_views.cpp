#include "chat/attachments/chat_attachment_views.h"

#include "chat/attachments/chat_attachment_import.h"
#include "chat/attachments/chat_image_input.h"
#include "chat/chat_model.h"
#include "chat/runs/chat_preparation_runs.h"
#include "chat/runs/chat_worker_error.h"
#include "chat/window/chat_input_editor.h"
#include "chat/window/chat_view.h"
#include "core/continuation.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "workspace/home/workspace_controls.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFuture>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {

// The orange of the pickers' warnings.
const LabelOptions kWarning{.wraps = true, .ink = [] { return QColor(0xe8, 0x89, 0x0c); }};

// The context item that carries a knowledge reference into the composer.
ChatContext chatContextOf(const KnowledgeReferenceSource &source) {
    return chatContext(source.chatContext());
}

QIcon symbol(const QString &name, const QString &fallback, int pixels) {
    return symbolIcon(hasSymbol(name) ? name : fallback, WorkspaceTheme::current(ThemeColor::accent), pixels);
}

// Folders and files both, several at once: a plain dialog whose Choose takes the selection as it is.
class ChatFileDialog : public QFileDialog {
  public:
    explicit ChatFileDialog(QWidget *parent) : QFileDialog(parent) {
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::ExistingFiles);
        setDirectory(QDir::home());
        setWindowTitle(L10n::ai(AIUIKey::chat_chooseFiles));
        setLabelText(QFileDialog::Accept, L10n::ai(AIUIKey::chat_choose));
        setLabelText(QFileDialog::FileName, L10n::ai(AIUIKey::chat_filePickerDetail));
    }
    QStringList chosen;

  protected:
    void accept() override {
        QStringList paths;
        for (const QString &p : selectedFiles())
            if (QFileInfo::exists(p)) paths.append(p);
        if (paths.isEmpty()) return QFileDialog::accept();
        chosen = paths;
        QDialog::accept();
    }
};

} // namespace

ChatContext chatContext(const KnowledgeReferenceContext &reference) {
    ChatContext item;
    item.id = reference.id;
    item.title = reference.title;
    item.text = reference.text;
    item.knowledgeID = reference.knowledgeID;
    item.workID = reference.workID;
    item.sourceTruncated = reference.sourceTruncated;
    if (reference.retainedDigest && reference.retainedText)
        item.retainedSource = ChatRetainedSource{*reference.retainedDigest, *reference.retainedText};
    return item;
}

// ---- thumbnail ----------------------------------------------------------

ChatAttachmentThumbnail::ChatAttachmentThumbnail(const ChatImageAttachment &image, bool preview, QWidget *parent)
    : QWidget(parent), image_(image), preview_(preview) {
    setObjectName(QStringLiteral("chat.attachmentThumbnail"));
    if (preview)
        setFixedSize(440, 280);
    else
        setFixedSize(44, 36);
    load();
}

void ChatAttachmentThumbnail::setPreview(bool preview) {
    if (preview_ == preview) return;
    preview_ = preview;
    load();
}

void ChatAttachmentThumbnail::load() {
    key_ = image_.digest + (preview_ ? QStringLiteral("preview") : QStringLiteral("thumb"));
    const QString key = key_;
    const QByteArray data = image_.data;
    const int max = thumbnailMaxPixels();
    QtConcurrent::run([data, max] { return decodeChatAttachment(data, max); }) |
        core::then(this, [this, key](QImage image) {
            if (key != key_) return; // a newer decode replaced this one
            pixels_ = std::move(image);
            update();
            emit decoded();
        });
}

void ChatAttachmentThumbnail::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 5, 5);
    painter.setClipPath(clip);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    if (!pixels_.isNull()) {
        const QSize fitted = pixels_.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, pixels_);
    } else {
        const int side = std::min(width(), height()) / 2;
        const QPixmap placeholder = symbolPixmap(
            QStringLiteral("photo"), side, WorkspaceTheme::current(ThemeColor::secondaryText), devicePixelRatioF());
        painter.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side), placeholder);
    }
}

// ---- add menu -----------------------------------------------------------

ChatAddMenu::ChatAddMenu(std::function<void()> files, std::function<void()> library, std::function<void()> knowledge,
                         std::function<void()> clipboard, std::function<void()> images, QWidget *parent)
    : QFrame(parent, Qt::Popup) {
    setObjectName(QStringLiteral("chat.addMenu"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(290);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(2);
    auto *heading =
        makeLabel(L10n::ai(AIUIKey::attachment_title), AppFonts::caption(), this, {.tone = TextTone::secondary});
    heading->setContentsMargins(10, 7, 10, 7);
    layout->addWidget(heading);

    struct Row {
        QString symbol, fallback;
        AIUIKey title, detail;
        std::function<void()> action;
    };
    QList<Row> rows;
    if (images)
        rows.append({QStringLiteral("photo"), QStringLiteral("photo"), AIUIKey::chatImage_choose,
                     AIUIKey::chatImage_menuDetail, images});
    rows.append({QStringLiteral("paperclip"), QStringLiteral("doc.text"), AIUIKey::attachment_files,
                 AIUIKey::attachment_fileTypes, files});
    rows.append({QStringLiteral("photo.on.rectangle"), QStringLiteral("photo"), AIUIKey::attachment_gallery,
                 AIUIKey::attachment_galleryDetail, library});
    rows.append({QStringLiteral("books.vertical"), QStringLiteral("doc.text"), AIUIKey::attachment_knowledge,
                 AIUIKey::attachment_knowledgeDetail, knowledge});
    rows.append({QStringLiteral("doc.on.clipboard"), QStringLiteral("doc.text"), AIUIKey::attachment_clipboard,
                 AIUIKey::attachment_clipboardDetail, clipboard});
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    for (const Row &row : rows) {
        auto *button = new QToolButton(this);
        button->setObjectName(QStringLiteral("chat.addMenu.row"));
        button->setAutoRaise(true);
        button->setFixedHeight(46);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setAccessibleName(L10n::ai(row.title));
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 8px; text-align: left; }"
                                             "QToolButton:hover { background: rgba(128,128,128,0.10); }"
                                             "QToolButton:pressed { background: rgba(128,128,128,0.20); }"));
        auto *inner = new QHBoxLayout(button);
        inner->setContentsMargins(10, 0, 10, 0);
        inner->setSpacing(10);
        auto *icon = new QLabel(button);
        icon->setPixmap(symbol(row.symbol, row.fallback, 17).pixmap(17, 17));
        icon->setFixedWidth(22);
        icon->setAlignment(Qt::AlignCenter);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(icon);
        // The detail goes under the title: side by side, one of them is cut.
        auto *texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(0);
        auto *title = makeLabel(L10n::ai(row.title), AppFonts::body(), button);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(title);
        auto *detail = makeLabel(L10n::ai(row.detail), AppFonts::caption(), button, {.tone = TextTone::secondary});
        detail->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(detail);
        inner->addLayout(texts, 1);
        const std::function<void()> action = row.action;
        connect(button, &QToolButton::clicked, this, [this, action] {
            close();
            if (action) action();
        });
        layout->addWidget(button);
        rows_.append(button);
    }
    (void)accent;
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(divider);
    auto *limits =
        makeLabel(L10n::ai(AIUIKey::attachment_limits), AppFonts::caption(), this, {.tone = TextTone::secondary});
    limits->setWordWrap(true);
    limits->setContentsMargins(10, 0, 10, 6);
    layout->addWidget(limits);
}

// ---- file picker --------------------------------------------------------

ChatFilePicker::ChatFilePicker(ChatAttachmentImport *importer, ChatModel &chat, QWidget *parent)
    : QDialog(parent), importer_(importer), chat_(chat) {
    setObjectName(QStringLiteral("chat.filePicker"));
    setWindowTitle(L10n::ai(AIUIKey::attachment_chooseFiles));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(540);
    importer_->setParent(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->addWidget(makeLabel(L10n::ai(AIUIKey::attachment_chooseFiles), AppFonts::emphasis(), this));
    header->addStretch();
    counter_ = makeLabel(QString(), AppFonts::captionCode(), this, {.tone = TextTone::secondary});
    header->addWidget(counter_);
    layout->addLayout(header);
    auto *limits =
        makeLabel(L10n::ai(AIUIKey::attachment_fileLimits), AppFonts::caption(), this, {.tone = TextTone::secondary});
    limits->setWordWrap(true);
    layout->addWidget(limits);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(180);
    scroll->setMaximumHeight(280);
    auto *listWidget = new QWidget(scroll);
    auto *list = new QVBoxLayout(listWidget);
    list->setSpacing(2);
    if (importer_->files().isEmpty()) {
        auto *none = makeLabel(L10n::ai(AIUIKey::attachment_noFiles), AppFonts::caption(), listWidget,
                               {.tone = TextTone::secondary});
        none->setContentsMargins(16, 16, 16, 16);
        list->addWidget(none);
    }
    for (const QString &path : importer_->files()) {
        const QFileInfo info(path);
        auto *row = new QWidget(listWidget);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(8, 8, 8, 8);
        auto *box = new QCheckBox(row);
        box->setAccessibleName(info.fileName());
        h->addWidget(box);
        auto *icon = new QLabel(row);
        icon->setPixmap(symbol(info.suffix().toLower() == QLatin1String("pdf") ? QStringLiteral("doc.richtext")
                                                                               : QStringLiteral("doc.text"),
                               QStringLiteral("doc.text"), 16)
                            .pixmap(16, 16));
        h->addWidget(icon);
        h->addWidget(makeLabel(info.fileName(), AppFonts::body(), row));
        h->addStretch();
        h->addWidget(makeLabel(info.dir().dirName(), AppFonts::caption(), row, {.tone = TextTone::secondary}));
        connect(box, &QCheckBox::toggled, this, [this, path](bool on) { importer_->setSelected(path, on); });
        boxes_.append({path, box});
        list->addWidget(row);
    }
    list->addStretch();
    scroll->setWidget(listWidget);
    layout->addWidget(scroll);

    message_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::secondary});
    message_->setObjectName(QStringLiteral("chat.filePicker.message"));
    message_->setWordWrap(true);
    layout->addWidget(message_);
    auto *footer = new QHBoxLayout;
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 0);
    progress_->setFixedWidth(60);
    footer->addWidget(progress_);
    footer->addStretch();
    auto *cancel = new QPushButton(L10n::ai(AIUIKey::chat_cancel), this);
    connect(cancel, &QPushButton::clicked, this, &ChatFilePicker::reject);
    footer->addWidget(cancel);
    add_ = new QPushButton(L10n::ai(AIUIKey::attachment_add), this);
    add_->setDefault(true);
    connect(add_, &QPushButton::clicked, this, [this] {
        QPointer<ChatFilePicker> self(this);
        importer_->start(chat_, [self] {
            if (self) self->accept();
        });
    });
    footer->addWidget(add_);
    layout->addLayout(footer);
    connect(importer_, &ChatAttachmentImport::changed, this, &ChatFilePicker::refresh);
    refresh();
}

ChatFilePicker::~ChatFilePicker() {
    end();
}

void ChatFilePicker::refresh() {
    const int ticked = int(importer_->selected().size());
    counter_->setText(QStringLiteral("%1 / %2").arg(ticked).arg(importer_->capacity()));
    for (const auto &[path, box] : boxes_) {
        const bool on = importer_->selected().contains(path);
        const QSignalBlocker blocker(box);
        box->setChecked(on);
        box->setEnabled(!importer_->busy() && (on || ticked < importer_->capacity()));
    }
    message_->setText(importer_->message());
    message_->setVisible(!importer_->message().isEmpty());
    progress_->setVisible(importer_->busy());
    add_->setEnabled(ticked > 0 && !importer_->busy());
}

void ChatFilePicker::reject() {
    // Escape or Cancel during an import stops it and keeps the sheet.
    if (importer_->busy()) return importer_->cancel();
    QDialog::reject();
}

void ChatFilePicker::closeEvent(QCloseEvent *event) {
    // Closing the window ends a running import; Escape only cancels it.
    end();
    QDialog::done(QDialog::Rejected);
    event->accept();
}

void ChatFilePicker::done(int result) {
    end();
    QDialog::done(result);
}

void ChatFilePicker::end() {
    if (ended_ || !importer_->active()) return;
    ended_ = true;
    importer_->deactivate();
    importer_->cancel();
}

// ---- knowledge picker ---------------------------------------------------

ChatKnowledgePicker::ChatKnowledgePicker(KnowledgeWorkspaceModel &workspace, ChatModel &chat,
                                         ChatKnowledgeStudio *studio, QWidget *parent)
    : QDialog(parent), workspace_(workspace), chat_(chat), studio_(studio) {
    setObjectName(QStringLiteral("chat.knowledgePicker"));
    setWindowTitle(L10n::ai(AIUIKey::attachment_chooseKnowledge));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(560);
    loadCatalog = [this](std::function<void(std::optional<KnowledgeReferenceCatalog>, QString)> done) {
        QPointer<ChatKnowledgePicker> self(this);
        auto fail = [done](const std::exception &e) {
            withOriginalError(e, [&](const std::exception &original) { done(std::nullopt, L10n::describe(original)); });
        };
        workspace_.refresh(false) | core::then(this, [self, done, fail] {
            if (!self) return;
            const QList<KnowledgeDraft> drafts = self->workspace_.snapshot().drafts;
            auto build = [self, done, drafts](const QList<KnowledgeReferenceWork> &works) {
                if (!self) return;
                QtConcurrent::run([drafts, works] { return KnowledgeReferenceCatalog(drafts, works); }) |
                    core::then(self.data(),
                               [done](const KnowledgeReferenceCatalog &catalog) { done(catalog, QString()); });
            };
            if (!self->studio_) return build({});
            self->studio_->works() | core::then(self.data(), build) | core::onFailed(self.data(), fail);
        }) | core::onFailed(this, fail);
    };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->addWidget(makeLabel(L10n::ai(AIUIKey::attachment_chooseKnowledge), AppFonts::emphasis(), this));
    header->addStretch();
    busy_ = new QProgressBar(this);
    busy_->setRange(0, 0);
    busy_->setFixedWidth(40);
    header->addWidget(busy_);
    counter_ = makeLabel(QString(), AppFonts::captionCode(), this, {.tone = TextTone::secondary});
    header->addWidget(counter_);
    auto *reloadButton = new QToolButton(this);
    reloadButton->setAutoRaise(true);
    reloadButton->setIcon(symbol(QStringLiteral("arrow.clockwise"), QStringLiteral("arrow.clockwise"), 14));
    reloadButton->setToolTip(L10n::ai(AIUIKey::knowledge_refresh));
    connect(reloadButton, &QToolButton::clicked, this, &ChatKnowledgePicker::reload);
    refresh_ = reloadButton;
    header->addWidget(reloadButton);
    layout->addLayout(header);
    auto *hint =
        makeLabel(L10n::ai(AIUIKey::knowledge_scopeHint), AppFonts::caption(), this, {.tone = TextTone::secondary});
    hint->setWordWrap(true);
    layout->addWidget(hint);
    search_ =
        new WorkspaceSearchField(L10n::ai(AIUIKey::attachment_search), QStringLiteral("knowledge.aiSearch"), this);
    connect(search_, &WorkspaceSearchField::textChanged, this, &ChatKnowledgePicker::setQuery);
    layout->addWidget(search_);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(280);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *listWidget = new QWidget(scroll);
    list_ = new QVBoxLayout(listWidget);
    list_->setSpacing(3);
    scroll->setWidget(listWidget);
    layout->addWidget(scroll);
    truncated_ = makeLabel(L10n::ai(AIUIKey::knowledge_truncated), AppFonts::body(), this, kWarning);
    truncated_->hide();
    layout->addWidget(truncated_);
    messageLabel_ = makeLabel({}, AppFonts::caption(), this, kWarning);
    messageLabel_->hide();
    messageLabel_->setObjectName(QStringLiteral("chat.knowledgePicker.message"));
    layout->addWidget(messageLabel_);
    auto *footer = new QHBoxLayout;
    footer->addWidget(makeLabel(L10n::ai(AIUIKey::attachment_characterLimit), AppFonts::caption(), this,
                                {.tone = TextTone::secondary}));
    footer->addStretch();
    auto *cancel = new QPushButton(L10n::ai(AIUIKey::chat_cancel), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    add_ = new QPushButton(L10n::ai(AIUIKey::attachment_add), this);
    add_->setDefault(true);
    connect(add_, &QPushButton::clicked, this, &ChatKnowledgePicker::addSelection);
    footer->addWidget(add_);
    layout->addLayout(footer);

    session_ = chat_.attachmentSession();
    connect(this, &QDialog::finished, this, [this] { session_.reset(); });
    refresh();
    QMetaObject::invokeMethod(this, &ChatKnowledgePicker::reload, Qt::QueuedConnection);
}

ChatKnowledgePicker::~ChatKnowledgePicker() {
    session_.reset();
}

int ChatKnowledgePicker::freeSlots() const {
    const qsizetype n = chat_.context().size();
    return n < 4 ? int(3 - n) : 0;
}

QList<KnowledgeReferenceSource> ChatKnowledgePicker::selectedSources() const {
    QList<KnowledgeReferenceSource> out;
    for (const KnowledgeReferenceSource &s : catalog_.sources())
        if (selected_.contains(s.id())) out.append(s);
    return out;
}

void ChatKnowledgePicker::reload() {
    if (loading_) return;
    loading_ = true;
    refresh();
    QPointer<ChatKnowledgePicker> self(this);
    loadCatalog([self](std::optional<KnowledgeReferenceCatalog> catalog, QString error) {
        if (!self) return;
        if (catalog) {
            self->catalog_ = *catalog;
            QSet<QString> kept;
            for (const KnowledgeReferenceSource &s : self->catalog_.sources())
                if (self->selected_.contains(s.id())) kept.insert(s.id());
            self->selected_ = kept;
            self->message_.clear();
        } else {
            self->message_ = error;
        }
        self->loading_ = false;
        self->refresh();
    });
}

void ChatKnowledgePicker::addSelection() {
    const QList<KnowledgeReferenceSource> sources = selectedSources();
    const qsizetype ticked = selected_.size();
    const std::optional<QUuid> captured = session_;
    loading_ = true;
    refresh();
    QPointer<ChatKnowledgePicker> self(this);
    loadCatalog([self, sources, ticked, captured](std::optional<KnowledgeReferenceCatalog> fresh, QString error) {
        if (!self) return;
        auto stop = [&](const QString &text) {
            self->message_ = text;
            self->loading_ = false;
            self->refresh();
        };
        if (!fresh) return stop(error);
        if (!captured || self->session_ != captured) {
            self->loading_ = false;
            return self->refresh();
        }
        for (const KnowledgeReferenceSource &s : sources)
            if (!fresh->sources().contains(s)) return stop(L10n::ai(AIUIKey::attachment_changed));
        if (sources.size() != ticked) return stop(L10n::ai(AIUIKey::attachment_changed));
        // A work still being edited in the studio would be sent as it was last saved.
        if (const std::optional<QUuid> open = self->studio_ ? self->studio_->unsavedWork() : std::nullopt)
            for (const KnowledgeReferenceSource &s : sources)
                if (!s.isNote() && s.work().identity() == *open) return stop(L10n::ai(AIUIKey::knowledge_unsaved));
        QList<ChatContext> items;
        try {
            for (const KnowledgeReferenceSource &s : sources) items.append(chatContextOf(s));
        } catch (const std::exception &e) {
            return stop(L10n::describe(e));
        }
        if (self->chat_.addAttachments(items, *captured)) {
            self->loading_ = false;
            self->accept();
            return;
        }
        stop(self->chat_.status());
    });
}

void ChatKnowledgePicker::setQuery(const QString &query) {
    query_ = query;
    refresh();
}

void ChatKnowledgePicker::setTicked(const QString &id, bool on) {
    if (loading_) return;
    if (on && !selected_.contains(id) && selected_.size() >= freeSlots()) return;
    if (on)
        selected_.insert(id);
    else
        selected_.remove(id);
    refresh();
}

void ChatKnowledgePicker::refresh() {
    const int free = freeSlots();
    counter_->setText(QStringLiteral("%1 / %2").arg(selected_.size()).arg(free));
    busy_->setVisible(loading_);
    refresh_->setEnabled(!loading_);
    add_->setEnabled(!selected_.isEmpty() && !loading_);
    messageLabel_->setText(message_);
    messageLabel_->setVisible(!message_.isEmpty());
    bool truncated = false;
    for (const KnowledgeReferenceSource &s : selectedSources()) truncated = truncated || s.isTruncated();
    truncated_->setVisible(truncated);

    while (QLayoutItem *item = list_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget *host = list_->parentWidget();
    const QList<KnowledgeReferenceCatalog::Hit> hits = catalog_.search(query_);
    if (hits.isEmpty() && !loading_) {
        auto *empty = new QWidget(host);
        auto *v = new QVBoxLayout(empty);
        v->setContentsMargins(0, 35, 0, 35);
        v->setSpacing(8);
        auto *icon = new QLabel(empty);
        icon->setPixmap(symbolPixmap(QStringLiteral("doc.text.magnifyingglass"), 22,
                                     WorkspaceTheme::current(ThemeColor::secondaryText)));
        icon->setAlignment(Qt::AlignCenter);
        v->addWidget(icon);
        auto *title = makeLabel(L10n::ai(query_.isEmpty() ? AIUIKey::attachment_noText : AIUIKey::attachment_noMatches),
                                AppFonts::body(), empty, {.tone = TextTone::secondary});
        title->setAlignment(Qt::AlignCenter);
        v->addWidget(title);
        auto *hint = makeLabel(L10n::ai(AIUIKey::knowledge_emptyHint), AppFonts::caption(), empty,
                               {.tone = TextTone::secondary});
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        v->addWidget(hint);
        list_->addWidget(empty);
    }
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    for (const KnowledgeReferenceCatalog::Hit &hit : hits) {
        const QString id = hit.source.id();
        auto *row = new QWidget(host);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(8, 8, 8, 8);
        h->setSpacing(10);
        auto *box = new QCheckBox(row);
        box->setObjectName(QStringLiteral("chat.knowledgePicker.row"));
        box->setAccessibleName(hit.source.title());
        const bool on = selected_.contains(id);
        box->setChecked(on);
        box->setEnabled(!loading_ && (on || selected_.size() < free));
        connect(box, &QCheckBox::toggled, this, [this, id](bool checked) {
            QMetaObject::invokeMethod(
                this, [this, id, checked] { setTicked(id, checked); }, Qt::QueuedConnection);
        });
        h->addWidget(box);
        auto *text = new QVBoxLayout;
        text->setSpacing(4);
        text->addWidget(makeLabel(hit.source.title(), AppFonts::body(), row));
        auto *kind = makeLabel(hit.source.kindLabel(), AppFonts::caption(), row);
        kind->setStyleSheet(QStringLiteral("color: %1;").arg(accent.name()));
        text->addWidget(kind);
        auto *excerpt = makeLabel(hit.excerpt, AppFonts::caption(), row, {.tone = TextTone::secondary});
        excerpt->setWordWrap(true);
        excerpt->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // never widens the list
        excerpt->setMaximumHeight(2 * excerpt->fontMetrics().lineSpacing() + 2);
        text->addWidget(excerpt);
        h->addLayout(text, 1);
        auto *eye = new QToolButton(row);
        eye->setAutoRaise(true);
        eye->setIcon(symbol(QStringLiteral("eye"), QStringLiteral("doc.text.magnifyingglass"), 14));
        eye->setToolTip(L10n::ai(AIUIKey::attachment_preview));
        const KnowledgeReferenceSource source = hit.source;
        connect(eye, &QToolButton::clicked, this, [this, source] { showPreview(source); });
        h->addWidget(eye);
        list_->addWidget(row);
    }
    list_->addStretch();
}

void ChatKnowledgePicker::showPreview(const KnowledgeReferenceSource &source) {
    auto *popup = new QFrame(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    popup->setFixedSize(440, 340);
    auto *v = new QVBoxLayout(popup);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(10);
    v->addWidget(makeLabel(source.title(), AppFonts::emphasis(), popup));
    v->addWidget(makeLabel(source.kindLabel(), AppFonts::caption(), popup, {.tone = TextTone::secondary}));
    if (source.isTruncated()) {
        v->addWidget(makeLabel(L10n::ai(AIUIKey::knowledge_truncated), AppFonts::caption(), popup, kWarning));
    }
    QString text;
    try {
        text = source.chatContext().text;
    } catch (const std::exception &) {
        text = source.body();
    }
    auto *body = new QPlainTextEdit(text, popup);
    body->setReadOnly(true);
    v->addWidget(body, 1);
    popup->move(mapToGlobal(QPoint((width() - 440) / 2, 60)));
    popup->show();
}

// ---- wiring -------------------------------------------------------------

ChatAddMenu *showChatAddMenu(ChatView &view, ChatModel &model, const ChatDocumentPreparer &prepare, QWidget *anchor) {
    QPointer<ChatView> page(&view);
    ChatModel *chat = &model;
    auto images = [page, chat] {
        if (!page || chat->readOnly() || chat->preparingContext() || chat->context().size() > 2) return;
        const QUuid session = chat->attachmentSession();
        QFileDialog dialog(page, L10n::ai(AIUIKey::chatImage_choose));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setLabelText(QFileDialog::Accept, L10n::ai(AIUIKey::chat_choose));
        dialog.setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.heic *.heif *.tif *.tiff *.gif *.webp)"));
        if (dialog.exec() != QDialog::Accepted || chat->attachmentSession() != session) return;
        QList<ChatImageInput> inputs;
        for (const QString &path : dialog.selectedFiles()) inputs.append(ChatImageInput::fromFile(path));
        ChatPreparationRuns::of(*chat).addImage(inputs);
    };
    auto files = [page, chat, prepare] {
        if (!page || chat->readOnly() || chat->context().size() > 2) return;
        ChatFileDialog dialog(page);
        if (dialog.exec() != QDialog::Accepted || dialog.chosen.isEmpty()) return;
        auto *importer = new ChatAttachmentImport(*chat, dialog.chosen, prepare);
        importer->showChat = page->bringForward;
        auto *picker = new ChatFilePicker(importer, *chat, page);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->open();
    };
    auto library = [page] {
        if (page && page->openLibrary) page->openLibrary();
    };
    auto knowledge = [chat] { chat->setShowKnowledgePicker(true); };
    auto clipboard = [chat] {
        ChatPreparationRuns::of(*chat).pasteFromClipboard(QApplication::clipboard()->mimeData());
    };
    auto *menu = new ChatAddMenu(files, library, knowledge, clipboard, images, &view);
    menu->adjustSize();
    const QPoint below = anchor ? anchor->mapToGlobal(QPoint(0, 0)) : view.mapToGlobal(QPoint(0, 0));
    QPoint at(below.x(), below.y() - menu->height() - 4);
    if (const QScreen *screen = view.screen(); screen && at.y() < screen->availableGeometry().top())
        at.setY(below.y() + (anchor ? anchor->height() : 0) + 4);
    menu->move(at);
    menu->show();
    return menu;
}

void installChatIntake(ChatView &view, ChatModel &model, KnowledgeWorkspaceModel &knowledge,
                       ChatDocumentPreparer prepare, ChatKnowledgeStudio *studio, QAbstractButton *add) {
    if (!add) add = view.findChild<QAbstractButton *>(QStringLiteral("chat.addContext"));
    if (!add)
        for (QAbstractButton *b : view.findChildren<QAbstractButton *>())
            if (b->text() == QLatin1String("+")) add = b;
    ChatModel *chat = &model;
    QPointer<ChatView> page(&view);
    if (add) {
        QObject::disconnect(add, &QAbstractButton::clicked, nullptr, nullptr);
        QObject::connect(add, &QAbstractButton::clicked, &view, [page, chat, add, prepare = std::move(prepare)] {
            if (page) showChatAddMenu(*page, *chat, prepare, add);
        });
    }
    view.input()->onImages = [chat](const QList<ChatImageInput> &inputs) {
        ChatPreparationRuns::of(*chat).addImage(inputs);
    };
    // The knowledge picker is shown whenever the model's flag is set.
    auto picker = std::make_shared<QPointer<ChatKnowledgePicker>>();
    QPointer<KnowledgeWorkspaceModel> workspace(&knowledge);
    QObject::connect(chat, &ChatModel::changed, &view, [page, chat, picker, studio, workspace] {
        if (!page || !workspace || !chat->showKnowledgePicker() || *picker) return;
        auto *sheet = new ChatKnowledgePicker(*workspace, *chat, studio, page);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(sheet, &QDialog::finished, chat, [chat] { chat->setShowKnowledgePicker(false); });
        *picker = sheet;
        sheet->open();
    });
}

} // namespace tessaron
