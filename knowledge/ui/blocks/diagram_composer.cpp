#include "knowledge/ui/blocks/diagram_composer.h"

#include "ai/ai_client.h"
#include "ai/ai_errors.h"
#include "ai/ai_provider_kind.h"
#include "core/continuation.h"
#include "markdown/markdown_code_fence.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "knowledge/ui/blocks/diagram_generation.h"
#include "knowledge/ui/blocks/mermaid_block_view.h"

#include <QButtonGroup>
#include <QCheckBox>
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
#include <QStackedWidget>
#include <QtConcurrent>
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
    auto *subtitle = new QLabel(kt(K::diagram_subtitle), this);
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
    // The left pane: describing the diagram for the AI, or its source.
    auto *pane = new QWidget(split);
    auto *paneColumn = new QVBoxLayout(pane);
    paneColumn->setContentsMargins(0, 0, 6, 0);
    paneColumn->setSpacing(10);
    auto *modes = new QHBoxLayout;
    modes->setSpacing(0);
    auto *modeGroup = new QButtonGroup(this);
    describeMode_ = new QToolButton(pane);
    describeMode_->setText(kt(K::diagram_describe));
    sourceMode_ = new QToolButton(pane);
    sourceMode_->setText(kt(K::diagram_editSource));
    for (QToolButton *mode : {describeMode_, sourceMode_}) {
        mode->setCheckable(true);
        mode->setToolButtonStyle(Qt::ToolButtonTextOnly);
        mode->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        mode->setAccessibleDescription(kt(K::diagram_inputMode));
        modeGroup->addButton(mode);
        modes->addWidget(mode);
    }
    paneColumn->addLayout(modes);
    forms_ = new QStackedWidget(pane);
    paneColumn->addWidget(forms_, 1);

    auto *describe = new QWidget(forms_);
    auto *describeColumn = new QVBoxLayout(describe);
    describeColumn->setContentsMargins(0, 0, 0, 0);
    describeColumn->setSpacing(8);
    describeColumn->addWidget(new QLabel(kt(K::diagram_requirement), describe));
    requirement_ = new QPlainTextEdit(describe);
    requirement_->setObjectName(QStringLiteral("diagram.requirement"));
    requirement_->setAccessibleName(kt(K::diagram_requirement));
    requirement_->setPlaceholderText(kt(K::diagram_placeholder));
    describeColumn->addWidget(requirement_, 1);
    auto *kindRow = new QHBoxLayout;
    kindRow->addWidget(new QLabel(kt(K::diagram_type), describe));
    kind_ = new QComboBox(describe);
    kind_->setObjectName(QStringLiteral("diagram.type"));
    kind_->addItem(kt(K::diagram_automatic), -1);
    for (MermaidTemplate t : MermaidTemplates::all()) kind_->addItem(MermaidTemplates::title(t), int(t));
    kindRow->addWidget(kind_, 1);
    describeColumn->addLayout(kindRow);
    refine_ = new QCheckBox(kt(K::diagram_refine), describe);
    describeColumn->addWidget(refine_);
    serviceLabel_ = new QLabel(describe);
    serviceLabel_->setObjectName(QStringLiteral("diagram.service"));
    auto *privacy = new QLabel(kt(K::diagram_privacy), describe);
    for (QLabel *note : {serviceLabel_, privacy}) {
        QFont small = note->font();
        small.setPointSizeF(10);
        note->setFont(small);
        note->setWordWrap(true);
        note->setForegroundRole(QPalette::PlaceholderText);
        describeColumn->addWidget(note);
    }
    generate_ = new QPushButton(kt(K::diagram_generate), describe);
    generate_->setObjectName(QStringLiteral("diagram.generate"));
    stop_ = new QPushButton(kt(K::diagram_stop), describe);
    stop_->setObjectName(QStringLiteral("diagram.stop"));
    connect(generate_, &QPushButton::clicked, this, &DiagramComposer::generate);
    connect(stop_, &QPushButton::clicked, this, &DiagramComposer::stopGeneration);
    describeColumn->addWidget(generate_);
    describeColumn->addWidget(stop_);
    forms_->addWidget(describe);

    auto *sourceForm = new QWidget(forms_);
    auto *sourceColumn = new QVBoxLayout(sourceForm);
    sourceColumn->setContentsMargins(0, 0, 0, 0);
    sourceColumn->setSpacing(8);
    auto *sourceHint = new QLabel(kt(K::diagram_sourceHint), sourceForm);
    sourceHint->setWordWrap(true);
    sourceHint->setForegroundRole(QPalette::PlaceholderText);
    sourceColumn->addWidget(sourceHint);
    editor_ = new QPlainTextEdit(sourceForm);
    editor_->setObjectName(QStringLiteral("diagram.source"));
    editor_->setAccessibleName(kt(K::diagram_sourceLabel));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(12);
    editor_->setFont(mono);
    editor_->setPlaceholderText(kt(K::diagram_mermaid));
    sourceColumn->addWidget(editor_, 1);
    forms_->addWidget(sourceForm);
    connect(describeMode_, &QToolButton::toggled, this, [this](bool on) {
        if (on) forms_->setCurrentIndex(0);
    });
    connect(sourceMode_, &QToolButton::toggled, this, [this](bool on) {
        if (on) forms_->setCurrentIndex(1);
    });
    connect(requirement_, &QPlainTextEdit::textChanged, this, [this] { updateState(); });
    inputs_ = {templates, style_, layout_, describeMode_, sourceMode_, requirement_, kind_, refine_, editor_};

    scroll_ = new QScrollArea(split);
    scroll_->setAlignment(Qt::AlignCenter);
    picture_ = new QLabel;
    picture_->setAlignment(Qt::AlignCenter);
    scroll_->setWidget(picture_);
    scroll_->setWidgetResizable(false);
    split->addWidget(pane);
    split->addWidget(scroll_);
    split->setSizes({320, 560});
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

    // A seed that is one diagram is refined; any other seed text describes
    // the diagram wanted. Either way the result takes the seed's place.
    const QStringList seeded = MarkdownCodeFence::mermaidSources(seed);
    replacing_ = !seed.isEmpty();
    setSource(seeded.size() == 1 ? seeded.first() : MermaidTemplates::source(MermaidTemplate::flow));
    if (seeded.size() == 1)
        refine_->setChecked(true);
    else if (!seed.isEmpty())
        requirement_->setPlainText(seed);
    setSourceMode(!seeded.isEmpty());
    connect(this, &QDialog::finished, this, [this] {
        stopGeneration();
        debounce_->stop();
        ++generation_;
    });
}

