// Cards made from text: notes and selections become knowledge cards with
// normalised line breaks, image references replaced, and long texts kept
// only as the summary's source.

#include "cards/document/capture_card_error.h"
#include "cards/document/capture_card_text_input.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

using namespace tessaron;
using InputError = CaptureCardTextInput::InputError;

namespace {

CaptureCardTextInput selection(const QString &text, const QString &title = QStringLiteral("T")) {
    CaptureCardTextInput input;
    input.text = text;
    input.title = title;
    input.kind = CaptureCardInputKind::selection;
    return input;
}

std::optional<InputError::Kind> inputError(const CaptureCardTextInput &input) {
    try {
        captureCardDocument(input);
    } catch (const InputError &error) {
        return error.kind();
    }
    return std::nullopt;
}

} // namespace

TEST(CardTextInput, RefusesEmptyAndOverlongTexts) {
    EXPECT_EQ(inputError(selection(QStringLiteral(" \n\t "))), InputError::empty);
    EXPECT_EQ(inputError(selection(QStringLiteral("text") + QChar(0) + QStringLiteral("more"))), InputError::empty);
    EXPECT_EQ(inputError(selection(QString(2'000'000, 'a'))), std::nullopt);
    EXPECT_EQ(inputError(selection(QString(2'000'001, 'a'))), InputError::tooLong);
    EXPECT_EQ(InputError(InputError::empty).errorDescription(), L10n::capture(CaptureUIKey::card_textEmpty));
}

TEST(CardTextInput, BuildsAKnowledgeCard) {
    CaptureCardTextInput input = selection(QStringLiteral("a\r\nb\rc"));
    input.source = QString(700, 's');
    input.sourceURL = QStringLiteral("https://example.com/page");
    const CaptureCardDocument document = captureCardDocument(input);
    EXPECT_EQ(document.body, QStringLiteral("a\nb\nc"));
    EXPECT_EQ(document.sourceText, QStringLiteral("a\r\nb\rc"));
    EXPECT_EQ(document.mode, CaptureCardMode::knowledge);
    EXPECT_EQ(document.style, CaptureCardStyle::linen);
    EXPECT_EQ(document.series, CaptureCardSeries::illustrated);
    EXPECT_EQ(document.automaticSeries, false);
    EXPECT_EQ(document.format, CaptureCardFormat::long_);
    EXPECT_EQ(document.palette, CaptureCardPalette::paper);
    EXPECT_EQ(document.sourceLabel->size(), 600);
    EXPECT_EQ(document.literalText, true);
    EXPECT_EQ(document.omittedSourceImages, false);
    EXPECT_EQ(document.inputKind, CaptureCardInputKind::selection);

    EXPECT_EQ(captureCardDocument(selection(QStringLiteral("x"), QString())).title,
              L10n::capture(CaptureUIKey::card_knowledgeMode));
    EXPECT_EQ(captureCardDocument(selection(QStringLiteral("x"), QStringLiteral("   "))).title, QStringLiteral("   "));
    EXPECT_EQ(captureCardDocument(selection(QStringLiteral("x"), QStringLiteral("Short: ") + QString(94, 'w'))).title,
              QStringLiteral("Short"));

    const CaptureCardDocument exact = captureCardDocument(selection(QString(16000, 'b')));
    EXPECT_EQ(exact.body.size(), 16000);
    EXPECT_FALSE(exact.summarySource);
    const CaptureCardDocument longer = captureCardDocument(selection(QString(16001, 'b')));
    EXPECT_TRUE(longer.body.isEmpty());
    EXPECT_EQ(longer.summarySource->size(), 16001);

    input.sourceURL = QStringLiteral("ftp://example.com/");
    EXPECT_THROW(captureCardDocument(input), CaptureCardError);
}

TEST(CardTextInput, NotesLoseTheirImagesAndKeepTheirTitle) {
    CaptureCardTextInput note;
    note.kind = CaptureCardInputKind::note;
    note.markdown = true;
    note.title = QStringLiteral("Trip");
    note.text = QStringLiteral("![](pictures/a.png)");
    const CaptureCardDocument document = captureCardDocument(note);
    EXPECT_EQ(document.body, L10n::knowledge(KnowledgeUIKey::shared_knowledge_export_imagePlaceholder));
    EXPECT_EQ(document.omittedSourceImages, true);
    EXPECT_EQ(document.literalText, false);
    EXPECT_EQ(document.inputKind, CaptureCardInputKind::note);

    note.text = QStringLiteral("# Heading only");
    note.markdown = false;
    const CaptureCardDocument headingOnly = captureCardDocument(note);
    EXPECT_FALSE(headingOnly.body.trimmed().isEmpty()); // the converted title stands in for a blank body
}
