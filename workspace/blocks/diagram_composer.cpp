#include "workspace/blocks/diagram_composer.h"

#include "knowledge/markdown/markdown_code_fence.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "workspace/blocks/mermaid_block_view.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;
QString kt(K key) {
    return L10n::knowledge(key);
}

bool isDark(const QWidget *w) {
    return w->palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

namespace MermaidTemplates {

QList<MermaidTemplate> all() {
    using T = MermaidTemplate;
    return {T::flow,  T::data, T::sequence, T::relation, T::state,   T::mindmap,
            T::chart, T::line, T::pie,      T::gantt,    T::timeline};
}

QString title(MermaidTemplate t) {
    switch (t) {
    case MermaidTemplate::flow:
        return kt(K::template_flow);
    case MermaidTemplate::data:
        return kt(K::template_data);
    case MermaidTemplate::sequence:
        return kt(K::template_sequence);
    case MermaidTemplate::relation:
        return kt(K::template_relation);
    case MermaidTemplate::state:
        return kt(K::template_state);
    case MermaidTemplate::mindmap:
        return kt(K::template_mindmap);
    case MermaidTemplate::chart:
        return kt(K::template_chart);
    case MermaidTemplate::line:
        return kt(K::template_line);
    case MermaidTemplate::pie:
        return kt(K::template_pie);
    case MermaidTemplate::gantt:
        return kt(K::template_gantt);
    case MermaidTemplate::timeline:
        return kt(K::template_timeline);
    }
    return {};
}

QString source(MermaidTemplate t) {
    switch (t) {
    case MermaidTemplate::flow:
        return kt(K::templateSource_flow);
    case MermaidTemplate::data:
        return kt(K::templateSource_data);
    case MermaidTemplate::sequence:
        return kt(K::templateSource_sequence);
    case MermaidTemplate::relation:
        return QStringLiteral("erDiagram\n    PROJECT ||--o{ NOTE : contains\n    NOTE ||--o{ REFERENCE : cites\n"
                              "    NOTE {\n        string title\n        string content\n    }");
    case MermaidTemplate::state:
        return kt(K::templateSource_state);
    case MermaidTemplate::mindmap:
        return kt(K::templateSource_mindmap);
    case MermaidTemplate::chart:
        return kt(K::templateSource_chart);
    case MermaidTemplate::line:
        return kt(K::templateSource_line);
    case MermaidTemplate::pie:
        return kt(K::templateSource_pie);
    case MermaidTemplate::gantt:
        return kt(K::templateSource_gantt);
    case MermaidTemplate::timeline:
        return kt(K::templateSource_timeline);
    }
    return {};
}

} // namespace MermaidTemplates

DiagramComposer::DiagramComposer(const QString &seed, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("diagram.composer"));
    setWindowTitle(kt(K::diagram_create));
    resize(920, 600);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto *title = new QLabel(kt(K::diagram_create), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(14);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto *subtitle = new QLabel(kt(K::diagram_sourceHint), this);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(title);
    column->addWidget(subtitle);

    auto *controls = new QHBoxLayout;
    auto *templates = new QToolButton(this);
    templates->setText(kt(K::diagram_template));
    templates->setPopupMode(QToolButton::InstantPopup);
    auto *templateMenu = new QMenu(templates);
    for (MermaidTemplate t : MermaidTemplates::all())
        templateMenu->addAction(MermaidTemplates::title(t), this, [this, t] { applyTemplate(t); });
    templates->setMenu(templateMenu);
    controls->addWidget(templates);
    controls->addSpacing(12);
    controls->addWidget(new QLabel(kt(K::diagram_style), this));
    style_ = new QComboBox(this);
    style_->setToolTip(kt(K::diagram_styleHint));
    style_->addItem(kt(K::diagram_styleClarity), rawValue(DiagramStyle::clarity));
    style_->addItem(kt(K::diagram_stylePastel), rawValue(DiagramStyle::pastel));
    style_->addItem(kt(K::diagram_styleInk), rawValue(DiagramStyle::ink));
    controls->addWidget(style_);
    layoutLabel_ = new QLabel(kt(K::diagram_layout), this);
    controls->addWidget(layoutLabel_);
    layout_ = new QComboBox(this);
    layout_->addItem(kt(K::diagram_layoutBalanced), rawValue(MindmapLayout::balanced));
    layout_->addItem(kt(K::diagram_layoutRight), rawValue(MindmapLayout::right));
    layout_->addItem(kt(K::diagram_layoutDown), rawValue(MindmapLayout::down));
    controls->addWidget(layout_);
    controls->addStretch();
    auto *zoomOut = new QToolButton(this);
    zoomOut->setText(QStringLiteral("−"));
    zoomOut->setToolTip(kt(K::diagram_zoomOut));
    connect(zoomOut, &QToolButton::clicked, this, [this] { setZoom(zoom_ / 1.25); });
    auto *zoomIn = new QToolButton(this);
    zoomIn->setText(QStringLiteral("+"));
    zoomIn->setToolTip(kt(K::diagram_zoomIn));
    connect(zoomIn, &QToolButton::clicked, this, [this] { setZoom(zoom_ * 1.25); });
    controls->addWidget(zoomOut);
    controls->addWidget(zoomIn);
    column->addLayout(controls);

    auto *split = new QSplitter(this);
    editor_ = new QPlainTextEdit(split);
    editor_->setObjectName(QStringLiteral("diagram.source"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(12);
    editor_->setFont(mono);
    editor_->setPlaceholderText(kt(K::diagram_mermaid));
    scroll_ = new QScrollArea(split);
    scroll_->setAlignment(Qt::AlignCenter);
    picture_ = new QLabel;
    picture_->setAlignment(Qt::AlignCenter);
    scroll_->setWidget(picture_);
    scroll_->setWidgetResizable(false);
    split->addWidget(editor_);
    split->addWidget(scroll_);
    split->setSizes({340, 540});
    column->addWidget(split, 1);

    auto *footer = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(status_, 1);
    auto *close = new QPushButton(kt(K::shared_ai_action_cancel), this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    insertButton_ = new QPushButton(this);
    insertButton_->setObjectName(QStringLiteral("diagram.insert"));
    insertButton_->setDefault(true);
    connect(insertButton_, &QPushButton::clicked, this, [this] {
        if (!canInsert()) return;
        if (insert) insert(insertionMarkdown());
        accept();
    });
    footer->addWidget(close);
    footer->addWidget(insertButton_);
    column->addLayout(footer);

    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setInterval(350);
    connect(debounce_, &QTimer::timeout, this, &DiagramComposer::renderNow);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (syncing_) return;
        const DiagramAppearance appearance = DiagramAppearance::parse(source());
        syncing_ = true;
        style_->setCurrentIndex(style_->findData(rawValue(appearance.style)));
        layout_->setCurrentIndex(layout_->findData(rawValue(appearance.layout)));
        syncing_ = false;
        scheduleRender();
    });
    auto appearanceChosen = [this] {
        if (syncing_) return;
        DiagramAppearance appearance;
        appearance.style = diagramStyle(style_->currentData().toString()).value_or(DiagramStyle::clarity);
        appearance.layout = mindmapLayout(layout_->currentData().toString()).value_or(MindmapLayout::balanced);
        setAppearance(appearance);
    };
    connect(style_, &QComboBox::currentIndexChanged, this, appearanceChosen);
    connect(layout_, &QComboBox::currentIndexChanged, this, appearanceChosen);

    // Only a seed that is one diagram is refined here; any other selection
    // stays in the document, so the composed diagram is inserted beside it.
    const QStringList seeded = MarkdownCodeFence::mermaidSources(seed);
    replacing_ = seeded.size() == 1;
    setSource(replacing_ ? seeded.first() : MermaidTemplates::source(MermaidTemplate::flow));
}

DiagramComposer::~DiagramComposer() = default;

QString DiagramComposer::source() const {
    return editor_->toPlainText();
}

void DiagramComposer::setSource(const QString &source) {
    if (source == editor_->toPlainText()) return;
    editor_->setPlainText(source);
}

void DiagramComposer::applyTemplate(MermaidTemplate t) {
    const DiagramAppearance appearance = DiagramAppearance::parse(source());
    setSource(DiagramAppearance::apply(appearance, MermaidTemplates::source(t)));
}

void DiagramComposer::setAppearance(const DiagramAppearance &appearance) {
    setSource(DiagramAppearance::apply(appearance, source()));
}

void DiagramComposer::setZoom(double zoom) {
    zoom_ = std::clamp(zoom, 0.25, 4.0);
    updateState();
}

bool DiagramComposer::canInsert() const {
    return !rendering_ && image_ && renderedSource_ == source();
}

QString DiagramComposer::insertionMarkdown(const QString &source) {
    return QStringLiteral("\n\n```mermaid\n") + source.trimmed() + QStringLiteral("\n```\n\n");
}

QString DiagramComposer::insertionMarkdown() const {
    return insertionMarkdown(source());
}

void DiagramComposer::scheduleRender() {
    rendering_ = true;
    ++generation_;
    debounce_->start();
    updateState();
}

void DiagramComposer::renderNow() {
    const QString captured = source();
    const int generation = ++generation_;
    rendering_ = true;
    error_.clear();
    updateState();
    QPointer<DiagramComposer> self(this);
    MermaidRenderer::shared()
        .render(captured, isDark(this))
        .then(this, [self, captured, generation](QFuture<MermaidImage> f) {
            if (!self || generation != self->generation_) return; // a newer render is pending
            try {
                self->image_ = f.result();
                self->renderedSource_ = captured;
            } catch (const std::exception &e) {
                self->error_ = L10n::describe(e);
            }
            self->rendering_ = false;
            self->updateState();
        });
}

void DiagramComposer::updateState() {
    const bool mindmap = MermaidSource::isMindmap(source());
    layoutLabel_->setVisible(mindmap);
    layout_->setVisible(mindmap);
    insertButton_->setText(replacing_ ? kt(K::diagram_replaceSelection) : kt(K::diagram_insert));
    insertButton_->setEnabled(canInsert());
    if (image_) {
        QImage picture = MermaidRenderer::image(*image_);
        const QSizeF size = image_->size * zoom_;
        picture =
            picture.scaled((size * picture.devicePixelRatio()).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture.setDevicePixelRatio(MermaidRenderer::image(*image_).devicePixelRatio());
        picture_->setPixmap(QPixmap::fromImage(picture));
        picture_->resize(size.toSize());
    }
    picture_->setEnabled(renderedSource_ == source());
    status_->setText(!error_.isEmpty() ? error_
                     : rendering_      ? kt(K::diagram_rendering)
                     : image_          ? mermaidDiagramTitle(renderedSource_)
                                       : QString());
    emit previewChanged();
}

} // namespace tessaron
