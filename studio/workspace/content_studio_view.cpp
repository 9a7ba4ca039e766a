#include "studio/workspace/content_studio_view.h"

#include "studio/documents/content_draft_store.h"
#include "knowledge/store/workspace_snapshot.h"

#include "ai/vision_question.h"
#include "capture/picker/handwritten_picker.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/count_text.h"
#include "localization/l10n.h"
#include "markdown_editor/note_style_commands.h"
#include "knowledge_pages/blocks/formula_composer.h"
#include "appearance/reading_typography.h"
#include "studio/documents/content_export.h"
#include "studio/documents/content_publishing.h"
#include "studio/documents/note_template.h"
#include "core/text.h"
#include "markdown/code_content.h"
#include "studio/documents/note_typography.h"
#include "studio/draft_editor/studio_diagram_button.h"
#include "markdown_editor/studio_editor_history.h"
#include "markdown_editor/studio_text_editor.h"
#include "studio/render/studio_document_view.h"
#include "studio/render/studio_html_export.h"
#include "studio/render/studio_rendered_pages.h"
#include "core/continuation.h"
#include "core/json_coding.h"
#include "localization/presentation_formatting.h"
#include "appearance/symbol_icon.h"
#include "studio/workspace/content_studio_model.h"
#include "studio/workspace/studio_ai_confirmation.h"
#include "studio/workspace/studio_inspector.h"
#include "appearance/theme.h"

#include <QCheckBox>
#include <QDir>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {
using K = KnowledgeUIKey;
}

