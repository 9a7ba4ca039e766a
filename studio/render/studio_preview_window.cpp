#include "studio/render/studio_preview_window.h"

#include "core/continuation.h"
#include "knowledge/markdown/note_image_reference.h"
#include "localization/count_text.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "share/local_share_model.h"
#include "studio/documents/article_share_styles.h"
#include "studio/render/studio_document_view.h"
#include "studio/render/studio_html_export.h"
#include "studio/render/studio_preview_model.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tessaron {

namespace {
using K = KnowledgeUIKey;
using Format = StudioPreviewModel::Format;

std::vector<MaterialImageSource> imageSources(const ContentDraft &draft) {
    const QList<NoteImageReference> refs = NoteImageReference::matches(draft.body);
    std::vector<MaterialImageSource> out;
    for (const ContentAttachment &a : draft.media()) {
        MaterialImageSource source;
        source.id = a.id;
        source.data = a.png;
        for (const NoteImageReference &ref : refs)
            if (ref.assetID() == a.id && !NoteImageReference::isDefaultCaption(ref.caption)) {
                source.title = ref.caption;
                break;
            }
        if (source.title.isEmpty()) source.title = L10n::knowledge(K::shared_image_preview_imageTitle);
        out.push_back(source);
    }
    return out;
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.3)"));
    return line;
}
} // namespace

StudioPreviewWindow::StudioPreviewWindow(const ContentDraft &draft, bool includeSources, const RichRenderers &renderers,
                                         MaterialImagePreviewOpener preview, QWidget *parent)
    : StudioPreviewWindow(draft, includeSources, renderers, std::move(preview), Options{}, parent) {}

