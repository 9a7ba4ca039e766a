#include "studio/render/studio_preview_window.h"

#include "core/continuation.h"
#include "knowledge/markdown/note_image_reference.h"
#include "localization/count_text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/render/studio_document_view.h"
#include "studio/render/studio_html_export.h"
#include "studio/render/studio_preview_model.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QFileDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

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
} // namespace

StudioPreviewWindow::StudioPreviewWindow(const ContentDraft &draft, bool includeSources, QWidget *parent)
    : QDialog(parent), draft_(draft) {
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
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(12, 12, 12, 12);
    auto *row = new QHBoxLayout;
    row->addWidget(makeLabel(L10n::knowledge(K::preview_format), AppFonts::label(), this));
    format_ = new QComboBox(this);
    for (Format f : {Format::png, Format::html, Format::pdf})
        format_->addItem(StudioPreviewModel::formatName(f), int(f));
    format_->setItemData(0, L10n::knowledge(K::preview_pngHint), Qt::ToolTipRole);
    format_->setItemData(1, L10n::knowledge(K::preview_htmlHint), Qt::ToolTipRole);
    format_->setItemData(2, L10n::knowledge(K::preview_pdfHint), Qt::ToolTipRole);
    connect(format_, &QComboBox::currentIndexChanged, this,
            [this] { model_->setFormat(Format(format_->currentData().toInt())); });
    row->addWidget(format_);
    row->addStretch(1);
    copy_ = new QPushButton(L10n::knowledge(K::shared_image_action_copy), this);
    connect(copy_, &QPushButton::clicked, this, [this] { model_->copyImage(); });
    row->addWidget(copy_);
    share_ = new QToolButton(this);
    share_->setText(L10n::knowledge(K::export_share));
    share_->setObjectName(QStringLiteral("note.preview.localShare"));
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
    export_ = new QPushButton(L10n::knowledge(K::preview_export), this);
    export_->setObjectName(QStringLiteral("note.preview.export"));
    export_->setDefault(true);
    connect(export_, &QPushButton::clicked, this, [this] { model_->exportFile(); });
    row->addWidget(export_);
    v->addLayout(row);

    document_ = new StudioDocumentView(this);
    v->addWidget(document_, 1);
    warning_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::secondary});
    v->addWidget(warning_);
    status_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::secondary});
    v->addWidget(status_);

    connect(model_, &StudioPreviewModel::changed, this, &StudioPreviewWindow::refresh);
    connect(document_, &StudioDocumentView::failed, this, [this](const QString &m) { model_->renderFailed(m); });
    model_->renderStarted();
    QPointer<StudioPreviewWindow> self(this);
    StudioHTMLExport::render(draft_, includeSources) | core::then(this, [self](const StudioHTMLExport::Page &page) {
        if (!self) return;
        self->warning_->setText(page.omitted ? L10n::count(K::export_omitted, page.omitted) : QString());
        self->warning_->setVisible(page.omitted > 0);
        StudioDocumentView *doc = self->document_;
        const QString html = page.html;
        QObject::connect(doc, &StudioDocumentView::ready, self, [self, html] {
            if (self) self->model_->rendered(self->document_, html, self->draft_.title);
        });
        doc->setDocument(html, imageSources(self->draft_));
    });
    resize(900, 700);
    refresh();
}

StudioPreviewWindow::~StudioPreviewWindow() = default;

void StudioPreviewWindow::refresh() {
    const bool can = model_->canExport();
    export_->setEnabled(can);
    share_->setEnabled(can);
    copy_->setVisible(model_->format() == Format::png);
    copy_->setEnabled(can);
    format_->setEnabled(!model_->busy());
    status_->setText(model_->renderError().isEmpty() ? model_->status() : model_->renderError());
}

} // namespace tessaron