ContentStudioView::ContentStudioView(ContentStudioModel &model, Services services,
                                     MaterialImagePreviewOpener previewImages, QWidget *parent)
    : QWidget(parent), model_(model), services_(std::move(services)), previewImages_(std::move(previewImages)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    // The start page: no draft open.
    auto *empty = new QWidget(stack_);
    auto *ev = new QVBoxLayout(empty);
    ev->addStretch();
    ev->addWidget(makeLabel(L10n::knowledge(K::studio_emptyTitle), AppFonts::pageTitle(), empty), 0, Qt::AlignCenter);
    ev->addWidget(makeLabel(L10n::knowledge(K::studio_emptyHint), AppFonts::body(), empty,
                            {.tone = TextTone::secondary, .wraps = true}),
                  0, Qt::AlignCenter);
    newDraft_ = new QToolButton(empty);
    newDraft_->setText(L10n::knowledge(K::studio_new));
    newDraft_->setPopupMode(QToolButton::InstantPopup);
    auto *templates = new QMenu(newDraft_);
    if (services_.chooseMaterial) {
        QAction *material = templates->addAction(L10n::shell(ShellUIKey::library_fromMaterial));
        material->setObjectName(QStringLiteral("studio.fromMaterial"));
        connect(material, &QAction::triggered, this, [this] {
            if (!model_.busy()) services_.chooseMaterial(this);
        });
        templates->addSeparator();
    }
    for (NoteTemplate t : NoteTemplates::allCases()) {
        QAction *action = templates->addAction(NoteTemplates::title(t));
        action->setToolTip(NoteTemplates::detail(t));
        connect(action, &QAction::triggered, this, [this, t] { model_.insertDraft(t, {}, {}); });
    }
    newDraft_->setMenu(templates);
    ev->addWidget(newDraft_, 0, Qt::AlignCenter);
    ev->addStretch();
    stack_->addWidget(empty);

    // The open draft.
    auto *page = new QWidget(stack_);
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(16, 10, 16, 8);
    v->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    versions_ = new QToolButton(page);
    versions_->setObjectName(QStringLiteral("studio.versions"));
    versions_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    versions_->setAutoRaise(true);
    versions_->setFont(AppFonts::caption());
    versions_->setPopupMode(QToolButton::InstantPopup);
    versions_->setMenu(new QMenu(versions_));
    // Its natural width while the row has room; narrower rows shorten the text.
    versions_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    versions_->setMinimumWidth(60);
    // Filled as it opens, so the texts are those of the moment.
    connect(versions_->menu(), &QMenu::aboutToShow, this, &ContentStudioView::fillVersionMenu);
    header->addWidget(versions_);
    header->addStretch(1);
    assistant_ = new QPushButton(L10n::knowledge(K::inspector_assistant), page);
    connect(assistant_, &QPushButton::clicked, this, &ContentStudioView::startGeneration);
    header->addWidget(assistant_);
    stop_ = new QPushButton(L10n::knowledge(K::shared_ai_action_stop), page);
    connect(stop_, &QPushButton::clicked, this, [this] { model_.cancelTask(); });
    header->addWidget(stop_);
    inspectorToggle_ = new QToolButton(page);
    inspectorToggle_->setObjectName(QStringLiteral("studio.inspectorToggle"));
    inspectorToggle_->setText(L10n::knowledge(K::inspector_tools));
    inspectorToggle_->setIcon(symbolIcon(QStringLiteral("sidebar.left"), palette().color(QPalette::ButtonText)));
    inspectorToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    inspectorToggle_->setCheckable(true);
    header->addWidget(inspectorToggle_);
    more_ = new QToolButton(page);
    more_->setText(L10n::knowledge(K::studio_more));
    more_->setToolTip(L10n::knowledge(K::studio_moreHint));
    more_->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(more_);
    connect(menu->addAction(L10n::knowledge(K::shared_image_ocr_copy)), &QAction::triggered, this,
            [this] { model_.copyText(); });
    connect(menu->addAction(L10n::knowledge(K::md_copy)), &QAction::triggered, this, [this] { model_.copyMarkdown(); });
    QAction *formatted = menu->addAction(L10n::knowledge(K::studio_copyFormatted));
    formatted->setObjectName(QStringLiteral("studio.copyFormatted"));
    connect(formatted, &QAction::triggered, this, [this] { model_.copyFormatted(); });
    connect(menu->addAction(L10n::knowledge(K::studio_exportMarkdown)), &QAction::triggered, this,
            [this] { exportTo(false); });
    connect(menu->addAction(L10n::knowledge(K::studio_exportHTML)), &QAction::triggered, this,
            [this] { exportTo(true); });
    menu->addSeparator();
    QAction *saveNow = menu->addAction(L10n::knowledge(K::studio_saveNow));
    connect(saveNow, &QAction::triggered, this, [this] { model_.flush(); });
    QAction *remove = menu->addAction(L10n::knowledge(K::studio_deleteEllipsis));
    connect(remove, &QAction::triggered, this, &ContentStudioView::confirmDeletion);
    connect(menu, &QMenu::aboutToShow, this, [this, saveNow] { saveNow->setEnabled(model_.hasUnsavedChanges()); });
    more_->setMenu(menu);
    header->addWidget(more_);
    publish_ = new QPushButton(page);
    publish_->setToolTip(L10n::knowledge(K::studio_saveSameHint));
    connect(publish_, &QPushButton::clicked, this, [this] {
        const QString root = services_.knowledgeRoot ? services_.knowledgeRoot() : QString();
        QPointer<ContentStudioView> self(this);
        model_.publish(root) | core::then(this, [self](bool ok) {
            if (self && ok && self->services_.published) self->services_.published();
        });
    });
    header->addWidget(publish_);
    v->addLayout(header);

    // A publication that met a note changed outside the studio: compare first.
    conflictBanner_ = new QWidget(page);
    conflictBanner_->setObjectName(QStringLiteral("studio.conflictBanner"));
    auto *conflict = new QHBoxLayout(conflictBanner_);
    conflict->setContentsMargins(0, 0, 0, 0);
    conflict->setSpacing(8);
    const QColor warning(0xd9, 0x7a, 0x00);
    auto *conflictIcon = new QLabel(conflictBanner_);
    conflictIcon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.circle.fill"), warning).pixmap(14, 14));
    conflict->addWidget(conflictIcon);
    auto *conflictText =
        makeLabel(L10n::knowledge(K::studio_externalChange), AppFonts::caption(), conflictBanner_, {.wraps = true});
    QPalette orange = conflictText->palette();
    orange.setColor(QPalette::WindowText, warning);
    conflictText->setPalette(orange);
    conflict->addWidget(conflictText, 1);
    compare_ = new QPushButton(L10n::knowledge(K::studio_compareFiles), conflictBanner_);
    compare_->setObjectName(QStringLiteral("studio.compareFiles"));
    connect(compare_, &QPushButton::clicked, this,
            [this] { model_.compareWithNote(services_.knowledgeRoot ? services_.knowledgeRoot() : QString()); });
    conflict->addWidget(compare_);
    v->addWidget(conflictBanner_);

    oldVersionBanner_ = new QWidget(page);
    auto *banner = new QHBoxLayout(oldVersionBanner_);
    banner->setContentsMargins(0, 0, 0, 0);
    banner->setSpacing(8);
    banner->addWidget(makeLabel(L10n::knowledge(K::studio_historyReadOnly), AppFonts::label(), oldVersionBanner_,
                                {.tone = TextTone::secondary}));
    banner->addStretch(1);
    continue_ = new QPushButton(L10n::knowledge(K::studio_continueVersion), oldVersionBanner_);
    connect(continue_, &QPushButton::clicked, this, [this] { model_.continueFromCurrentVersion(); });
    banner->addWidget(continue_);
    v->addWidget(oldVersionBanner_);

    title_ = new QLineEdit(page);
    title_->setPlaceholderText(L10n::knowledge(K::studio_titlePlaceholder));
    title_->setFont(AppFonts::pageTitle());
    title_->setFrame(false);
    connect(title_, &QLineEdit::textEdited, this,
            [this](const QString &text) { model_.editCurrent([&](ContentDraft &d) { d.title = text; }); });
    v->addWidget(title_);

    // The editor's toolbar: history, pictures, code, the rendered preview.
    history_ = new StudioEditorHistory(this);
    toolbar_ = new QWidget(page);
    auto *tools = new QHBoxLayout(toolbar_);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(8);
    tools->addWidget(new StudioHistoryButtons(*history_, toolbar_));
    const QColor ink = palette().color(QPalette::ButtonText);
    typography_ = new DocumentTypographyButton({}, L10n::knowledge(K::studio_typography), true, toolbar_);
    typography_->setObjectName(QStringLiteral("studio.typography"));
    connect(typography_, &DocumentTypographyButton::valueChanged, this,
            [this](const KnowledgeTypography::Value &value) {
                model_.editCurrent([&](ContentDraft &d) {
                    d.typeface = value.typeface;
                    d.fontSize = value.size;
                    d.textInk = value.ink;
                });
            });
    tools->addWidget(typography_);
    format_ = new QToolButton(toolbar_);
    format_->setObjectName(QStringLiteral("studio.format"));
    format_->setText(L10n::knowledge(K::shared_image_export_formatLabel));
    format_->setIcon(symbolIcon(QStringLiteral("textformat"), ink));
    format_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    format_->setAutoRaise(true);
    format_->setPopupMode(QToolButton::InstantPopup);
    auto *formatMenu = new QMenu(format_);
    QAction *reflow = formatMenu->addAction(L10n::knowledge(K::md_format));
    reflow->setObjectName(QStringLiteral("studio.formatMarkdown"));
    reflow->setToolTip(L10n::knowledge(K::md_aiHint));
    connect(reflow, &QAction::triggered, this, &ContentStudioView::startFormatting);
    formatMenu->addSeparator();
    QAction *beautify = formatMenu->addAction(L10n::knowledge(K::style_beautify));
    connect(beautify, &QAction::triggered, this, &ContentStudioView::beautify);
    connect(formatMenu->addAction(L10n::knowledge(K::studio_cleanParagraphs)), &QAction::triggered, this, [this] {
        formattingRequest_ = QUuid::createUuid();
        refresh();
    });
    formatMenu->addSeparator();
    for (NoteParagraphStyle style : NoteStyleCommands::allStyles())
        connect(formatMenu->addAction(NoteStyleCommands::label(style)), &QAction::triggered, this, [this, style] {
            if (StudioNativeTextView *view = history_->editor()) view->applyParagraphStyle(style);
        });
    QAction *bold = formatMenu->addAction(L10n::knowledge(K::format_bold));
    connect(bold, &QAction::triggered, this, [this] {
        if (StudioNativeTextView *view = history_->editor()) view->toggleBold();
    });
    connect(formatMenu->addAction(L10n::knowledge(K::format_separator)), &QAction::triggered, this,
            [this] { model_.insert(QStringLiteral("\n\n---\n\n")); });
    connect(formatMenu, &QMenu::aboutToShow, this, [this, beautify, bold, reflow] {
        reflow->setEnabled(!model_.formattingMarkdown() && !model_.busy() && !model_.isViewingOldVersion() &&
                           !formattingCancel_);
        beautify->setEnabled(!beautifying_ && history_->canFind());
        bold->setEnabled(history_->hasSelection());
    });
    format_->setMenu(formatMenu);
    tools->addWidget(format_);
    auto *divider = new QFrame(toolbar_);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(16);
    tools->addWidget(divider);
    insertImage_ = new QToolButton(toolbar_);
    insertImage_->setText(L10n::knowledge(K::shared_image_shared_video_image_title));
    insertImage_->setIcon(symbolIcon(QStringLiteral("photo"), ink));
    insertImage_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    insertImage_->setAutoRaise(true);
    insertImage_->setToolTip(L10n::knowledge(K::studio_insertImage));
    connect(insertImage_, &QToolButton::clicked, this, &ContentStudioView::chooseImage);
    tools->addWidget(insertImage_);
    insertCode_ = new QToolButton(toolbar_);
    insertCode_->setText(L10n::knowledge(K::code_selection));
    insertCode_->setIcon(symbolIcon(QStringLiteral("chevron.left.forwardslash.chevron.right"), ink));
    insertCode_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    insertCode_->setAutoRaise(true);
    insertCode_->setPopupMode(QToolButton::InstantPopup);
    auto *codeMenu = new QMenu(insertCode_);
    connect(codeMenu->addAction(L10n::knowledge(K::code_paste)), &QAction::triggered, this,
            [this] { history_->pasteAsCodeBlock(); });
    codeMenu->addSeparator();
    for (const QString &language : markdown::CodeContent::languages()) {
        const QString title = language == u"text" ? L10n::knowledge(K::code_plain) : language;
        connect(codeMenu->addAction(title), &QAction::triggered, this, [this, language] {
            if (StudioNativeTextView *view = history_->editor()) view->insertCodeBlock(language, std::nullopt);
        });
    }
    insertCode_->setMenu(codeMenu);
    tools->addWidget(insertCode_);
    handwriting_ = new QToolButton(toolbar_);
    handwriting_->setObjectName(QStringLiteral("studio.handwriting"));
    handwriting_->setText(L10n::knowledge(K::editor_handwritten));
    handwriting_->setIcon(symbolIcon(QStringLiteral("paintbrush.pointed"), ink));
    handwriting_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    handwriting_->setAutoRaise(true);
    connect(handwriting_, &QToolButton::clicked, this, [this] { showHandwriting(); });
    tools->addWidget(handwriting_);
    StudioDiagramButton::Services diagram;
    diagram.currentDraft = [this] { return model_.current() ? std::optional(model_.current()->id) : std::nullopt; };
    diagram.viewingOldVersion = [this] { return model_.isViewingOldVersion(); };
    diagram.insert = [this](const QString &markdown) { model_.insert(markdown); };
    tools->addWidget(
        new StudioDiagramButton(*history_, std::move(diagram), model_.ai(), model_.renderers().diagrams, toolbar_));
    formula_ = new QToolButton(toolbar_);
    formula_->setObjectName(QStringLiteral("studio.formula"));
    formula_->setText(L10n::knowledge(K::math_rendered));
    formula_->setIcon(symbolIcon(QStringLiteral("function"), ink));
    formula_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    formula_->setAutoRaise(true);
    formula_->setToolTip(L10n::knowledge(K::math_insert));
    connect(formula_, &QToolButton::clicked, this, [this] { composeFormula(); });
    tools->addWidget(formula_);
    tools->addStretch(1);
    preview_ = new QPushButton(symbolIcon(QStringLiteral("doc.text.magnifyingglass"), ink),
                               L10n::knowledge(K::studio_previewExport), toolbar_);
    preview_->setToolTip(L10n::knowledge(K::studio_previewHint));
    preview_->setObjectName(QStringLiteral("studio.preview"));
    connect(preview_, &QPushButton::clicked, this, [this] {
        if (services_.preview && model_.current()) services_.preview(this, *model_.current(), model_.includeSources());
    });
    tools->addWidget(preview_);
    v->addWidget(toolbar_);
    toolbar_->installEventFilter(this);

    editor_ = new StudioTextEditor(previewImages_, page);
    // A copied selection carries the studio's own HTML rendition of it.
    editor_->textView()->renderHtml = [](const QString &markdown, const QList<ContentAttachment> &media) {
        return ContentExport::renderBlocks(markdown, media, {}, {}, std::nullopt);
    };
    connect(editor_, &StudioTextEditor::textEdited, this,
            [this](const QString &markdown) { model_.editCurrent([&](ContentDraft &d) { d.body = markdown; }); });
    // An old version is read as its rendered page, over the editor, which
    // keeps its text, selection and history underneath.
    document_ = new QStackedWidget(page);
    document_->addWidget(editor_);
    auto *columns = new QHBoxLayout;
    columns->setSpacing(12);
    columns->addWidget(document_, 1);
    StudioInspector::Services inspect;
    if (services_.chooseImage) inspect.addImage = [this] { chooseImage(); };
    inspect.openSource = services_.openSource;
    inspect.configureAI = services_.configureAI;
    inspect.moreWriting = [this] { startGeneration(); };
    inspect.showEditor = [this] { document_->setCurrentWidget(editor_); };
    inspector_ = new StudioInspector(model_, inspect, previewImages_, page);
    inspector_->setFixedWidth(StudioInspector::maximumWidth);
    inspector_->hide();
    columns->addWidget(inspector_);
    connect(inspectorToggle_, &QToolButton::toggled, this, [this](bool on) {
        if (on && !inspector_->tab()) inspector_->setTab(StudioInspectorTab::materials);
        if (!on) inspector_->setTab(std::nullopt);
        inspector_->setVisible(on);
    });
    connect(inspector_, &StudioInspector::closeRequested, this, [this] { inspectorToggle_->setChecked(false); });
    v->addLayout(columns, 1);

    auto *footer = new QHBoxLayout;
    sources_ = new QCheckBox(L10n::knowledge(K::export_sourcesHeading).trimmed().remove(u'#').trimmed(), page);
    connect(sources_, &QCheckBox::toggled, this, [this](bool on) { model_.setIncludeSources(on); });
    footer->addWidget(sources_);
    stopFormatting_ = new QPushButton(L10n::knowledge(K::import_stop), page);
    stopFormatting_->setObjectName(QStringLiteral("studio.stopFormatting"));
    connect(stopFormatting_, &QPushButton::clicked, this, [this] {
        if (formattingCancel_) formattingCancel_->store(true);
    });
    footer->addWidget(stopFormatting_);
    // Two lines when a failure's sentence needs them, never cut.
    status_ = makeLabel(QString(), AppFonts::caption(), page, {.tone = TextTone::secondary, .wraps = true});
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    footer->addWidget(status_, 1);
    hint_ = makeLabel(QString(), AppFonts::caption(), page, {.tone = TextTone::secondary});
    footer->addWidget(hint_);
    characters_ = makeLabel(QString(), AppFonts::caption(), page, {.tone = TextTone::secondary});
    footer->addWidget(characters_);
    // Counting the characters of a long draft takes a while: counted once typing pauses.
    count_ = new QTimer(this);
    count_->setSingleShot(true);
    count_->setInterval(150);
    connect(count_, &QTimer::timeout, this, [this] {
        if (model_.current())
            characters_->setText(L10n::count(K::studio_characters, L10n::textLength(model_.current()->body)));
    });
    // Shown while the last save failed: the edits can go on as a new version.
    saveAsVersion_ = new QPushButton(L10n::knowledge(K::studio_saveAsVersion), page);
    connect(saveAsVersion_, &QPushButton::clicked, this, [this] { model_.saveAsNewVersion(); });
    footer->addWidget(saveAsVersion_);
    v->addLayout(footer);
    stack_->addWidget(page);

    connect(&model_, &ContentStudioModel::changed, this, &ContentStudioView::refresh);
    connect(&model_, &ContentStudioModel::currentChanged, this, &ContentStudioView::refresh);
    connect(&model_, &ContentStudioModel::draftsChanged, this, &ContentStudioView::refreshVersions);
    refresh();
    refreshVersions();
}

