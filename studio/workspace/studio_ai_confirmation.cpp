#include "studio/workspace/studio_ai_confirmation.h"

#include "ai/local_cli_configuration.h"
#include "localization/count_text.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "studio/documents/note_template.h"
#include "appearance/theme.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace tessaron {

namespace {
using K = KnowledgeUIKey;

QString modelName(const AIClientSnapshot &client) {
    // A local agent is judged by its tool's name, not the configured model.
    return client.cli ? rawValue(client.cli->tool) : client.model;
}

QFrame *rounded(QWidget *parent, int radius) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("studio.ai.panel"));
    frame->setStyleSheet(QStringLiteral("QFrame#studio\\.ai\\.panel{border:1px solid rgba(128,128,128,0.35);"
                                        "border-radius:%1px;background:palette(base);}")
                             .arg(radius));
    return frame;
}
} // namespace

StudioAIConfirmation::StudioAIConfirmation(const StudioGenerationRequest &request,
                                           std::function<void(const StudioGenerationRequest &)> send, QWidget *parent)
    : QDialog(parent), request_(request), send_(std::move(send)),
      verdict_(isVisionCapableModel(request.client.provider, modelName(request.client))) {
    setWindowTitle(L10n::knowledge(K::compose_title));
    setObjectName(QStringLiteral("studio.aiConfirmation"));
    setFixedSize(680, 670);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    const ContentDraft &draft = request_.draft;
    column->addWidget(makeLabel(L10n::knowledge(K::compose_title), AppFonts::points(14, QFont::DemiBold), this));
    // The template and the number of sources, counted with the catalogue's count forms.
    column->addWidget(makeLabel(NoteTemplates::title(draft.noteTemplate) + QStringLiteral(" \u00B7 ") +
                                    L10n::count(K::inspector_sourceCount, draft.sources.size()),
                                AppFonts::caption(), this, {.tone = TextTone::secondary}));
    column->addWidget(makeLabel(L10n::knowledge(K::compose_requirements), AppFonts::points(12.5, QFont::Medium), this));

    auto *editorFrame = rounded(this, 9);
    auto *editorLayout = new QVBoxLayout(editorFrame);
    editorLayout->setContentsMargins(5, 5, 5, 5);
    instructions_ = new QPlainTextEdit(editorFrame);
    instructions_->setObjectName(QStringLiteral("studio.ai.instructions"));
    instructions_->setFrameShape(QFrame::NoFrame);
    instructions_->setFont(AppFonts::points(12));
    instructions_->setAccessibleName(L10n::knowledge(K::compose_accessibility));
    instructions_->setPlainText(request_.instructions);
    editorLayout->addWidget(instructions_);
    editorFrame->setFixedHeight(105);
    // The placeholder lies over the editor's corner and lets clicks through.
    placeholder_ = makeLabel(L10n::knowledge(K::compose_placeholder), AppFonts::points(12), instructions_->viewport(),
                             {.tone = TextTone::placeholder});
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->move(10, 6);
    connect(instructions_, &QPlainTextEdit::textChanged, this, &StudioAIConfirmation::refresh);
    column->addWidget(editorFrame);

    auto *suggestions = new QHBoxLayout;
    suggestions->setSpacing(6);
    for (K key : {K::compose_shorter, K::compose_beginner, K::compose_details, K::compose_natural}) {
        auto *button = new QPushButton(L10n::knowledge(key), this);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, key] { appendSuggestion(L10n::knowledge(key)); });
        suggestions->addWidget(button);
    }
    suggestions->addStretch(1);
    column->addLayout(suggestions);

    auto *hintRow = new QHBoxLayout;
    hintRow->addWidget(
        makeLabel(L10n::knowledge(K::compose_hint), AppFonts::caption(), this, {.tone = TextTone::secondary}), 1);
    counter_ = makeLabel(QString(), AppFonts::caption(), this, {.tone = TextTone::secondary});
    counter_->setObjectName(QStringLiteral("studio.ai.counter"));
    hintRow->addWidget(counter_);
    column->addLayout(hintRow);

    // Pictures: only for a draft that has any.
    if (!draft.media().isEmpty()) {
        images_ = new QCheckBox(verdict_ == VisionSupport::unverified ? L10n::ai(AIUIKey::vision_tryImages)
                                                                      : L10n::knowledge(K::compose_sendImages),
                                this);
        images_->setObjectName(QStringLiteral("studio.ai.images"));
        images_->setChecked(verdict_ == VisionSupport::verified);
        images_->setEnabled(verdict_ != VisionSupport::noImageInput);
        connect(images_, &QCheckBox::toggled, this, &StudioAIConfirmation::refresh);
        column->addWidget(images_);
        const AIUIKey note = verdict_ == VisionSupport::noImageInput ? AIUIKey::vision_textOnly
                             : verdict_ == VisionSupport::verified   ? AIUIKey::vision_endpointNotice
                                                                     : AIUIKey::vision_unverified;
        column->addWidget(
            makeLabel(L10n::ai(note), AppFonts::caption(), this, {.tone = TextTone::secondary, .wraps = true}));
        auto *strip = new QScrollArea(this);
        strip->setFixedHeight(55);
        strip->setFrameShape(QFrame::NoFrame);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *thumbs = new QWidget(strip);
        auto *thumbRow = new QHBoxLayout(thumbs);
        thumbRow->setContentsMargins(0, 0, 0, 0);
        thumbRow->setSpacing(6);
        for (const ContentAttachment &a : draft.media()) {
            if (a.kind != ContentAttachment::Kind::image) continue; // stickers are not shown
            auto *thumb = new QLabel(thumbs);
            const QImage image = QImage::fromData(a.png);
            if (!image.isNull())
                thumb->setPixmap(
                    QPixmap::fromImage(image.scaled(90, 55, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            thumbRow->addWidget(thumb);
        }
        thumbRow->addStretch(1);
        strip->setWidget(thumbs);
        strip->setWidgetResizable(true);
        column->addWidget(strip);
    }

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);

    auto *sourcesHeader = new QHBoxLayout;
    sourcesHeader->addWidget(
        makeLabel(L10n::knowledge(K::compose_references), AppFonts::points(12.5, QFont::Medium), this), 1);
    inspect_ = new QCheckBox(L10n::knowledge(K::compose_inspectRequest), this);
    inspect_->setObjectName(QStringLiteral("studio.ai.inspect"));
    connect(inspect_, &QCheckBox::toggled, this, &StudioAIConfirmation::refresh);
    sourcesHeader->addWidget(inspect_);
    column->addLayout(sourcesHeader);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *panel = rounded(scroll, 8);
    auto *panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(12, 12, 12, 12);
    panelColumn->setSpacing(12);
    payloadText_ = makeLabel(QString(), AppFonts::points(12, QFont::Normal, true), panel, {.wraps = true});
    payloadText_->setObjectName(QStringLiteral("studio.ai.payload"));
    payloadText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    panelColumn->addWidget(payloadText_);
    sourceList_ = new QWidget(panel);
    auto *sourceColumn = new QVBoxLayout(sourceList_);
    sourceColumn->setContentsMargins(0, 0, 0, 0);
    sourceColumn->setSpacing(12);
    for (qsizetype i = 0; i < draft.sources.size(); ++i) {
        const ContentSource &source = draft.sources[i];
        auto *title = makeLabel(QStringLiteral("[%1] ").arg(i + 1) + source.title, AppFonts::points(12), sourceList_,
                                {.wraps = true});
        title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
        sourceColumn->addWidget(title);
        auto *text =
            makeLabel(source.text, AppFonts::caption(), sourceList_, {.tone = TextTone::secondary, .wraps = true});
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * 3 + 2);
        sourceColumn->addWidget(text);
    }
    payloadHint_ = makeLabel(QString(), AppFonts::caption(), sourceList_, {.tone = TextTone::secondary});
    sourceColumn->addWidget(payloadHint_);
    panelColumn->addWidget(sourceList_);
    panelColumn->addStretch(1);
    scroll->setWidget(panel);
    column->addWidget(scroll, 1);

    auto *service = makeLabel(request_.client.displayName(), AppFonts::caption(), this,
                              {.tone = TextTone::secondary, .wraps = true});
    service->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(service);
    if (request_.client.provider == AIProviderKind::off) {
        auto *configure = makeLabel(L10n::knowledge(K::compose_configure), AppFonts::points(12), this);
        QPalette orange = configure->palette();
        orange.setColor(QPalette::WindowText, QColor(0xe0, 0x7a, 0x00));
        configure->setPalette(orange);
        column->addWidget(configure);
    }

    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(L10n::knowledge(K::shared_ai_action_cancel), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    buttons->addWidget(
        makeLabel(L10n::knowledge(K::compose_confirmHint), AppFonts::caption(), this, {.tone = TextTone::secondary}),
        1);
    start_ = new QPushButton(L10n::knowledge(K::compose_start), this);
    start_->setObjectName(QStringLiteral("studio.ai.start"));
    start_->setDefault(true);
    connect(start_, &QPushButton::clicked, this, &StudioAIConfirmation::confirm);
    buttons->addWidget(start_);
    column->addLayout(buttons);
    refresh();
}

QString StudioAIConfirmation::instructions() const {
    return instructions_->toPlainText();
}

void StudioAIConfirmation::setInstructions(const QString &text) {
    instructions_->setPlainText(text);
}

void StudioAIConfirmation::appendSuggestion(const QString &text) {
    const QString now = instructions();
    setInstructions(now.isEmpty() ? text : now + QLatin1Char('\n') + text);
}

bool StudioAIConfirmation::includeImages() const {
    return images_ ? images_->isChecked() : verdict_ == VisionSupport::verified;
}

void StudioAIConfirmation::setIncludeImages(bool on) {
    if (images_) images_->setChecked(on);
}

void StudioAIConfirmation::setInspectPayload(bool on) {
    inspect_->setChecked(on);
}

std::optional<StudioGenerationRequest> StudioAIConfirmation::preparedRequest() const {
    const bool images = includeImages() && verdict_ != VisionSupport::noImageInput;
    try {
        return makeStudioPrompt(request_.draft, request_.client, instructions(), images,
                                images && verdict_ == VisionSupport::unverified);
    } catch (const std::exception &) {
        // Instructions or material over their limits: nothing can be sent.
        return std::nullopt;
    }
}

void StudioAIConfirmation::confirm() {
    if (request_.client.provider == AIProviderKind::off) return;
    const std::optional<StudioGenerationRequest> prepared = preparedRequest();
    if (!prepared) return;
    if (send_) send_(*prepared);
    accept();
}

void StudioAIConfirmation::refresh() {
    const QString text = instructions();
    placeholder_->setVisible(text.isEmpty());
    const qsizetype typed = text.size();
    counter_->setText(QLocale().toString(typed) + QStringLiteral(" / ") + QLocale().toString(instructionsLimit));
    QPalette colours = counter_->palette();
    colours.setColor(QPalette::WindowText,
                     typed > instructionsLimit ? QColor(Qt::red) : palette().color(QPalette::PlaceholderText));
    counter_->setPalette(colours);
    const std::optional<StudioGenerationRequest> prepared = preparedRequest();
    const bool inspecting = inspect_->isChecked();
    payloadText_->setVisible(inspecting);
    sourceList_->setVisible(!inspecting);
    if (inspecting) payloadText_->setText(prepared ? prepared->user : L10n::knowledge(K::compose_limit));
    payloadHint_->setText(
        L10n::knowledge(K::compose_payloadHint, {L10n::bytes(prepared ? prepared->user.toUtf8().size() : 0)}));
    start_->setEnabled(prepared.has_value() && request_.client.provider != AIProviderKind::off);
}

} // namespace tessaron