bool DiagramComposer::sourceMode() const {
    return sourceMode_->isChecked();
}

void DiagramComposer::setSourceMode(bool on) {
    (on ? sourceMode_ : describeMode_)->setChecked(true);
    forms_->setCurrentIndex(on ? 1 : 0);
}

QString DiagramComposer::requirement() const {
    return requirement_->toPlainText();
}

void DiagramComposer::setRequirement(const QString &text) {
    requirement_->setPlainText(text);
}

std::optional<MermaidTemplate> DiagramComposer::kind() const {
    const int value = kind_->currentData().toInt();
    return value < 0 ? std::nullopt : std::optional(MermaidTemplate(value));
}

void DiagramComposer::setKind(std::optional<MermaidTemplate> kind) {
    kind_->setCurrentIndex(kind_->findData(kind ? int(*kind) : -1));
}

bool DiagramComposer::refineCurrent() const {
    return refine_->isChecked();
}

void DiagramComposer::setRefineCurrent(bool on) {
    refine_->setChecked(on);
}

void DiagramComposer::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    refreshService();
}

void DiagramComposer::refreshService() {
    const AIClientSnapshot snapshot = client ? client() : AIClientSnapshot::current();
    if (snapshot.provider == AIProviderKind::off) {
        service_ = kt(K::diagram_noAI);
    } else {
        service_ = AIProvider::menuTitle(snapshot.provider);
        if (snapshot.provider != AIProviderKind::onDevice && !snapshot.model.isEmpty())
            service_ += QStringLiteral(" · ") + snapshot.model;
    }
    serviceLabel_->setText(service_);
}

