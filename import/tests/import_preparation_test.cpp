#include "import/import_preparation.h"

#include "import/document_conversion.h"
#include "import/tests/import_test_support.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

namespace tessaron {
namespace {

using namespace testing;

QByteArray png(const QColor &colour, int side = 4) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ImportPreparationTest : public ::testing::Test {
  protected:
    void SetUp() override { useBuildResources(); }

    QString write(const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        return path;
    }
    PreparedNoteImport prepare(const QString &name, const QByteArray &bytes) {
        NoteImportSource source;
        source.path = write(name, bytes);
        source.pdfWorker = QStringLiteral(PDF_WORKER_PROBE);
        return NoteImportPreparation::prepare(source);
    }
    QString failure(const QString &name, const QByteArray &bytes) {
        try {
            prepare(name, bytes);
        } catch (const NoteImportError &error) {
            return QStringLiteral("%1 %2").arg(int(error.errorCase())).arg(error.pages());
        }
        return QStringLiteral("ok");
    }
    QTemporaryDir dir;
};

TEST_F(ImportPreparationTest, TitleHeadingGoesWhereTheNoteHasNone) {
    const struct {
        const char *name;
        const char *markdown;
        const char *expected;
    } cases[] = {
        {"has heading.md", "# Own\n\nBody\n", "# Own\n\nBody\n"},
        {"plain.md", "Body\n", "# plain\n\nBody\n"},
        {"front.md", "---\ntags: a\n---\nBody\n", "---\ntags: a\n---\n\n# front\n\nBody\n"},
        {"open front.md", "---\ntags: a\nBody\n", "---\ntags: a\nBody\n"},
        {"fenced.md", "```\n# not a heading\n```\n", "# fenced\n\n```\n# not a heading\n```\n"},
        {"two\nlines.md", "Body\n", "# two lines\n\nBody\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(prepare(QString::fromUtf8(c.name), c.markdown).markdown, QString::fromUtf8(c.expected)) << c.name;
}

// Markdown files at the size limit built against the import's own passes
// (nesting a million levels deep, a line of 180,000 references): each is
// imported or refused in the import's words, never a crash.
TEST_F(ImportPreparationTest, HostileMarkdownIsImportedOrRefused) {
    const QList<std::pair<const char *, QByteArray>> units = {
        {"quotes", ">"},         {"lists", "- "},           {"emphasis", "*a "},
        {"brackets", "["},       {"images", "![a](b.png)"}, {"links", "[a](./x.md) "},
        {"paragraphs", "x\n\n"}, {"fences", "```\n"},       {"tables", "|a|b|\n|-|-|\n"},
        {"headings", "# x\n"},
    };
    for (const auto &[name, unit] : units) {
        QByteArray markdown;
        const qsizetype count = (LocalDocumentConverter::maximumMarkdownBytes - 100) / unit.size();
        markdown.reserve(count * unit.size());
        for (qsizetype i = 0; i < count; ++i) markdown += unit;
        const QString outcome = failure(QStringLiteral("%1.md").arg(QLatin1String(name)), markdown);
        EXPECT_TRUE(outcome == QStringLiteral("ok") ||
                    outcome == QStringLiteral("%1 0").arg(int(NoteImportError::tooLarge)))
            << name << ": " << outcome.toStdString();
    }
}

TEST_F(ImportPreparationTest, ImagesAreCollectedOnceOrReportedOnce) {
    write(QStringLiteral("pictures/red.png"), png(Qt::red));
    const QByteArray svg = "data:image/svg+xml;base64," + QByteArray("<svg/>").toBase64();
    const QByteArray gif = "data:image/png;base64," + png(Qt::blue).toBase64();
    const PreparedNoteImport note =
        prepare(QStringLiteral("doc.md"),
                "Text\n\n![a](pictures/red.png) ![b](pictures/red.png) ![c](https://example.com/x.png) "
                "![d](https://example.com/x.png) ![e](/etc/passwd.png) ![f](" +
                    svg + ") ![g](" + gif + ") ![h](../outside.png)\n\n[local](notes/other.md) <img src=\"x.png\">\n");
    const QString red = QStringLiteral("asset-") + NoteDocument::hash(png(Qt::red)) + QStringLiteral(".png");
    EXPECT_EQ(note.files.value(red), png(Qt::red));
    EXPECT_EQ(note.markdown.count(red), 2);
    EXPECT_EQ(note.markdown.count(QStringLiteral("https://example.com/x.png")), 2);
    EXPECT_EQ(note.files.size(), 3); // the source copy, red and the data image
    EXPECT_TRUE(note.files.contains(QStringLiteral(".original.md")));
    const QStringList expected = {
        L10n::knowledge(KnowledgeUIKey::import_remote, {QStringLiteral("https://example.com/x.png")}),
        L10n::knowledge(KnowledgeUIKey::import_assetMissing, {QStringLiteral("/etc/passwd.png")}),
        L10n::knowledge(KnowledgeUIKey::import_assetMissing, {QString::fromLatin1(svg)}),
        L10n::knowledge(KnowledgeUIKey::import_assetMissing, {QStringLiteral("../outside.png")}),
        L10n::knowledge(KnowledgeUIKey::import_assetMissing, {QStringLiteral("HTML <img>")}),
        L10n::knowledge(KnowledgeUIKey::import_linkWarning, {QStringLiteral("notes/other.md")}),
    };
    EXPECT_EQ(note.metadata.warnings, expected);
    QStringList names = note.files.keys();
    EXPECT_EQ(note.metadata.files, names);
    EXPECT_EQ(note.metadata.sourceFormat, QStringLiteral("md"));
    EXPECT_FALSE(note.metadata.engine.has_value());

    // With the parent as attachment root a link out of the document's folder is admitted.
    write(QStringLiteral("outside.png"), png(Qt::green));
    NoteImportSource source;
    source.path = write(QStringLiteral("inner/doc.md"), "![h](../outside.png)\n");
    source.attachmentRoot = dir.path();
    EXPECT_EQ(NoteImportPreparation::prepare(source).files.size(), 2);
}

TEST_F(ImportPreparationTest, FileLimitsAndRoutes) {
    const auto images = [](int count) {
        QByteArray markdown = "Images\n";
        for (int i = 0; i < count; ++i)
            markdown += "![](data:image/png;base64," + png(QColor::fromRgb(i, 0, 0)).toBase64() + ")\n";
        return markdown;
    };
    const QString ok = QStringLiteral("ok");
    EXPECT_EQ(failure(QStringLiteral("126.md"), images(126)), ok);
    EXPECT_EQ(failure(QStringLiteral("127.md"), images(127)), QStringLiteral("3 0"));
    EXPECT_EQ(failure(QStringLiteral("notes.txt"), "text"), QStringLiteral("2 0"));
    EXPECT_EQ(failure(QStringLiteral("notes.TXT"), "text"), QStringLiteral("2 0"));
    EXPECT_EQ(failure(QStringLiteral("empty.md"), ""), QStringLiteral("4 0"));
    EXPECT_EQ(failure(QStringLiteral("blank.MD"), " \n\n"), QStringLiteral("4 0"));
    EXPECT_EQ(failure(QStringLiteral("long.md"), QByteArray(2'000'001, 'a')), QStringLiteral("3 0"));
    EXPECT_EQ(failure(QStringLiteral("damaged.pdf"), "%PDF-1.4\ngarbage"), QStringLiteral("4 0"));

    const PreparedNoteImport html = prepare(
        QStringLiteral("page.HTM"), "<html><head><title>Web title</title></head><body><p>Hello</p></body></html>");
    EXPECT_EQ(html.title, QStringLiteral("Web title"));
    EXPECT_TRUE(html.markdown.startsWith(QStringLiteral("# Web title\n\nHello")));
    EXPECT_TRUE(html.files.contains(QStringLiteral(".original.htm")));
}

TEST_F(ImportPreparationTest, ConvertedDocumentsCarryAssetsAndPages) {
    const PreparedNoteImport docx =
        prepare(QStringLiteral("report.docx"), fileBytes(converterData(QStringLiteral("formats/document.docx"))));
    EXPECT_TRUE(docx.markdown.startsWith(QStringLiteral("# Quarterly report")));
    EXPECT_EQ(docx.files.size(), 2) << docx.files.keys().join(u' ').toStdString();
    EXPECT_TRUE(docx.metadata.engine.has_value());
    EXPECT_EQ(docx.metadata.baselineMarkdownHash, NoteDocument::hash(docx.markdown.toUtf8()));

    // A scanned page fails the plain preparation and passes after page OCR.
    const QByteArray pdf = makePdf({QStringLiteral("text:Typed page"), QStringLiteral("scan:Photographed")});
    EXPECT_EQ(failure(QStringLiteral("Scan.PDF"), pdf), QStringLiteral("1 2"));
    DocumentConversionControl control;
    control.pdfWorker = QStringLiteral(PDF_WORKER_PROBE);
    control.recognize = [](const QImage &) { return QStringLiteral("Recognised words"); };
    NoteImportSource source;
    source.path = write(QStringLiteral("Scan.PDF"), pdf);
    source.pdfWorker = control.pdfWorker;
    source.bytes = pdf;
    source.converted = convertDocumentWithOCR(pdf, QStringLiteral("pdf"), control);
    const PreparedNoteImport scan = NoteImportPreparation::prepare(source);
    const QString page2 = QStringLiteral("## ") + L10n::knowledge(KnowledgeUIKey::import_page, {QStringLiteral("2")});
    EXPECT_TRUE(scan.markdown.contains(page2 + QStringLiteral("\n\nRecognised words"))) << scan.markdown.toStdString();
    EXPECT_TRUE(scan.metadata.warnings.contains(L10n::knowledge(KnowledgeUIKey::import_ocrReview)));
    EXPECT_TRUE(scan.metadata.warnings.contains(L10n::knowledge(KnowledgeUIKey::import_pdfWarning)));
    EXPECT_EQ(scan.metadata.sourceFormat, QStringLiteral("pdf"));
    EXPECT_TRUE(scan.files.contains(QStringLiteral(".original.pdf")));
}

} // namespace
} // namespace tessaron