void ContentStudioView::refresh() {
    const auto &current = model_.current();
    stack_->setCurrentIndex(current ? 1 : 0);
    const bool busy = model_.busy();
    newDraft_->setEnabled(!busy);
    status_->setText(model_.status());
    showReview();
    if (!current) return;
    conflictBanner_->setVisible(model_.publicationConflict() && !model_.isViewingOldVersion());
    compare_->setEnabled(!busy);
    const bool old = model_.isViewingOldVersion();
    if (!title_->hasFocus() || title_->text() != current->title) {
        const int cursor = title_->cursorPosition();
        if (title_->text() != current->title) title_->setText(current->title);
        title_->setCursorPosition(std::min<int>(cursor, title_->text().size()));
    }
    title_->setReadOnly(old || busy);
    StudioTextEditor::Config config;
    config.text = current->body;
    config.draftID = current->id;
    config.typeface = current->resolvedTypeface();
    config.insertion = model_.insertion();
    config.media = current->media();
    config.importImage = [this](const QByteArray &data) { return model_.insertPastedImage(data); };
    config.pasteFailure = [this](const QString &message) { model_.setStatusText(message); };
    config.formatsParagraphs = true;
    config.formattingRequest = formattingRequest_;
    config.readOnly = old;
    config.fontSize = NoteTypography::resolvedSize(current->fontSize);
    config.textInk = current->resolvedInk();
    config.history = history_;
    config.maxCharacters = ContentDraftStore::maxBody;
    config.enabled = !busy;
    editor_->update(config);
    toolbar_->setEnabled(!busy);
    typography_->setValue(
        {current->resolvedTypeface(), NoteTypography::resolvedSize(current->fontSize), current->resolvedInk()});
    typography_->setEnabled(!old);
    format_->setEnabled(!old);
    insertImage_->setEnabled(!old && bool(services_.chooseImage));
    insertCode_->setEnabled(!old);
    handwriting_->setEnabled(!old);
    toolbar_->findChild<StudioDiagramButton *>()->setEnabled(!old);
    formula_->setEnabled(!old);
    preview_->setEnabled(bool(services_.preview));
    hint_->setText(L10n::knowledge(old ? K::studio_preview : K::studio_pasteHint));
    count_->start();
    oldVersionBanner_->setVisible(old);
    showRendered(old ? std::optional<ContentDraft>(*current) : std::nullopt);
    saveAsVersion_->setVisible(!model_.autosaveError().isEmpty() && model_.hasUnsavedChanges() && !old);
    saveAsVersion_->setEnabled(!busy);
    continue_->setEnabled(!busy);
    assistant_->setEnabled(!busy && !old);
    stop_->setVisible(busy);
    more_->setEnabled(!busy);
    versions_->setEnabled(!busy);
    publish_->setText(L10n::knowledge(current->publication ? K::studio_updateNote : K::studio_saveKnowledge));
    publish_->setEnabled(!busy && !old && !publicationCurrent(*current));
    stopFormatting_->setVisible(model_.formattingMarkdown());
    stopFormatting_->setEnabled(!busy && !model_.autosaving() && formattingCancel_);
    if (sources_->isChecked() != model_.includeSources()) sources_->setChecked(model_.includeSources());
    refreshVersions();
}

