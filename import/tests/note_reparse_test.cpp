#include "import/note_reparse.h"

#include "import/import_preparation.h"
#include "import/tests/import_test_support.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/notes/vault_writer.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

using namespace testing;

class NoteReparseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        useBuildResources();
        control.pdfWorker = QStringLiteral(PDF_WORKER_PROBE);
    }
    // Imports a file into the knowledge folder; gives the note path and its text.
    std::pair<QString, QString> imported(const QString &name, const QByteArray &bytes,
                                         const std::function<void(PreparedNoteImport &)> &change = {}) {
        const QString path = sources.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        file.close();
        NoteImportSource source;
        source.path = path;
        source.pdfWorker = control.pdfWorker;
        PreparedNoteImport note = NoteImportPreparation::prepare(source);
        if (change) change(note);
        const QString notePath = VaultWriter().saveImported(note, vault.path()).noteURL;
        QFile written(notePath);
        written.open(QIODevice::ReadOnly);
        return {notePath, QString::fromUtf8(written.readAll())};
    }
    QStringList stagingFolders() const {
        return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath()))
            .entryList({QStringLiteral("tessaron-reparse-*")}, QDir::Dirs);
    }
    QTemporaryDir sources, vault;
    NoteReparseControl control;
};

TEST_F(NoteReparseTest, OnlyUnchangedConvertedImportsAreParsedAgain) {
    const auto [docx, text] =
        imported(QStringLiteral("report.docx"), fileBytes(converterData(QStringLiteral("formats/document.docx"))));
    const auto again = reparseImportedNote(text, docx, vault.path(), control);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->metadata.sourceName, QStringLiteral("report.docx"));
    EXPECT_EQ(again->markdown, text);
    EXPECT_TRUE(stagingFolders().isEmpty());

    EXPECT_FALSE(reparseImportedNote(text + u'x', docx, vault.path(), control).has_value());
    const auto [markdown, plain] = imported(QStringLiteral("plain.md"), "Some text\n");
    EXPECT_FALSE(reparseImportedNote(plain, markdown, vault.path(), control).has_value());
    const auto [older, olderText] =
        imported(QStringLiteral("old.odt"), fileBytes(converterData(QStringLiteral("formats/document.odt"))),
                 [](PreparedNoteImport &note) { note.metadata.baselineMarkdownHash.reset(); });
    EXPECT_FALSE(reparseImportedNote(olderText, older, vault.path(), control).has_value());
}

TEST_F(NoteReparseTest, OlderPdfImportsAreRecognisedByTheirRebuiltText) {
    const QByteArray pdf = makePdf({QStringLiteral("text:First words"), QStringLiteral("text:Second words")});
    NoteImportMetadata metadata;
    metadata.sourceName = QStringLiteral("Minutes.pdf");
    const std::optional<QString> legacy = legacyPDFMarkdown(pdf, metadata, control);
    ASSERT_TRUE(legacy.has_value());
    EXPECT_TRUE(legacy->startsWith(QStringLiteral("# Minutes\n\n## "))) << legacy->toStdString();

    // An older import: no baseline hash, its text exactly the rebuilt one.
    const auto [note, text] = imported(QStringLiteral("Minutes.pdf"), pdf, [&](PreparedNoteImport &prepared) {
        prepared.metadata.baselineMarkdownHash.reset();
        prepared.markdown = *legacy;
    });
    EXPECT_TRUE(reparseImportedNote(*legacy, note, vault.path(), control).has_value());
    EXPECT_FALSE(reparseImportedNote(*legacy + QStringLiteral("\nmore"), note, vault.path(), control).has_value());

    // A first page without a text layer cannot be rebuilt.
    EXPECT_FALSE(legacyPDFMarkdown(makePdf({QStringLiteral("blank"), QStringLiteral("text:x")}), metadata, control));

    // Cancelling stops the conversion and leaves no staging folder.
    const auto [docx, docxText] =
        imported(QStringLiteral("r.docx"), fileBytes(converterData(QStringLiteral("formats/document.docx"))));
    NoteReparseControl cancelled = control;
    int asked = 0;
    cancelled.isCancelled = [&] { return ++asked > 1; };
    EXPECT_THROW(reparseImportedNote(docxText, docx, vault.path(), cancelled), OperationCancelled);
    EXPECT_TRUE(stagingFolders().isEmpty());
}

} // namespace
} // namespace tessaron