void DiagramComposer::generate() {
    if (generating_) return;
    QString requirement;
    try {
        requirement = DiagramGeneration::checkedRequirement(requirement_->toPlainText());
    } catch (const std::exception &e) {
        error_ = L10n::describe(e);
        updateState();
        return;
    }
    const AIClientSnapshot snapshot = client ? client() : AIClientSnapshot::current();
    if (snapshot.provider == AIProviderKind::off) {
        error_ = L10n::describe(AIError(AIError::notConfigured));
        updateState();
        return;
    }
    const quint64 token = ++generationToken_;
    const QString starting = source();
    const bool dark = isDark(this);
    const DiagramAppearance appearance = DiagramAppearance::parse(starting);
    const QString user = QString::fromUtf8(DiagramGeneration::payload(requirement, kind(), refineCurrent(), starting));
    const QString system = DiagramGeneration::systemPrompt(L10n::languageID());
    // The generation's own drawing replaces any pending preview.
    debounce_->stop();
    ++generation_;
    rendering_ = false;
    generating_ = true;
    error_.clear();
    cancelled_ = std::make_shared<std::atomic_bool>(false);
    const auto cancelled = cancelled_;
    updateState();
    QPointer<DiagramComposer> self(this);
    QtConcurrent::run([snapshot, system, user, cancelled] {
        return snapshot.complete(system, user, std::nullopt, [cancelled] { return cancelled->load(); });
    }) | core::then(this, [self, token, starting, dark, appearance](QFuture<QString> answered) {
        if (!self || token != self->generationToken_) return;
        QString fresh;
        try {
            fresh = DiagramAppearance::apply(appearance, DiagramGeneration::extractSource(answered.result()));
        } catch (const std::exception &e) {
            return self->generationFailed(token, L10n::describe(e));
        }
        MermaidRenderer::shared().render(fresh, dark) |
            core::then(self.data(), [self, token, starting, dark, fresh](QFuture<MermaidImage> drawn) {
                if (!self || token != self->generationToken_) return;
                MermaidImage image;
                try {
                    image = drawn.result();
                } catch (const std::exception &e) {
                    return self->generationFailed(token, L10n::describe(e));
                }
                // Edited meanwhile: the user's source wins, the result is dropped.
                if (self->source() == starting) {
                    self->setSource(fresh);
                    if (dark == isDark(self)) {
                        self->debounce_->stop();
                        ++self->generation_;
                        self->rendering_ = false;
                        self->image_ = image;
                        self->renderedSource_ = fresh;
                    } else {
                        self->scheduleRender();
                    }
                }
                self->finishGeneration(token);
            });
    });
}

void DiagramComposer::generationFailed(quint64 token, const QString &message) {
    if (token != generationToken_ || (cancelled_ && cancelled_->load())) return;
    error_ = message;
    if (!image_ || renderedSource_ != source()) scheduleRender(false);
    finishGeneration(token);
}

void DiagramComposer::finishGeneration(quint64 token) {
    if (token != generationToken_) return;
    generating_ = false;
    updateState();
}

void DiagramComposer::stopGeneration() {
    if (cancelled_) cancelled_->store(true);
    ++generationToken_;
    if (!generating_) return;
    generating_ = false;
    if (!(image_ && renderedSource_ == source())) scheduleRender();
    updateState();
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
    return !generating_ && !rendering_ && image_ && renderedSource_ == source();
}

QString DiagramComposer::insertionMarkdown(const QString &source) {
    return QStringLiteral("\n\n```mermaid\n") + source.trimmed() + QStringLiteral("\n```\n\n");
}

QString DiagramComposer::insertionMarkdown() const {
    return insertionMarkdown(source());
}

void DiagramComposer::scheduleRender(bool clearingError) {
    keepError_ = !clearingError;
    rendering_ = true;
    ++generation_;
    debounce_->start();
    updateState();
}

void DiagramComposer::renderNow() {
    const QString captured = source();
    const int generation = ++generation_;
    rendering_ = true;
    if (!keepError_) error_.clear();
    keepError_ = false;
    updateState();
    QPointer<DiagramComposer> self(this);
    MermaidRenderer::shared().render(captured, isDark(this)) |
        core::then(this, [self, captured, generation](QFuture<MermaidImage> f) {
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
    picture_->setEnabled(renderedSource_ == source() && !generating_);
    for (QWidget *input : inputs_) input->setEnabled(!generating_);
    generate_->setVisible(!generating_);
    generate_->setEnabled(!requirement_->toPlainText().trimmed().isEmpty());
    stop_->setVisible(generating_);
    status_->setText(!error_.isEmpty() ? error_
                     : generating_     ? kt(K::diagram_generating)
                     : rendering_      ? kt(K::diagram_updating)
                     : image_          ? mermaidDiagramTitle(renderedSource_)
                                       : QString());
    QPalette statusPalette = status_->palette();
    statusPalette.setColor(QPalette::WindowText,
                           error_.isEmpty() ? palette().color(QPalette::PlaceholderText) : QColor(255, 149, 0));
    status_->setPalette(statusPalette);
    status_->setForegroundRole(QPalette::WindowText);
    emit previewChanged();
}

} // namespace tessaron