void ContentStudioView::showRendered(const std::optional<ContentDraft> &draft) {
    if (!draft) {
        document_->setCurrentWidget(editor_);
        return;
    }
    if (!rendered_) {
        rendered_ = new StudioRenderedPages(document_);
        document_->addWidget(rendered_);
    }
    document_->setCurrentWidget(rendered_);
    if (renderedDraft_ && *renderedDraft_ == *draft && renderedSources_ == model_.includeSources()) return;
    renderedDraft_ = draft;
    renderedSources_ = model_.includeSources();
    QPointer<ContentStudioView> self(this);
    StudioHTMLExport::render(model_.renderers(), *draft, renderedSources_) |
        core::then(this, [self, draft](const StudioHTMLExport::Page &page) {
            // A newer version was opened meanwhile: that one renders itself.
            if (!self || self->renderedDraft_ != draft) return;
            self->rendered_->setDocument(page.html);
        });
}

bool ContentStudioView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == toolbar_ && event->type() == QEvent::Resize) fitToolbar();
    return QWidget::eventFilter(watched, event);
}

void ContentStudioView::fitToolbar() {
    QList<QToolButton *> titled = {insertImage_, insertCode_, handwriting_, formula_, format_};
    if (auto *diagram = toolbar_->findChild<StudioDiagramButton *>()) titled.append(diagram);
    auto style = [&](Qt::ToolButtonStyle s) {
        for (QToolButton *b : titled)
            if (b->toolButtonStyle() != s) b->setToolButtonStyle(s);
    };
    style(Qt::ToolButtonTextBesideIcon);
    const bool fits = toolbar_->layout()->sizeHint().width() <= toolbar_->width();
    style(fits ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    // Their titles stay readable as hover help.
    for (QToolButton *b : titled)
        if (b->toolTip().isEmpty()) b->setToolTip(b->text());
}

void ContentStudioView::showReview() {
    const std::optional<PublicationReview> &review = model_.publicationReview();
    if (review && reviewSheet_ && reviewSheet_->review().id == review->id) return;
    if (reviewSheet_) {
        PublicationReviewView *old = reviewSheet_;
        reviewSheet_ = nullptr;
        old->hide();
        old->deleteLater();
    }
    if (!review) return;
    const PublicationReview shown = *review;
    reviewSheet_ = new PublicationReviewView(
        shown, [this] { model_.dismissReview(); },
        [this, shown] {
            // As Update Note does: the knowledge side lists the note anew, so
            // the version label reads the written note as current.
            QPointer<ContentStudioView> self(this);
            model_.publish(shown, services_.knowledgeRoot ? services_.knowledgeRoot() : QString()) |
                core::then(this, [self](bool ok) {
                    if (self && ok && self->services_.published) self->services_.published();
                });
        },
        [this](const QUuid &id) { return model_.attachmentPNG(id); }, model_.renderers(), previewImages_, this);
    reviewSheet_->open();
}

void ContentStudioView::beautify() {
    if (beautifying_) return;
    beautifying_ = true;
    const std::optional<QUuid> draft = model_.current() ? std::optional(model_.current()->id) : std::nullopt;
    QPointer<ContentStudioView> self(this);
    history_->beautify() | core::then(this, [self, draft](QFuture<QString> done) {
        if (!self) return;
        self->beautifying_ = false;
        const std::optional<QUuid> now =
            self->model_.current() ? std::optional(self->model_.current()->id) : std::nullopt;
        // Another draft opened meanwhile: the first one's outcome is not this one's.
        if (now != draft || done.resultCount() == 0) return;
        self->model_.setStatusText(done.result());
    });
}

FormulaComposer *ContentStudioView::composeFormula() {
    if (model_.busy() || !model_.current() || model_.isViewingOldVersion()) return nullptr;
    // A selected formula is edited in place; otherwise the new one goes in at the caret.
    auto *sheet = new FormulaComposer(history_->selectedMarkdown(), model_.renderers().mathImages, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    const QUuid draft = model_.current()->id;
    QPointer<ContentStudioView> self(this);
    sheet->insert = [self, draft](const QString &markdown) {
        if (!self || !self->model_.current() || self->model_.current()->id != draft ||
            self->model_.isViewingOldVersion())
            return;
        self->model_.insert(markdown);
    };
    sheet->open();
    return sheet;
}

QWidget *ContentStudioView::showHandwriting() {
    if (model_.busy() || !model_.current() || model_.isViewingOldVersion()) return nullptr;
    auto *popup = new QFrame(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("studio.handwritingPopup"));
    popup->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<QFrame> guard(popup);
    // A sticker that cannot be attached throws: the picker shows why and stays open.
    auto *picker = new HandwrittenPicker(
        [this](const StickerAttachment &sticker) { model_.insertSticker(sticker.title, sticker.png); },
        [this](const QString &emoji) { model_.insert(emoji); },
        [guard] {
            if (guard) guard->close();
        },
        popup);
    layout->addWidget(picker);
    popup->adjustSize();
    popup->move(handwriting_->mapToGlobal(QPoint(0, handwriting_->height())));
    popup->show();
    return popup;
}

QString ContentStudioView::saveStatusText() const {
    const auto &current = model_.current();
    if (!model_.autosaveError().isEmpty()) return L10n::knowledge(K::studio_saveFailed);
    if (model_.autosaving()) return L10n::knowledge(K::shared_ai_chat_saving);
    if (model_.hasUnsavedChanges()) return L10n::knowledge(K::studio_savePending);
    if (model_.isViewingOldVersion()) return L10n::knowledge(K::studio_historyReadOnly);
    if (current && current->publication)
        return L10n::knowledge(publicationCurrent(*current) ? K::studio_archivedCurrent : K::studio_archivedChanged);
    return L10n::knowledge(K::studio_savedLocal);
}

void ContentStudioView::publicationsChanged() {
    const auto &current = model_.current();
    if (!current) return;
    publish_->setEnabled(!model_.busy() && !model_.isViewingOldVersion() && !publicationCurrent(*current));
    refreshVersions();
}

bool ContentStudioView::publicationCurrent(const ContentDraft &draft) const {
    if (!draft.publication) return false;
    const QString root = services_.knowledgeRoot ? services_.knowledgeRoot() : QString();
    if (root.isEmpty() || !ContentPublications::belongs(*draft.publication, root)) return false;
    if (!ContentPublishing::isCurrent(draft)) return false;
    return !services_.publishedNoteIntact || services_.publishedNoteIntact(*draft.publication);
}

void ContentStudioView::refreshVersions() {
    const QString status = saveStatusText();
    const bool failed = !model_.autosaveError().isEmpty();
    versions_->setText(status);
    const QColor tone = failed ? QColor(0xe0, 0x7a, 0x00) : palette().color(QPalette::PlaceholderText);
    versions_->setIcon(symbolIcon(
        failed ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("clock.arrow.circlepath"), tone));
    QPalette colours = versions_->palette();
    colours.setColor(QPalette::ButtonText, tone);
    versions_->setPalette(colours);
    versions_->setToolTip(failed ? model_.autosaveError()
                                 : status + QStringLiteral(" \u00B7 ") + L10n::knowledge(K::studio_historyHint));
    if (versions_->menu()->isVisible()) fillVersionMenu();
}

void ContentStudioView::fillVersionMenu() {
    QMenu *menu = versions_->menu();
    menu->clear();
    const auto &current = model_.current();
    menu->addAction(L10n::knowledge(K::studio_autosaveHint))->setEnabled(false);
    const K published = !current || !current->publication ? K::studio_notArchived
                        : publicationCurrent(*current)    ? K::studio_archivedCurrent
                                                          : K::studio_archivedChanged;
    menu->addAction(L10n::knowledge(published))->setEnabled(false);
    if (!model_.autosaveError().isEmpty()) {
        menu->addAction(model_.autosaveError())->setEnabled(false);
        QAction *retry = menu->addAction(L10n::knowledge(K::studio_retrySave));
        retry->setObjectName(QStringLiteral("studio.retrySave"));
        connect(retry, &QAction::triggered, this, [this] { model_.flush(); });
    }
    menu->addSeparator();
    menu->addSection(L10n::knowledge(K::studio_history));
    // Newest first, each keeping its place in the oldest-first list.
    const QList<ContentDraft> versions = model_.currentVersions();
    const QColor ink = palette().color(QPalette::WindowText);
    for (qsizetype i = versions.size() - 1; i >= 0; --i) {
        const ContentDraft version = versions[i];
        const bool open = current && current->id == version.id;
        const QString when = L10n::interfaceFormatted(core::fromReferenceSeconds(version.createdAt), DateStyle::medium,
                                                      DateStyle::shortStyle);
        QAction *action =
            menu->addAction(symbolIcon(open ? QStringLiteral("checkmark") : QStringLiteral("doc.text"), ink),
                            L10n::count(K::studio_versionPrefix, i + 1) + QStringLiteral(" \u00B7 ") + when);
        action->setData(version.id);
        connect(action, &QAction::triggered, this, [this, version] { model_.open(version); });
    }
}

PublicationReviewView *ContentStudioView::reviewSheet() const {
    return reviewSheet_;
}

void ContentStudioView::startFormatting() {
    if (formattingCancel_ || model_.formattingMarkdown()) return;
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    formattingCancel_ = cancelled;
    const QString root = services_.knowledgeRoot ? services_.knowledgeRoot() : QString();
    const bool published = model_.current() && model_.current()->publication;
    QPointer<ContentStudioView> self(this);
    model_.formatMarkdown(
        root,
        [self](const QString &markdown, const QString &expected) {
            return self && self->history_->applyFormatted(markdown, expected);
        },
        cancelled) |
        core::then(this, [self, cancelled, published](bool ok) {
            if (!self) return;
            if (self->formattingCancel_ == cancelled) self->formattingCancel_.reset();
            if (ok && published && self->services_.published) self->services_.published();
            self->refresh();
        });
    refresh();
}

void ContentStudioView::startGeneration() {
    QPointer<ContentStudioView> self(this);
    model_.prepareGeneration() | core::then(this, [self] {
        if (!self || !self->model_.request()) return;
        const StudioGenerationRequest request = *self->model_.request();
        auto send = [self](const StudioGenerationRequest &confirmed) {
            if (self) self->model_.generate(confirmed);
        };
        showStudioGenerationConfirmation(self, request, send);
        // The sheet is gone either way: the request waits no longer.
        if (self) self->model_.clearRequest();
    });
}

void ContentStudioView::chooseImage() {
    if (!services_.chooseImage || model_.busy() || !model_.current() || model_.isViewingOldVersion()) return;
    const QString path = services_.chooseImage(this);
    if (!path.isEmpty()) model_.insertImageFile(path);
}

void ContentStudioView::exportTo(bool html) {
    if (!model_.current() || model_.busy() || !services_.chooseExportPath) return;
    const QString path = services_.chooseExportPath(this, model_.proposedExportName(html), html);
    if (path.isEmpty()) return;
    model_.exportFile(html, path);
}

void ContentStudioView::confirmDeletion() {
    QMessageBox box(QMessageBox::Warning, L10n::knowledge(K::studio_deleteTitle),
                    L10n::knowledge(K::studio_deleteTitle), QMessageBox::NoButton, this);
    box.setInformativeText(L10n::knowledge(K::studio_deleteHint));
    QPushButton *remove = box.addButton(L10n::knowledge(K::studio_deleteVersion), QMessageBox::DestructiveRole);
    box.addButton(L10n::knowledge(K::shared_ai_action_cancel), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == remove) model_.deleteCurrent();
}

void showStudioGenerationConfirmation(QWidget *parent, const StudioGenerationRequest &request,
                                      std::function<void(const StudioGenerationRequest &)> send) {
    StudioAIConfirmation sheet(request, std::move(send), parent);
    sheet.exec();
}

bool publishedNoteListed(const WorkspaceSnapshot &snapshot, const ContentPublication &publication) {
    const QString wanted = QDir::cleanPath(publication.notePath);
    for (const KnowledgeDraft &item : snapshot.drafts)
        if (item.notePath && QDir::cleanPath(*item.notePath) == wanted)
            return item.noteFingerprint == publication.fingerprint && item.noteReadError.value_or(QString()).isEmpty();
    return false;
}

} // namespace tessaron
