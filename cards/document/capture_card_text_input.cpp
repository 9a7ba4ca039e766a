#include "cards/document/capture_card_text_input.h"

#include "cards/document/capture_card_error.h"
#include "cards/document/card_text.h"
#include "cards/layout/capture_card_content.h"
#include "core/text.h"
#include "import/note_share_loader.h"
#include "knowledge/markdown/note_image_reference.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

namespace tessaron {

namespace {

bool tooLong(const QString &text) {
    if (text.size() * 3 > 8'000'000 && text.toUtf8().size() > 8'000'000) return true;
    return !cardtext::atMostCharacters(text, 2'000'000);
}

QString firstCharacters(const QString &text, qsizetype count) {
    if (text.size() <= count) return text;
    return core::graphemes(text).mid(0, count).join(QString());
}

} // namespace

CaptureCardTextInput::InputError::InputError(Kind kind)
    : Error(QStringLiteral("capture-card-input"), int(kind),
            kind == empty ? QStringLiteral("empty") : QStringLiteral("too long")) {}

std::optional<QString> CaptureCardTextInput::InputError::errorDescription() const {
    return L10n::capture(kind() == empty ? CaptureUIKey::card_textEmpty : CaptureUIKey::card_textTooLong);
}

CaptureCardDocument captureCardDocument(const CaptureCardTextInput &input) {
    using InputError = CaptureCardTextInput::InputError;
    if (cardtext::isBlank(input.text) || input.text.contains(QChar(0))) throw InputError(InputError::empty);
    if (tooLong(input.text)) throw InputError(InputError::tooLong);
    QString body = input.text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    QString title = input.title;
    if (input.kind == CaptureCardInputKind::note) {
        const ContentDraft draft = NoteShareLoader::contentDraft(input.title, body);
        title = draft.title;
        body = cardtext::isBlank(draft.body) ? draft.title : draft.body;
    }
    bool omitted = false;
    if (input.markdown) {
        body = NoteImageReference::replacing(body, [&](const NoteImageReference &reference) -> std::optional<QString> {
            omitted = true;
            if (reference.caption.isEmpty())
                return L10n::knowledge(KnowledgeUIKey::shared_knowledge_export_imagePlaceholder);
            return L10n::knowledge(KnowledgeUIKey::shared_knowledge_export_imageCaption, {reference.caption});
        });
    }
    if (cardtext::isBlank(body)) throw InputError(InputError::empty);

    CaptureCardDocument document;
    document.mode = CaptureCardMode::knowledge;
    document.style = CaptureCardStyle::linen;
    document.series = CaptureCardSeries::illustrated;
    document.automaticSeries = false;
    document.format = CaptureCardFormat::long_;
    document.palette = CaptureCardPalette::paper;
    if (title.isEmpty())
        document.title = L10n::capture(CaptureUIKey::card_knowledgeMode);
    else if (!cardtext::atMostCharacters(title, 100))
        document.title = captureCardTitle(title);
    else
        document.title = title;
    if (tooLong(body)) throw InputError(InputError::tooLong);
    if (cardtext::atMostCharacters(body, 16'000))
        document.body = body;
    else
        document.summarySource = body;
    document.sourceText = input.text;
    document.inputKind = input.kind;
    document.sourceLabel = firstCharacters(input.source, 600);
    document.sourceURL = input.sourceURL;
    document.literalText = !input.markdown;
    document.omittedSourceImages = omitted;
    if (!document.isValid()) throw CaptureCardError(CaptureCardError::invalid);
    return document;
}

} // namespace tessaron