StudioPreviewWindow::StudioPreviewWindow(const ContentDraft &draft, bool includeSources, const RichRenderers &renderers,
                                         MaterialImagePreviewOpener preview, Options options, QWidget *parent)
    : QDialog(parent), draft_(draft), options_(std::move(options)), style_(options_.style),
      showingSources_(includeSources), renderers_(renderers), preview_(std::move(preview)) {
    // Before any child exists: turning a window with children into a child confuses the focus chain.
    if (options_.embedded) setWindowFlags(Qt::Widget);
    setWindowTitle(L10n::knowledge(K::studio_previewExport));
    setAttribute(Qt::WA_DeleteOnClose);
    model_ = new StudioPreviewModel(this);
    model_->destination = [this](const QString &proposed) {
        const Format f = model_->format();
        const QString filter = f == Format::png   ? QStringLiteral("PNG (*.png)")
                               : f == Format::pdf ? QStringLiteral("PDF (*.pdf)")
                                                  : QStringLiteral("HTML (*.html)");
        return QFileDialog::getSaveFileName(this, QString(), QDir::home().filePath(proposed), filter);
    };
    const QColor ink = palette().color(QPalette::ButtonText);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    // Header: what this is, the import when the opener has one, Done.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 12, 20, 12);
    header->setSpacing(10);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(makeLabel(L10n::knowledge(K::studio_previewExport), AppFonts::label(), this));
    auto *draftTitle = makeLabel(draft_.title, AppFonts::caption(), this, {.tone = TextTone::secondary});
    titles->addWidget(draftTitle);
    header->addLayout(titles, 1);
    if (options_.importToKnowledge) {
        import_ = new QPushButton(L10n::knowledge(K::preview_import), this);
        import_->setObjectName(QStringLiteral("ocr.preview.import"));
        connect(import_, &QPushButton::clicked, this, &StudioPreviewWindow::startImport);
        header->addWidget(import_);
    }
    done_ = new QPushButton(L10n::knowledge(K::action_done), this);
    done_->setObjectName(QStringLiteral("note.preview.close"));
    done_->setAutoDefault(false);
    connect(done_, &QPushButton::clicked, this, &StudioPreviewWindow::reject);
    header->addWidget(done_);
    v->addLayout(header);
    v->addWidget(divider(this));

    // Toolbar: the look on the left, the output on the right.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(12);
    styleButton_ = new QToolButton(this);
    styleButton_->setObjectName(QStringLiteral("note.preview.style"));
    styleButton_->setIcon(symbolIcon(QStringLiteral("paintpalette"), ink));
    styleButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    styleButton_->setPopupMode(QToolButton::InstantPopup);
    styleButton_->setToolTip(L10n::knowledge(K::preview_styleHint));
    auto *styles = new QMenu(styleButton_);
    connect(styles, &QMenu::aboutToShow, this, &StudioPreviewWindow::fillStyleMenu);
    styleButton_->setMenu(styles);
    row->addWidget(styleButton_);
    if (!draft_.sources.isEmpty()) {
        sources_ = new QCheckBox(L10n::knowledge(K::preview_sources), this);
        sources_->setChecked(showingSources_);
        connect(sources_, &QCheckBox::toggled, this, [this](bool on) {
            if (on == showingSources_) return;
            showingSources_ = on;
            render();
        });
        row->addWidget(sources_);
    }
    row->addStretch(1);
    format_ = new QComboBox(this);
    format_->setAccessibleName(L10n::knowledge(K::preview_format));
    for (Format f : {Format::png, Format::html, Format::pdf})
        format_->addItem(StudioPreviewModel::formatName(f), int(f));
    format_->setItemData(0, L10n::knowledge(K::preview_pngHint), Qt::ToolTipRole);
    format_->setItemData(1, L10n::knowledge(K::preview_htmlHint), Qt::ToolTipRole);
    format_->setItemData(2, L10n::knowledge(K::preview_pdfHint), Qt::ToolTipRole);
    connect(format_, &QComboBox::currentIndexChanged, this, [this] {
        model_->setFormat(Format(format_->currentData().toInt()));
        model_->setStatusText(QString());
    });
    row->addWidget(format_);
    copy_ = new QPushButton(L10n::knowledge(K::shared_image_action_copy), this);
    connect(copy_, &QPushButton::clicked, this, [this] { model_->copyImage(); });
    row->addWidget(copy_);
    export_ = new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.down"), ink),
                              L10n::knowledge(K::preview_export), this);
    export_->setObjectName(QStringLiteral("note.preview.export"));
    export_->setDefault(true);
    connect(export_, &QPushButton::clicked, this, [this] { model_->exportFile(); });
    row->addWidget(export_);
    share_ = new QToolButton(this);
    share_->setText(L10n::knowledge(K::export_share));
    share_->setObjectName(QStringLiteral("note.preview.shareFile"));
    share_->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(share_);
    // Each choice prepares the share file first, then hands it on.
    auto shareThen = [this](std::function<void()> next) {
        QPointer<StudioPreviewWindow> self(this);
        model_->prepareShare() | core::then(this, [self, next] {
            if (self && !self->model_->shareFile().isEmpty()) next();
        });
    };
    connect(menu->addAction(L10n::knowledge(K::export_reveal)), &QAction::triggered, this,
            [this, shareThen] { shareThen([this] { model_->revealShare(); }); });
    connect(menu->addAction(L10n::knowledge(K::export_openFile)), &QAction::triggered, this,
            [this, shareThen] { shareThen([this] { model_->openShare(); }); });
    connect(menu->addAction(L10n::knowledge(K::export_copyFile)), &QAction::triggered, this,
            [this, shareThen] { shareThen([this] { model_->copyShareFile(); }); });
    share_->setMenu(menu);
    row->addWidget(share_);
    localShare_ = new QPushButton(symbolIcon(QStringLiteral("link"), ink), L10n::knowledge(K::preview_share), this);
    localShare_->setObjectName(QStringLiteral("note.preview.localShare"));
    localShare_->setToolTip(L10n::knowledge(K::preview_shareHint));
    connect(localShare_, &QPushButton::clicked, this, [this] { shareLocally(false); });
    if (!options_.localShare) localShare_->hide();
    row->addWidget(localShare_);
    v->addLayout(row);
    v->addWidget(divider(this));

    document_ = new StudioDocumentView(preview_, this);
    v->addWidget(document_, 1);
    v->addWidget(divider(this));

    auto *footer = new QVBoxLayout;
    footer->setContentsMargins(20, 10, 20, 10);
    footer->setSpacing(4);
    warning_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::secondary});
    warning_->hide();
    footer->addWidget(warning_);
    status_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::secondary, .wraps = true});
    status_->setObjectName(QStringLiteral("note.preview.status"));
    status_->setMinimumHeight(22);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    footer->addWidget(status_);
    v->addLayout(footer);

    connect(model_, &StudioPreviewModel::changed, this, &StudioPreviewWindow::refresh);
    connect(document_, &StudioDocumentView::failed, this, [this](const QString &m) { model_->renderFailed(m); });
    connect(document_, &StudioDocumentView::ready, this, [this] {
        if (!pendingHtml_.isEmpty()) model_->rendered(document_, pendingHtml_, draft_.title);
    });

    // A fixed size from the screen: its width less 72 (620 to 1160), its height less 100 (440 to 800).
    QSize size(1160, 800);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        size = QSize(std::clamp(room.width() - 72, 620, 1160), std::clamp(room.height() - 100, 440, 800));
    }
    if (!options_.embedded) setFixedSize(size);
    render();
}

