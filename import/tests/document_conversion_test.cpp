#include "import/document_conversion.h"

#include "import/tests/import_test_support.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/tesseract_ocr_provider.h"
#include "ocr/text/ocr_document.h"
#include "platform/app_paths.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <atomic>

namespace tessaron {
namespace {

using namespace testing;

class DocumentConversionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        useBuildResources();
        control.pdfWorker = QStringLiteral(PDF_WORKER_PROBE);
        control.progress = [this](int page, int pages) { progress.append({page, pages}); };
    }
    DocumentConversionControl control;
    QList<std::pair<int, int>> progress;
};

TEST_F(DocumentConversionTest, RecognisesOnlyScannedPagesWithRealOCR) {
    // Tesseract of the runtime folder, with room for a loaded machine.
    OCRWork::Limits limits;
    limits.tileTimeout = 240;
    limits.maximumTotal = 600;
    const auto tesseract = TesseractOcrProvider::make(platform::resourcePath(QStringLiteral("OCR")), limits);
    ASSERT_TRUE(tesseract);
    control.recognize = [&](const QImage &image) { return OcrDocument(tesseract->recognize(image)).text; };
    const QByteArray pdf = makePdf({QStringLiteral("text:Typed introduction"), QStringLiteral("scan:HARBOUR LIGHTS"),
                                    QStringLiteral("text:Typed ending")});
    const LocalDocumentConverter::Output output = convertDocumentWithOCR(pdf, QStringLiteral("pdf"), control);
    EXPECT_EQ(progress, (QList<std::pair<int, int>>{{2, 3}}));
    ASSERT_EQ(output.pages.size(), 3);
    EXPECT_TRUE(output.usedOCR);
    EXPECT_TRUE(output.pages.at(1).needsOCR);
    EXPECT_TRUE(output.pages.at(1).markdown.contains(QStringLiteral("HARBOUR"), Qt::CaseInsensitive))
        << output.pages.at(1).markdown.toStdString();
    EXPECT_TRUE(output.pages.at(0).markdown.contains(QStringLiteral("introduction")));
    EXPECT_TRUE(output.blankPages.isEmpty());

    // A document without scanned pages comes back as the converter made it.
    progress.clear();
    const LocalDocumentConverter::Output docx = convertDocumentWithOCR(
        fileBytes(converterData(QStringLiteral("formats/document.docx"))), QStringLiteral("docx"), control);
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_FALSE(docx.usedOCR);
}

// The application's own recogniser, as an import uses it: its engines
// report an empty page as a failure, which must cost only that page.
TEST_F(DocumentConversionTest, BlankPageThroughTheSharedProviderLeavesTheDocument) {
    const LocalDocumentConverter::Output output = convertDocumentWithOCR(
        makePdf({QStringLiteral("text:Typed introduction"), QStringLiteral("blank")}), QStringLiteral("pdf"), control);
    EXPECT_EQ(progress, (QList<std::pair<int, int>>{{2, 2}}));
    EXPECT_EQ(output.blankPages, QList<int>{2});
    ASSERT_EQ(output.pages.size(), 2);
    EXPECT_TRUE(output.pages.at(0).markdown.contains(QStringLiteral("introduction")));
    EXPECT_TRUE(output.pages.at(1).markdown.trimmed().isEmpty());
}

TEST_F(DocumentConversionTest, BlankScannedPagesAndLimits) {
    struct Case {
        const char *name;
        QStringList pages;
        QString recognised;
        const char *expected; // "ok", "noText N", "tooLarge"
        QList<int> blank;
    };
    const std::vector<Case> cases = {
        {"one blank page among text", {"text:Alpha", "blank", "text:Gamma"}, {}, "ok", {2}},
        {"only blank pages", {"blank", "blank"}, {}, "noText 1", {}},
        {"recognised text over the Markdown limit", {"text:Alpha", "scan:X"}, QString(2'000'001, u'a'), "tooLarge", {}},
    };
    for (const Case &c : cases) {
        DocumentConversionControl own = control;
        own.recognize = [&](const QImage &image) {
            EXPECT_FALSE(image.isNull());
            return c.recognised;
        };
        QString outcome = QStringLiteral("ok");
        QList<int> blank;
        try {
            blank = convertDocumentWithOCR(makePdf(c.pages), QStringLiteral("pdf"), own).blankPages;
        } catch (const NoteImportError &error) {
            outcome = error.errorCase() == NoteImportError::noText ? QStringLiteral("noText %1").arg(error.pages())
                                                                   : QStringLiteral("tooLarge");
            // Said as what happened: recognition ran and found nothing.
            if (error.errorCase() == NoteImportError::noText) {
                EXPECT_EQ(error.errorDescription(), L10n::knowledge(KnowledgeUIKey::import_noTextFound)) << c.name;
            }
        }
        EXPECT_EQ(outcome, QLatin1String(c.expected)) << c.name;
        EXPECT_EQ(blank, c.blank) << c.name;
    }
}

TEST_F(DocumentConversionTest, CancellingDuringARecognitionRendersNoFurtherPage) {
    std::atomic_bool cancelled = false;
    int recognised = 0;
    control.isCancelled = [&] { return cancelled.load(); };
    control.recognize = [&](const QImage &) {
        ++recognised;
        cancelled = true;
        return QStringLiteral("text");
    };
    EXPECT_THROW(
        convertDocumentWithOCR(makePdf({QStringLiteral("blank"), QStringLiteral("blank"), QStringLiteral("blank")}),
                               QStringLiteral("pdf"), control),
        OperationCancelled);
    EXPECT_EQ(recognised, 1);
    EXPECT_EQ(progress.size(), 1);

    // A locked PDF stops at the PDF worker, before the converter runs.
    cancelled = false;
    try {
        convertDocument(fileBytes(converterData(QStringLiteral("encrypted.pdf"))), QStringLiteral("pdf"), control);
        ADD_FAILURE();
    } catch (const NoteImportError &error) {
        EXPECT_EQ(error.errorCase(), NoteImportError::locked);
    }
}

} // namespace
} // namespace tessaron
