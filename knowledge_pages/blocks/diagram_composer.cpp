#include "knowledge_pages/blocks/diagram_composer.h"

#include "knowledge_pages/blocks/diagram_appearance.h"
#include "knowledge_pages/blocks/diagram_canvas.h"
#include "knowledge_pages/blocks/diagram_style_picker.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown/markdown_code_fence.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;

QString kt(K key) {
    return L10n::knowledge(key);
}

QFrame *divider(QWidget *parent, Qt::Orientation orientation, double opacity) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    QColor color = parent->palette().color(QPalette::WindowText);
    color.setAlphaF(float(0.15 * opacity / 0.4));
    line->setStyleSheet(QStringLiteral("background-color: %1;").arg(color.name(QColor::HexArgb)));
    return line;
}

QLabel *caption(const QString &text, QWidget *parent) {
    return makeLabel(text, AppFonts::points(10), parent, {.tone = TextTone::secondary, .wraps = true});
}

// A text editor on the text background inside a rounded rectangle.
QPlainTextEdit *boxedEditor(QWidget *parent, const QFont &font) {
    auto *editor = new QPlainTextEdit(parent);
    editor->setFont(font);
    editor->setFrameShape(QFrame::NoFrame);
    editor->document()->setDocumentMargin(8);
    editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: palette(base); border-radius: 8px; }"));
    return editor;
}

// Replaces an editor's text, keeping the caret where it can.
void setEditorText(QPlainTextEdit *editor, const QString &text) {
    if (editor->toPlainText() == text) return;
    const int position = editor->textCursor().position();
    editor->setPlainText(text);
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(std::min<int>(position, editor->document()->characterCount() - 1));
    editor->setTextCursor(cursor);
}

} // namespace

