#include "import/note_import_view.h"
#include "markdown/reading_document.h"

#include "appearance/theme.h"

#include "core/continuation.h"
#include "import/monitored_process.h"
#include "knowledge/notes/note_import.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

namespace tessaron {

namespace {

QString text(KnowledgeUIKey key) {
    return L10n::knowledge(key);
}

// Whether the sandbox notice was shown in this run of the application.
std::atomic_bool sandboxNoticeShown{false};

QPointer<NoteImportView> &openSheet() {
    static QPointer<NoteImportView> sheet;
    return sheet;
}

} // namespace

NoteImportView::NoteImportView(std::shared_ptr<NoteImportModel> model, NoteImportHost host, QWidget *parent)
    : QDialog(parent), model_(std::move(model)), host_(std::move(host)) {
    setWindowTitle(text(KnowledgeUIKey::import_title));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(580);
    setAttribute(Qt::WA_DeleteOnClose);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ArrowUp).pixmap(16, 16));
    auto *title = new QLabel(text(KnowledgeUIKey::import_title), this);
    title->setFont(AppFonts::Points::heading());
    close_ = new QPushButton(text(KnowledgeUIKey::action_close), this);
    close_->setAutoDefault(false);
    connect(close_, &QPushButton::clicked, this, &NoteImportView::reject);
    header->addWidget(icon);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(close_);
    column->addLayout(header);

    auto *hint = makeLabel({}, AppFonts::Points::caption(), this,
                           {.tone = TextTone::placeholder, .wraps = true, .selectable = true});
    hint->setText(text(KnowledgeUIKey::import_hint));
    column->addWidget(hint);

    sandboxNotice_ = makeLabel({}, AppFonts::Points::caption(), this,
                               {.tone = TextTone::placeholder, .wraps = true, .selectable = true});
    sandboxNotice_->hide();
    column->addWidget(sandboxNotice_);

    progressRow_ = new QWidget(this);
    auto *progressLayout = new QHBoxLayout(progressRow_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(8);
    auto *spinner = new QProgressBar(progressRow_);
    spinner->setRange(0, 0);
    spinner->setFixedSize(60, 8);
    spinner->setTextVisible(false);
    progress_ = new QLabel(progressRow_);
    progress_->setFont(AppFonts::Points::caption());
    auto *stop = new QPushButton(text(KnowledgeUIKey::import_stop), progressRow_);
    stop->setAutoDefault(false);
    connect(stop, &QPushButton::clicked, this, [this] { model_->cancel(); });
    progressLayout->addWidget(spinner);
    progressLayout->addWidget(progress_);
    progressLayout->addStretch();
    progressLayout->addWidget(stop);
    column->addWidget(progressRow_);

    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setStyleSheet(QStringLiteral("QListWidget { border-radius: 8px; }"));
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < model_->items().size()) model_->setSelection(model_->items().at(row).id);
    });
    column->addWidget(list_);

    selectedSection_ = new QWidget(this);
    auto *selected = new QVBoxLayout(selectedSection_);
    selected->setContentsMargins(0, 0, 0, 0);
    selected->setSpacing(8);
    auto *warningsScroll = new QScrollArea(selectedSection_);
    warningsScroll->setWidgetResizable(true);
    warningsScroll->setMaximumHeight(72);
    warningsScroll->setFrameShape(QFrame::NoFrame);
    warnings_ = makeLabel({}, AppFonts::Points::caption(), warningsScroll,
                          {.tone = TextTone::placeholder, .wraps = true, .selectable = true});
    warnings_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    warningsScroll->setWidget(warnings_);
    warningsBox_ = warningsScroll;
    selected->addWidget(warningsScroll);

    previewToggle_ = new QToolButton(selectedSection_);
    previewToggle_->setText(text(KnowledgeUIKey::import_previewOptional));
    previewToggle_->setCheckable(true);
    previewToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    previewToggle_->setArrowType(Qt::RightArrow);
    previewToggle_->setAutoRaise(true);
    previewToggle_->setMinimumHeight(28);
    selected->addWidget(previewToggle_);

    previewBody_ = new QWidget(selectedSection_);
    auto *body = new QVBoxLayout(previewBody_);
    body->setContentsMargins(0, 8, 0, 0);
    body->setSpacing(8);
    auto *toolbar = new QHBoxLayout;
    auto *original = new QPushButton(text(KnowledgeUIKey::import_original), previewBody_);
    original->setAutoDefault(false);
    connect(original, &QPushButton::clicked, this, [this] {
        for (const auto &item : model_->items())
            if (model_->selection() == item.id)
                QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(item.url).absolutePath()));
    });
    markdownMode_ = new QPushButton(QStringLiteral("Markdown"), previewBody_);
    renderedMode_ = new QPushButton(text(KnowledgeUIKey::md_preview), previewBody_);
    for (QPushButton *mode : {markdownMode_, renderedMode_}) {
        mode->setCheckable(true);
        mode->setAutoDefault(false);
        mode->setFixedWidth(80);
    }
    connect(markdownMode_, &QPushButton::clicked, this, [this] {
        rendered_ = false;
        showSelected();
    });
    connect(renderedMode_, &QPushButton::clicked, this, [this] {
        rendered_ = true;
        showSelected();
    });
    toolbar->addWidget(original);
    toolbar->addStretch();
    toolbar->addWidget(markdownMode_);
    toolbar->addWidget(renderedMode_);
    toolbar->setSpacing(0);
    body->addLayout(toolbar);
    pane_ = new QTextBrowser(previewBody_);
    markdown::layOutInSteps(*pane_->document());
    pane_->setFixedHeight(280);
    pane_->setOpenLinks(false);
    pane_->document()->setDocumentMargin(12);
    body->addWidget(pane_);
    previewBody_->hide();
    selected->addWidget(previewBody_);
    connect(previewToggle_, &QToolButton::toggled, this, [this](bool open) {
        previewToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        previewBody_->setVisible(open);
        adjustSize();
    });
    column->addWidget(selectedSection_);

    notice_ = makeLabel({}, AppFonts::Points::caption(), this,
                        {.tone = TextTone::placeholder, .wraps = true, .selectable = true});
    column->addWidget(notice_);
    column->addStretch(1);

    auto *footer = new QHBoxLayout;
    folder_ = new QPushButton(text(KnowledgeUIKey::import_folder), this);
    folder_->setToolTip(text(KnowledgeUIKey::import_attachmentHint));
    folder_->setAutoDefault(false);
    connect(folder_, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, text(KnowledgeUIKey::import_folder));
        if (!folder.isEmpty()) model_->chooseAttachmentFolder(folder);
    });
    retry_ = new QPushButton(text(KnowledgeUIKey::import_retry), this);
    retry_->setAutoDefault(false);
    connect(retry_, &QPushButton::clicked, this, [this] { model_->prepare(); });
    save_ = new QPushButton(text(KnowledgeUIKey::import_retrySave), this);
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, [this] { model_->save(); });
    footer->addWidget(folder_);
    footer->addStretch();
    footer->addWidget(retry_);
    footer->addWidget(save_);
    column->addLayout(footer);

    connect(model_.get(), &NoteImportModel::changed, this, &NoteImportView::refresh);
    rebuildList();
    refresh();

    // The sandbox for the first conversion starts while the user picks
    // files; whether children run sandboxed is learnt once, off the main
    // thread.
    (void)QtConcurrent::run(&prestartMonitoredProcess);
    if (!sandboxNoticeShown)
        QtConcurrent::run(&monitoredProcessesSandboxed) | core::then(this, [this](bool sandboxed) {
            if (sandboxed || sandboxNoticeShown.exchange(true)) return;
            sandboxNotice_->setText(text(KnowledgeUIKey::import_sandboxMissing));
            sandboxNotice_->show();
        });
}

