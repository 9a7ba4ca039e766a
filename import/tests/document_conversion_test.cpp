#include "import/document_conversion.h"

#include "import/pdf_document_worker.h"
#include "import/tests/import_test_support.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/tesseract_ocr_provider.h"
#include "ocr/text/ocr_document.h"
#include "platform/app_paths.h"
#include "tests/support/test_ocr.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <vector>

namespace tessaron {
namespace {

using namespace testing;

class DocumentConversionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        useBuildResources();
        control.pdfWorker = QStringLiteral(PDF_WORKER_PROBE);
        control.ocr = &tessaron::testing::testOcr();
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

// A conversion given nothing to read pages with leaves its scanned pages
// blank: the typed text still comes through, a scan alone ends in noText.
TEST_F(DocumentConversionTest, WithoutARecogniserScannedPagesStayBlank) {
    control.ocr = nullptr;
    const LocalDocumentConverter::Output mixed = convertDocumentWithOCR(
        makePdf({QStringLiteral("text:Typed introduction"), QStringLiteral("scan:Scanned words")}),
        QStringLiteral("pdf"), control);
    EXPECT_FALSE(mixed.usedOCR);
    EXPECT_EQ(mixed.blankPages, QList<int>{2});
    ASSERT_EQ(mixed.pages.size(), 2);
    EXPECT_TRUE(mixed.pages.at(0).markdown.contains(QStringLiteral("introduction")));
    EXPECT_TRUE(mixed.pages.at(1).markdown.trimmed().isEmpty());
    try {
        convertDocumentWithOCR(makePdf({QStringLiteral("scan:Scanned words")}), QStringLiteral("pdf"), control);
        ADD_FAILURE() << "a scan without a recogniser converted";
    } catch (const NoteImportError &error) {
        EXPECT_EQ(error.errorCase(), NoteImportError::noText);
        EXPECT_EQ(error.errorDescription(), L10n::knowledge(KnowledgeUIKey::import_noTextFound));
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

// Prose of our own for the scan below: three pages of two paragraphs.
const QStringList kScanParagraphs{
    QStringLiteral("The harbour committee met on a grey Tuesday morning to settle the question of the new pier. "
                   "Every member had read the engineer's report, which described the old timber as sound in "
                   "places but rotten where the tide reaches it twice a day."),
    QStringLiteral("After a long discussion the chair proposed that the work begin in spring, when the boats are "
                   "fewer and the weather kinder to the divers who must replace the piles one by one."),
    QStringLiteral("The treasurer warned that the cost of oak had risen since the winter and asked whether larch "
                   "would serve as well. Nobody could answer at once, so the clerk wrote to three timber yards "
                   "along the coast for their prices."),
    QStringLiteral("Their letters came back within a fortnight. Two yards offered larch at half the price of oak, "
                   "and the third sent a sample plank that the carpenters tested in the yard behind the office."),
    QStringLiteral("By the end of the month the committee had chosen larch for the deck and oak for the piles, "
                   "and the first boats of the season found a fence of red flags along the old pier."),
    QStringLiteral("The fishermen grumbled about the longer walk to the slipway, but most of them agreed that a "
                   "safe pier was worth a summer of inconvenience and the noise of the pile driver."),
};

// A scanned PDF as a user brings one: the prose typeset justified as an A4
// PDF with a text layer, each page rendered as the import renders pages, softened and
// grainy as a flatbed scanner leaves a printed page, and put back together
// as a PDF of JPEG pictures without any text.
QByteArray scannedProse(const QString &pdfWorker) {
    QByteArray typeset;
    {
        QBuffer buffer(&typeset);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        QFont font(QStringLiteral("DejaVu Serif"));
        font.setPointSizeF(13);
        painter.setFont(font);
        for (qsizetype page = 0; page < kScanParagraphs.size() / 2; ++page) {
            if (page > 0) writer.newPage();
            double top = 70;
            for (qsizetype k = 0; k < 2; ++k) {
                const QRectF column(60, top, 470, 600);
                QRectF used;
                painter.drawText(column, Qt::TextWordWrap | Qt::AlignJustify | Qt::AlignTop,
                                 kScanParagraphs.at(2 * page + k), &used);
                top = used.bottom() + 22;
            }
        }
    }
    return scannedCopy(typeset, int(kScanParagraphs.size() / 2), pdfWorker);
}

QStringList wordsOf(const QString &text) {
    return text.toLower().split(QRegularExpression(QStringLiteral("[^\\w']+")), Qt::SkipEmptyParts);
}

// Through the application's own recogniser, as a user's import reads a scan:
// every word of every page, in order, and each paragraph of a page as one
// paragraph of its text, all its lines joined alike. (A line of ragged text
// that ends two line heights short ends a paragraph, by the assembly's rule.)
TEST_F(DocumentConversionTest, MultiPageScanIsReadWordForWordInItsParagraphs) {
    const QByteArray pdf = scannedProse(control.pdfWorker);
    const LocalDocumentConverter::Output output = convertDocumentWithOCR(pdf, QStringLiteral("pdf"), control);
    ASSERT_EQ(output.pages.size(), kScanParagraphs.size() / 2);
    EXPECT_TRUE(output.usedOCR);
    for (qsizetype page = 0; page < output.pages.size(); ++page) {
        const QString text = output.pages.at(page).markdown;
        const QStringList paragraphs = text.trimmed().split(QRegularExpression(QStringLiteral("\\n\\s*\\n")));
        ASSERT_EQ(paragraphs.size(), 2) << "page " << page + 1 << ":\n" << text.toStdString();
        for (qsizetype k = 0; k < 2; ++k) {
            const QStringList expected = wordsOf(kScanParagraphs.at(2 * page + k));
            const QStringList read = wordsOf(paragraphs.at(k));
            // Words read in order: at most one of a paragraph misread.
            qsizetype at = 0, found = 0;
            for (const QString &word : expected) {
                const qsizetype next = read.indexOf(word, at);
                if (next >= 0) at = next + 1, ++found;
            }
            EXPECT_GE(found, expected.size() - 1) << "page " << page + 1 << ", paragraph " << k + 1 << ":\n"
                                                  << paragraphs.at(k).toStdString();
            EXPECT_FALSE(paragraphs.at(k).contains(QLatin1Char('\n')))
                << "page " << page + 1 << ", paragraph " << k + 1 << ":\n"
                << paragraphs.at(k).toStdString();
        }
    }
}

} // namespace
} // namespace tessaron