DiagramComposer::DiagramComposer(const QString &seed, std::function<void(const QString &)> insert,
                                 std::function<void()> close, AIClientSource ai, MermaidRenderer &renderer,
                                 QWidget *parent, DiagramDraftModel::Services services)
    : QDialog(parent), model_(new DiagramDraftModel(seed, std::move(ai), renderer, std::move(services), this)),
      insert_(std::move(insert)), close_(std::move(close)), replacing_(!seed.isEmpty()),
      sourceMode_(!MarkdownCodeFence::mermaidSources(seed).isEmpty()),
      lastTemplate_(MermaidTemplates::source(MermaidTemplate::flow)) {
    setObjectName(QStringLiteral("diagram.composer"));
    setWindowTitle(kt(K::diagram_create));
    setWindowModality(Qt::WindowModal);
    setFixedSize(920, 640);
    QPalette canvas = palette();
    canvas.setColor(QPalette::Window, WorkspaceTheme::current(ThemeColor::canvas));
    setPalette(canvas);
    setAutoFillBackground(true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: title and subtitle, cancel and insert.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(18, 18, 18, 18);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(makeLabel(kt(K::diagram_create), AppFonts::points(14, QFont::DemiBold), this));
    titles->addWidget(makeLabel(kt(K::diagram_subtitle), AppFonts::points(10), this, {.tone = TextTone::secondary}));
    header->addLayout(titles);
    header->addStretch(1);
    auto *cancel = new QPushButton(kt(K::shared_ai_action_cancel), this);
    cancel->setObjectName(QStringLiteral("diagram.cancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &DiagramComposer::reject);
    header->addWidget(cancel);
    insertButton_ = new QPushButton(kt(replacing_ ? K::diagram_replaceSelection : K::diagram_insert), this);
    insertButton_->setObjectName(QStringLiteral("diagram.insert"));
    insertButton_->setDefault(true);
    connect(insertButton_, &QPushButton::clicked, this, &DiagramComposer::insertDiagram);
    header->addWidget(insertButton_);
    column->addLayout(header);
    column->addWidget(divider(this, Qt::Horizontal, 0.4));

    auto *main = new QHBoxLayout;
    main->setSpacing(0);
    column->addLayout(main, 1);

    // Left pane.
    auto *pane = new QWidget(this);
    pane->setFixedWidth(300);
    auto *left = new QVBoxLayout(pane);
    left->setContentsMargins(16, 16, 16, 16);
    left->setSpacing(14);
    style_ = new DiagramStylePicker(pane);
    connect(style_, &DiagramStylePicker::chosen, this, [this](DiagramStyle chosen) {
        DiagramAppearance appearance = DiagramAppearance::parse(model_->source());
        appearance.style = chosen;
        model_->setSource(DiagramAppearance::apply(appearance, model_->source()));
    });
    left->addWidget(style_);

    layoutRow_ = new QWidget(pane);
    auto *layoutLine = new QHBoxLayout(layoutRow_);
    layoutLine->setContentsMargins(0, 0, 0, 0);
    layoutLine->addWidget(makeLabel(kt(K::diagram_layout), AppFonts::points(12), layoutRow_));
    layout_ = new QComboBox(layoutRow_);
    layout_->setObjectName(QStringLiteral("diagram.layout"));
    layout_->setAccessibleName(kt(K::diagram_layout));
    layout_->addItem(kt(K::diagram_layoutBalanced), int(MindmapLayout::balanced));
    layout_->addItem(kt(K::diagram_layoutRight), int(MindmapLayout::right));
    layout_->addItem(kt(K::diagram_layoutDown), int(MindmapLayout::down));
    layoutLine->addWidget(layout_, 1);
    connect(layout_, &QComboBox::activated, this, [this](int index) {
        DiagramAppearance appearance = DiagramAppearance::parse(model_->source());
        appearance.layout = MindmapLayout(layout_->itemData(index).toInt());
        model_->setSource(DiagramAppearance::apply(appearance, model_->source()));
    });
    left->addWidget(layoutRow_);

    templates_ = new QToolButton(pane);
    templates_->setObjectName(QStringLiteral("diagram.template"));
    templates_->setText(kt(K::diagram_template));
    templates_->setIcon(symbolIcon(QStringLiteral("square.grid.2x2"), palette().color(QPalette::ButtonText)));
    templates_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    templates_->setPopupMode(QToolButton::InstantPopup);
    auto *templateMenu = new QMenu(templates_);
    templateMenu->setObjectName(QStringLiteral("diagram.templateMenu"));
    for (MermaidTemplate t : MermaidTemplates::allCases())
        templateMenu->addAction(MermaidTemplates::title(t), this, [this, t] { chooseTemplate(t); });
    templates_->setMenu(templateMenu);
    left->addWidget(templates_);

    // The input mode as two segments.
    auto *modes = new QWidget(pane);
    modes->setAccessibleName(kt(K::diagram_inputMode));
    auto *modeRow = new QHBoxLayout(modes);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    auto *modeGroup = new QButtonGroup(this);
    describeMode_ = new QToolButton(modes);
    describeMode_->setObjectName(QStringLiteral("diagram.mode.describe"));
    describeMode_->setText(kt(K::diagram_describe));
    editSourceMode_ = new QToolButton(modes);
    editSourceMode_->setObjectName(QStringLiteral("diagram.mode.source"));
    editSourceMode_->setText(kt(K::diagram_editSource));
    for (QToolButton *mode : {describeMode_, editSourceMode_}) {
        mode->setCheckable(true);
        mode->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        modeGroup->addButton(mode);
        modeRow->addWidget(mode);
    }
    connect(describeMode_, &QToolButton::clicked, this, [this] { setSourceMode(false); });
    connect(editSourceMode_, &QToolButton::clicked, this, [this] { setSourceMode(true); });
    left->addWidget(modes);

    forms_ = new QStackedWidget(pane);
    left->addWidget(forms_, 1);

    auto *describe = new QWidget(forms_);
    auto *describeColumn = new QVBoxLayout(describe);
    describeColumn->setContentsMargins(0, 0, 0, 0);
    describeColumn->setSpacing(8);
    describeColumn->addWidget(makeLabel(kt(K::diagram_requirement), AppFonts::points(12), describe));
    requirement_ = boxedEditor(describe, AppFonts::points(12));
    requirement_->setObjectName(QStringLiteral("diagram.requirement"));
    requirement_->setAccessibleName(kt(K::diagram_requirement));
    requirement_->setPlaceholderText(kt(K::diagram_placeholder));
    connect(requirement_, &QPlainTextEdit::textChanged, this, [this] {
        if (!syncing_) model_->setRequirement(requirement_->toPlainText());
    });
    describeColumn->addWidget(requirement_, 1);
    auto *kindRow = new QHBoxLayout;
    kindRow->addWidget(makeLabel(kt(K::diagram_type), AppFonts::points(12), describe));
    kind_ = new QComboBox(describe);
    kind_->setObjectName(QStringLiteral("diagram.type"));
    kind_->setAccessibleName(kt(K::diagram_type));
    kind_->addItem(kt(K::diagram_automatic), -1);
    for (MermaidTemplate t : MermaidTemplates::allCases()) kind_->addItem(MermaidTemplates::title(t), int(t));
    connect(kind_, &QComboBox::activated, this, [this](int index) {
        const int value = kind_->itemData(index).toInt();
        model_->setKind(value < 0 ? std::nullopt : std::optional(MermaidTemplate(value)));
    });
    kindRow->addWidget(kind_, 1);
    describeColumn->addLayout(kindRow);
    refine_ = new QCheckBox(kt(K::diagram_refine), describe);
    refine_->setObjectName(QStringLiteral("diagram.refine"));
    refine_->setFont(AppFonts::points(12));
    connect(refine_, &QCheckBox::clicked, this, [this](bool on) { model_->setRefineCurrent(on); });
    describeColumn->addWidget(refine_);
    service_ = caption(QString(), describe);
    service_->setObjectName(QStringLiteral("diagram.service"));
    service_->setMaximumHeight(QFontMetrics(service_->font()).lineSpacing() * 2 + 2);
    describeColumn->addWidget(service_);
    describeColumn->addWidget(caption(kt(K::diagram_privacy), describe));
    generate_ = new QPushButton(symbolIcon(QStringLiteral("sparkles"), palette().color(QPalette::ButtonText)),
                                kt(K::diagram_generate), describe);
    generate_->setObjectName(QStringLiteral("diagram.generate"));
    generate_->setAutoDefault(false);
    connect(generate_, &QPushButton::clicked, model_, &DiagramDraftModel::generate);
    stop_ = new QPushButton(kt(K::diagram_stop), describe);
    stop_->setObjectName(QStringLiteral("diagram.stop"));
    stop_->setAutoDefault(false);
    connect(stop_, &QPushButton::clicked, model_, &DiagramDraftModel::stopGeneration);
    describeColumn->addWidget(generate_);
    describeColumn->addWidget(stop_);
    forms_->addWidget(describe);

    auto *sourceForm = new QWidget(forms_);
    auto *sourceColumn = new QVBoxLayout(sourceForm);
    sourceColumn->setContentsMargins(0, 0, 0, 0);
    sourceColumn->setSpacing(8);
    sourceColumn->addWidget(caption(kt(K::diagram_sourceHint), sourceForm));
    editor_ = boxedEditor(sourceForm, AppFonts::points(12, QFont::Normal, true));
    editor_->setObjectName(QStringLiteral("diagram.source"));
    editor_->setAccessibleName(kt(K::diagram_sourceLabel));
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (!syncing_) model_->setSource(editor_->toPlainText());
    });
    sourceColumn->addWidget(editor_, 1);
    forms_->addWidget(sourceForm);
    inputs_ = {style_, layout_, templates_, modes, requirement_, kind_, refine_, editor_};

    main->addWidget(pane);
    main->addWidget(divider(this, Qt::Vertical, 0.4));

    // Preview pane.
    auto *previewPane = new QWidget(this);
    auto *preview = new QVBoxLayout(previewPane);
    preview->setContentsMargins(0, 0, 0, 0);
    preview->setSpacing(0);
    auto *previewHeader = new QHBoxLayout;
    previewHeader->setContentsMargins(12, 12, 12, 12);
    previewTitle_ = makeLabel(QString(), AppFonts::points(12), previewPane);
    previewTitle_->setObjectName(QStringLiteral("diagram.previewTitle"));
    previewHeader->addWidget(previewTitle_);
    previewHeader->addStretch(1);
    zoomControls_ = new DiagramZoomControls(previewPane);
    connect(zoomControls_, &DiagramZoomControls::zoomChanged, this, &DiagramComposer::setZoom);
    previewHeader->addWidget(zoomControls_);
    preview->addLayout(previewHeader);
    preview->addWidget(divider(previewPane, Qt::Horizontal, 0.3));

    auto *area = new QWidget(previewPane);
    auto *stack = new QGridLayout(area);
    stack->setContentsMargins(0, 0, 0, 0);
    canvas_ = new DiagramCanvas(area);
    connect(canvas_, &DiagramCanvas::zoomChanged, this, &DiagramComposer::setZoom);
    stack->addWidget(canvas_, 0, 0);
    overlay_ = new QFrame(area);
    overlay_->setObjectName(QStringLiteral("diagram.progress"));
    overlay_->setFrameShape(QFrame::StyledPanel);
    overlay_->setAutoFillBackground(true);
    auto *overlayColumn = new QVBoxLayout(overlay_);
    overlayColumn->setContentsMargins(16, 16, 16, 16);
    overlayColumn->setSpacing(8);
    auto *spinner = new QProgressBar(overlay_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(90, 6);
    overlayColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    overlayText_ = caption(QString(), overlay_);
    overlayText_->setAlignment(Qt::AlignHCenter);
    overlayColumn->addWidget(overlayText_);
    stack->addWidget(overlay_, 0, 0, Qt::AlignCenter);
    preview->addWidget(area, 1);

    error_ = makeLabel(QString(), AppFonts::points(10), previewPane,
                       {.wraps = true, .selectable = true, .ink = [] { return QColor(255, 149, 0); }});
    error_->setObjectName(QStringLiteral("diagram.error"));
    error_->setContentsMargins(12, 12, 12, 12);
    preview->addWidget(error_);
    fallback_ = caption(kt(K::diagram_originalLayout), previewPane);
    fallback_->setContentsMargins(12, 0, 12, 0);
    preview->addWidget(fallback_);
    auto *gestures = caption(kt(K::diagram_gestures), previewPane);
    gestures->setContentsMargins(10, 10, 10, 10);
    preview->addWidget(gestures);
    main->addWidget(previewPane, 1);

    connect(model_, &DiagramDraftModel::changed, this, &DiagramComposer::refresh);
    setSourceMode(sourceMode_);
    refresh();
}

DiagramComposer::~DiagramComposer() = default;

bool DiagramComposer::isDark() const {
    return WorkspaceTheme::appearanceOf(palette()) == ThemeAppearance::dark;
}

void DiagramComposer::setSourceMode(bool on) {
    sourceMode_ = on;
    (on ? editSourceMode_ : describeMode_)->setChecked(true);
    forms_->setCurrentIndex(on ? 1 : 0);
}

void DiagramComposer::setZoom(double zoom) {
    zoom_ = DiagramZoom::clamped(zoom);
    zoomControls_->setZoom(zoom_);
    canvas_->setZoom(zoom_);
}

void DiagramComposer::chooseTemplate(MermaidTemplate t) {
    // Only the appearance line changed: still the last sample, nothing of the user's to lose.
    const QString bare = DiagramAppearance::apply(DiagramAppearance{}, model_->source());
    if (bare == lastTemplate_) return applyTemplateNow(t);
    pendingTemplate_ = t;
    confirmation_ = new QMessageBox(this);
    confirmation_->setObjectName(QStringLiteral("diagram.replaceConfirmation"));
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_->setWindowTitle(kt(K::diagram_replaceTitle));
    confirmation_->setText(kt(K::diagram_replaceTitle));
    confirmation_->setInformativeText(kt(K::diagram_replaceHint));
    QPushButton *replace = confirmation_->addButton(kt(K::diagram_replace), QMessageBox::AcceptRole);
    replace->setObjectName(QStringLiteral("diagram.replace"));
    confirmation_->addButton(kt(K::shared_ai_action_cancel), QMessageBox::RejectRole);
    confirmation_->setDefaultButton(replace);
    QMessageBox *box = confirmation_;
    connect(box, &QMessageBox::finished, this, [this, box, replace] {
        if (confirmation_ == box) confirmation_ = nullptr;
        if (box->clickedButton() == replace)
            confirmPendingTemplate();
        else
            cancelPendingTemplate();
    });
    confirmation_->open();
}

void DiagramComposer::confirmPendingTemplate() {
    const std::optional<MermaidTemplate> pending = pendingTemplate_;
    pendingTemplate_.reset();
    if (pending) applyTemplateNow(*pending);
}

void DiagramComposer::cancelPendingTemplate() {
    pendingTemplate_.reset();
}

void DiagramComposer::applyTemplateNow(MermaidTemplate t) {
    model_->applyTemplate(t);
    lastTemplate_ = MermaidTemplates::source(t);
    setZoom(1);
}

void DiagramComposer::insertDiagram() {
    if (!model_->canInsert()) return;
    if (insert_) insert_(model_->insertionMarkdown());
}

void DiagramComposer::reject() {
    if (close_) close_();
}

void DiagramComposer::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    const bool dark = isDark();
    shownDark_ = dark;
    QTimer::singleShot(0, model_, [model = model_, dark] { model->prepare(dark); });
}

void DiagramComposer::hideEvent(QHideEvent *event) {
    QDialog::hideEvent(event);
    // Nothing keeps running for a window that is gone.
    model_->stopGeneration();
    model_->cancelPreview();
    shownDark_.reset();
}

void DiagramComposer::changeEvent(QEvent *event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::PaletteChange && event->type() != QEvent::ThemeChange) return;
    if (!shownDark_ || *shownDark_ == isDark()) return;
    shownDark_ = isDark();
    model_->prepare(*shownDark_);
}