StudioPreviewWindow::~StudioPreviewWindow() = default;

void StudioPreviewWindow::reject() {
    // Not while an export, copy or import is under way.
    if (model_->busy() || importing_) return;
    QDialog::reject();
    // Qt's own closing comes through here a second time; the opener hears of it once.
    if (closed_ || !options_.close) return;
    closed_ = true;
    const std::function<void()> close = options_.close;
    close();
}

void StudioPreviewWindow::render() {
    const quint64 generation = ++generation_;
    pendingHtml_.clear();
    model_->renderStarted();
    model_->setStatusText(QString());
    QPointer<StudioPreviewWindow> self(this);
    StudioHTMLExport::render(renderers_, draft_, showingSources_, style_, options_.presentation) |
        core::then(this, [self, generation](const StudioHTMLExport::Page &page) {
            // A newer style or sources choice renders itself.
            if (!self || generation != self->generation_) return;
            self->warning_->setText(page.omitted ? L10n::count(K::export_omitted, page.omitted) : QString());
            self->warning_->setVisible(page.omitted > 0);
            self->pendingHtml_ = page.html;
            self->document_->setDocument(page.html, imageSources(self->draft_), page.typeset);
        });
    refresh();
}

QString StudioPreviewWindow::styleName() const {
    if (style_) return ArticleShareStyles::title(*style_);
    return options_.presentation == DocumentPresentation::transcription ? L10n::capture(CaptureUIKey::ocr_readingStyle)
                                                                        : L10n::knowledge(K::preview_originalStyle);
}

QString StudioPreviewWindow::statusText() const {
    if (!model_->renderError().isEmpty()) return model_->renderError();
    if (!model_->status().isEmpty()) return model_->status();
    if (pendingHtml_.isEmpty() || model_->html().isEmpty()) return L10n::knowledge(K::preview_preparing);
    if (options_.presentation == DocumentPresentation::transcription)
        return L10n::capture(CaptureUIKey::ocr_readingNotice);
    switch (model_->format()) {
    case Format::png:
        return L10n::knowledge(K::preview_pngHint);
    case Format::html:
        return L10n::knowledge(K::preview_htmlHint);
    case Format::pdf:
        return L10n::knowledge(K::preview_pdfHint);
    }
    return QString();
}

void StudioPreviewWindow::fillStyleMenu() {
    QMenu *menu = styleButton_->menu();
    menu->clear();
    menu->setToolTipsVisible(true);
    menu->addSection(L10n::knowledge(K::preview_style));
    const QColor ink = palette().color(QPalette::WindowText);
    QAction *own = menu->addAction(symbolIcon(QStringLiteral("doc.text"), ink),
                                   options_.presentation == DocumentPresentation::transcription
                                       ? L10n::capture(CaptureUIKey::ocr_readingStyle)
                                       : L10n::knowledge(K::preview_originalStyle));
    own->setObjectName(QStringLiteral("note.preview.originalStyle"));
    own->setCheckable(true);
    own->setChecked(!style_);
    connect(own, &QAction::triggered, this, [this] { chooseStyle(std::nullopt); });
    menu->addSeparator();
    for (ArticleShareStyle style : ArticleShareStyles::allCases()) {
        QAction *action = menu->addAction(ArticleShareStyles::title(style));
        action->setObjectName(QStringLiteral("note.preview.style.") + ArticleShareStyles::rawValue(style));
        action->setToolTip(ArticleShareStyles::detail(style));
        action->setCheckable(true);
        action->setChecked(style_ == style);
        connect(action, &QAction::triggered, this, [this, style] { chooseStyle(style); });
    }
    menu->addSeparator();
    menu->addAction(L10n::knowledge(K::preview_styleHint))->setEnabled(false);
}