NoteImportView::~NoteImportView() = default;

QStringList NoteImportView::chooseFiles(QWidget *parent) {
    QStringList patterns;
    for (const QString &extension : NoteImportIO::extensions()) patterns << QStringLiteral("*.") + extension;
    patterns.sort();
    QFileDialog dialog(parent, text(KnowledgeUIKey::import_title));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(QStringLiteral("%1 (%2)").arg(text(KnowledgeUIKey::import_select), patterns.join(u' ')));
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

void NoteImportView::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (started_) return;
    started_ = true;
    QPointer<NoteImportView> self(this);
    // A clean import closes the sheet; the library then shows the note the
    // import selected there, wherever the import was started from.
    model_->start(host_, [self, showLibrary = host_.showLibrary] {
        if (!self) return;
        self->accept();
        if (showLibrary) showLibrary();
    });
}

void NoteImportView::reject() {
    if (model_->busy()) return;
    QDialog::reject();
}

void NoteImportView::rebuildList() {
    list_->clear();
    for (int i = 0; i < model_->items().size(); ++i) list_->addItem(new QListWidgetItem);
    const int rows = std::min<int>(std::max<int>(int(model_->items().size()), 1), 5);
    list_->setFixedHeight(rows * 58 + 12);
}

void NoteImportView::refresh() {
    const auto &items = model_->items();
    if (list_->count() != items.size()) rebuildList();
    const QColor orange(QStringLiteral("#D9822B"));
    for (int i = 0; i < items.size(); ++i) {
        const auto &item = items.at(i);
        QListWidgetItem *row = list_->item(i);
        QStyle::StandardPixmap symbol = QStyle::SP_FileIcon;
        if (item.saved)
            symbol = QStyle::SP_DialogApplyButton;
        else if (!item.error.isEmpty())
            symbol = QStyle::SP_MessageBoxWarning;
        row->setIcon(style()->standardIcon(symbol));
        row->setText(QFileInfo(item.url).fileName() + u'\n' + model_->status(item));
        row->setForeground(item.error.isEmpty() ? palette().color(QPalette::Text) : orange);
        row->setSizeHint(QSize(0, 58));
        if (model_->selection() == item.id && list_->currentRow() != i) list_->setCurrentRow(i);
    }

    const bool busy = model_->busy();
    close_->setEnabled(!busy);
    progressRow_->setVisible(busy);
    progress_->setText(model_->progress());
    notice_->setText(model_->message());
    notice_->setVisible(!model_->message().isEmpty());

    bool warned = false, unprepared = false;
    for (const auto &item : items) {
        if (item.prepared && !item.prepared->metadata.warnings.isEmpty() && !item.saved) warned = true;
        if (!item.prepared && !item.saved) unprepared = true;
    }
    folder_->setVisible(warned);
    folder_->setEnabled(!busy);
    retry_->setVisible(unprepared);
    retry_->setEnabled(!busy);
    save_->setVisible(!model_->pendingItems().isEmpty() && !busy);
    showSelected();
}