void DiagramComposer::refresh() {
    const DiagramDraftModel &m = *model_;
    syncing_ = true;
    setEditorText(editor_, m.source());
    setEditorText(requirement_, m.requirement());
    syncing_ = false;
    kind_->setCurrentIndex(kind_->findData(m.kind() ? int(*m.kind()) : -1));
    refine_->setChecked(m.refineCurrent());
    const DiagramAppearance appearance = DiagramAppearance::parse(m.source());
    style_->setSelection(appearance.style);
    layout_->setCurrentIndex(layout_->findData(int(appearance.layout)));
    layoutRow_->setVisible(MermaidSource::isMindmap(m.source()));
    previewTitle_->setText(mermaidDiagramTitle(m.source()));

    const bool busy = m.rendering() || m.generating();
    if (m.image()) {
        if (m.image()->png != shownPNG_ || canvas_->isHidden()) {
            shownPNG_ = m.image()->png;
            canvas_->setRendered(*m.image());
        }
        canvas_->show();
    } else {
        canvas_->hide();
    }
    canvas_->setDimmed(busy);
    overlay_->setVisible(busy);
    overlayText_->setText(kt(m.generating() ? K::diagram_generating : K::diagram_updating));
    error_->setText(m.error());
    error_->setVisible(!m.error().isEmpty());
    fallback_->setVisible(m.image() && m.image()->layoutFallback);

    for (QWidget *input : inputs_) input->setEnabled(!m.generating());
    service_->setText(m.service());
    generate_->setVisible(!m.generating());
    generate_->setEnabled(!m.requirement().trimmed().isEmpty());
    stop_->setVisible(m.generating());
    insertButton_->setEnabled(m.canInsert());
}

} // namespace tessaron