void StudioPreviewWindow::chooseStyle(std::optional<ArticleShareStyle> style) {
    if (style == style_) return;
    style_ = style;
    render();
}

void StudioPreviewWindow::shareLocally(bool replace) {
    if (!model_->canExport() || importing_) return;
    if (!options_.localShare) return;
    const HTMLShareResult result = options_.localShare->shareHTML(model_->html(), draft_.title, replace);
    switch (result.kind) {
    case HTMLShareResult::added: {
        const std::function<void()> showSharing = options_.showSharing;
        reject();
        if (showSharing) showSharing();
        return;
    }
    case HTMLShareResult::conflict: {
        QMessageBox box(QMessageBox::Warning, L10n::knowledge(K::preview_shareExists),
                        L10n::knowledge(K::preview_shareExists), QMessageBox::NoButton, this);
        box.setInformativeText(L10n::knowledge(K::preview_replaceShareHint));
        QPushButton *view = box.addButton(L10n::knowledge(K::preview_viewShare), QMessageBox::AcceptRole);
        QPushButton *replaceButton =
            box.addButton(L10n::knowledge(K::preview_replaceShare), QMessageBox::DestructiveRole);
        box.addButton(L10n::knowledge(K::shared_ai_action_cancel), QMessageBox::RejectRole);
        box.setObjectName(QStringLiteral("note.preview.shareConflict"));
        box.exec();
        if (box.clickedButton() == replaceButton) {
            shareLocally(true);
        } else if (box.clickedButton() == view) {
            // The running share keeps running.
            const std::function<void()> showSharing = options_.showSharing;
            reject();
            if (showSharing) showSharing();
        }
        return;
    }
    case HTMLShareResult::failed: {
        QMessageBox box(QMessageBox::Warning, L10n::knowledge(K::preview_shareFailed), result.message,
                        QMessageBox::NoButton, this);
        box.setText(L10n::knowledge(K::preview_shareFailed));
        box.setInformativeText(result.message);
        box.addButton(L10n::knowledge(K::action_ok), QMessageBox::RejectRole);
        box.exec();
        return;
    }
    }
}

void StudioPreviewWindow::startImport() {
    if (!options_.importToKnowledge || importing_ || model_->busy()) return;
    importing_ = true;
    refresh();
    QPointer<StudioPreviewWindow> self(this);
    options_.importToKnowledge() | core::then(this, [self](QFuture<void> done) {
        if (!self) return;
        QString failure;
        try {
            done.waitForFinished();
        } catch (...) {
            try {
                std::rethrow_exception(core::unwrappedException(std::current_exception()));
            } catch (const std::exception &error) {
                failure = L10n::describe(error);
            } catch (...) {
                failure = L10n::describe(std::exception());
            }
        }
        if (!failure.isEmpty()) {
            // The preview stays open with the reason in its footer.
            self->model_->setStatusText(failure);
            self->importing_ = false;
            self->refresh();
            return;
        }
        self->importing_ = false;
        self->reject();
    });
}

void StudioPreviewWindow::refresh() {
    const bool busy = model_->busy();
    const bool can = model_->canExport();
    styleButton_->setText(styleName());
    styleButton_->setEnabled(!busy);
    if (sources_) sources_->setEnabled(!busy);
    export_->setEnabled(can);
    share_->setEnabled(can);
    localShare_->setEnabled(can && !importing_);
    copy_->setVisible(model_->format() == Format::png);
    copy_->setEnabled(can);
    format_->setEnabled(!busy);
    done_->setEnabled(!busy && !importing_);
    if (import_) {
        import_->setText(L10n::knowledge(importing_ ? K::preview_importing : K::preview_import));
        import_->setEnabled(!importing_ && !busy);
    }
    status_->setText(statusText());
    QPalette colours = status_->palette();
    colours.setColor(QPalette::WindowText, model_->renderError().isEmpty() ? palette().color(QPalette::PlaceholderText)
                                                                           : QColor(0xe0, 0x7a, 0x00));
    status_->setPalette(colours);
}

} // namespace tessaron