void NoteImportView::showSelected() {
    const NoteImportModel::Item *selected = nullptr;
    for (const auto &item : model_->items())
        if (model_->selection() == item.id) selected = &item;
    const bool visible = selected && selected->prepared;
    selectedSection_->setVisible(visible);
    markdownMode_->setChecked(!rendered_);
    renderedMode_->setChecked(rendered_);
    if (!visible) return;
    const PreparedNoteImport &note = *selected->prepared;
    warningsBox_->setVisible(!note.metadata.warnings.isEmpty());
    QStringList lines;
    for (const QString &warning : note.metadata.warnings) lines << QStringLiteral("ⓘ ") + warning;
    warnings_->setText(lines.join(u'\n'));
    const QString folder = model_->previewRoot() + u'/' + note.id.toString(QUuid::WithoutBraces).toUpper();
    // The sheet refreshes as the import goes on: a preview on show stays.
    if (shownPreview_ && shownPreview_->first == note.markdown && shownPreview_->second == rendered_) return;
    shownPreview_ = std::pair{note.markdown, rendered_};
    const qint64 generation = ++previewGeneration_;
    pane_->setSearchPaths({folder});
    if (rendered_) {
        const QUrl base = QUrl::fromLocalFile(folder + QStringLiteral("/preview.md"));
        pane_->setFont(QApplication::font());
        if (note.markdown.size() <= markdown::readingAwayLimit) {
            pane_->document()->setBaseUrl(base);
            markdown::setReadingMarkdown(*pane_->document(), note.markdown);
            return;
        }
        // A long note is read on a worker: the sheet stays free meanwhile.
        pane_->clear();
        QTextBrowser *pane = pane_;
        markdown::readReadingMarkdownAway(pane_, note.markdown, QTextDocument::MarkdownDialectGitHub,
                                          [this, pane, base, generation](std::unique_ptr<QTextDocument> read) {
                                              if (generation != previewGeneration_) return;
                                              read->setBaseUrl(base);
                                              read->setDefaultFont(pane->document()->defaultFont());
                                              // Owned, as the first one, by the browser's text control, which drops the
                                              // one it replaces.
                                              read->setParent(pane->document()->parent());
                                              pane->setDocument(read.release());
                                              markdown::layOutInSteps(*pane->document());
                                          });
    } else {
        QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        code.setPointSizeF(12);
        pane_->setFont(code);
        pane_->setPlainText(note.markdown);
    }
}

void openNoteImport(QWidget *parent, const QStringList &paths, const NoteImportHost &host, AnalyticsClient *analytics,
                    ExperienceTasks &log, ScheduledOcrProvider &ocr, const QString &notice) {
    if (paths.isEmpty() || openSheet()) return;
    const auto model = NoteImportModel::make(paths, analytics, log, ocr);
    if (!notice.isEmpty()) model->setMessage(notice);
    auto *sheet = new NoteImportView(model, host, parent);
    openSheet() = sheet;
    sheet->open();
}

void openNoteImport(QWidget *parent, const NoteImportHost &host, AnalyticsClient *analytics, ExperienceTasks &log,
                    ScheduledOcrProvider &ocr) {
    if (openSheet()) return;
    openNoteImport(parent, NoteImportView::chooseFiles(parent), host, analytics, log, ocr);
}

} // namespace tessaron
