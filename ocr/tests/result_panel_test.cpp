#include "core/continuation.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "ocr/results/ocr_knowledge_import.h"
#include "ocr/results/ocr_review_view.h"
#include "ocr/results/ocr_table_editor.h"
#include "ocr/results/result_panel.h"
#include "ocr/engines/neural_ocr_provider.h"
#include "ocr/engines/tesseract_ocr_provider.h"
#include "table_screenshots.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPromise>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include "tests/support/wait.h"

using namespace tessaron;
using tessaron::testing::line;

namespace {

template <typename F> bool waitFor(F done, int ms = 20000) {
    return tessaron::testing::waitUntil([&] { return bool(done()); }, std::chrono::milliseconds(ms));
}

// A recognizer the test finishes by hand: each run's promise and context.
struct ManualRecognizer {
    struct Run {
        std::shared_ptr<QPromise<OcrLines>> promise;
        OCRWork::Context context;
    };
    std::vector<Run> runs;

    ResultPanel::Recognizer get() {
        return [this](const QImage &, OCRWork::Context context) {
            auto promise = std::make_shared<QPromise<OcrLines>>();
            promise->start();
            runs.push_back({promise, context});
            return promise->future();
        };
    }
    void finish(size_t i, const OcrLines &lines) {
        runs[i].promise->addResult(lines);
        runs[i].promise->finish();
    }
};

// Lines of a paragraph above a two-column table that carries its layout.
OcrLines tableLines() {
    OcrTableLayout layout;
    layout.columns = {0, 100, 200};
    layout.rowBoundaries = {100, 130, 160, 190};
    layout.bounds = QRectF(0, 100, 200, 90);
    layout.rows = {{"Item", "Qty"}, {"Tea", "1O"}, {"Cake", "3"}};
    OcrLines lines{line("Prices this week", 0, 40, 180, 20),
                   line("Item", 10, 105, 40, 20),
                   line("Qty", 110, 105, 30, 20),
                   line("Tea", 10, 135, 30, 20),
                   line("1O", 110, 135, 20, 20, 0.5),
                   line("Cake", 10, 165, 40, 20),
                   line("3", 110, 165, 10, 20)};
    lines[4].alternateNumber = QStringLiteral("10");
    lines[1].table = layout;
    return lines;
}

QString capture(CaptureUIKey key) {
    return L10n::capture(key);
}

class FakeWorkspace : public OcrKnowledgeWorkspace {
  public:
    std::vector<std::pair<KnowledgeDocumentImport, std::function<void(std::optional<QString>, QString)>>> saves;
    std::vector<QString> opened;
    void saveImportedDocument(const KnowledgeDocumentImport &d,
                              std::function<void(std::optional<QString>, QString)> done) override {
        saves.emplace_back(d, std::move(done));
    }
    void importDocument(const KnowledgeDocumentImport &, std::function<void(std::optional<QString>)> done) override {
        done(QStringLiteral("The workspace page has unsaved changes."));
    }
    void openNote(const QString &path) override { opened.push_back(path); }
    void showWorkspace() override {}
    void recordRecognized(const QString &) override {}
};

// Imports as the workspace window does: answered at once, with a failure
// sentence while one is set.
class ImportingWorkspace : public FakeWorkspace {
  public:
    std::vector<KnowledgeDocumentImport> imports;
    std::optional<QString> failure;
    int shown = 0;
    void importDocument(const KnowledgeDocumentImport &d, std::function<void(std::optional<QString>)> done) override {
        imports.push_back(d);
        done(failure);
    }
    void showWorkspace() override { ++shown; }
};

// What the result window handed to the installed preview.
struct ShownPreview {
    QString title;
    QString markdown;
    std::function<QFuture<void>()> importToKnowledge;
    std::function<void()> close;
};

// The sentence a finished import failed with; empty when it went through.
QString failureOf(QFuture<void> future) {
    try {
        future.waitForFinished();
    } catch (...) {
        try {
            std::rethrow_exception(core::unwrappedException(std::current_exception()));
        } catch (const std::exception &e) {
            return L10n::describe(e);
        }
    }
    return {};
}

} // namespace

// Text without tables opens the studio's preview. Its import writes the text
// with its image; a failure comes back as the workspace's sentence and keeps
// the sheet, a success closes it, hides the window and brings the workspace
// forward.
TEST(ResultPanel, TextWithoutTablesPreviewsAndImportsIntoKnowledge) {
    auto workspace = std::make_shared<ImportingWorkspace>();
    std::vector<ShownPreview> shown;
    ResultPanel::Services services;
    services.workspace = workspace;
    services.preview = [&shown](const QString &title, const QString &markdown,
                                std::function<QFuture<void>()> importToKnowledge, std::function<void()> close,
                                QWidget *parent) {
        shown.push_back({title, markdown, std::move(importToKnowledge), std::move(close)});
        return new QWidget(parent);
    };
    ResultPanel panel(services);
    QImage image(100, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QString text = QStringLiteral("Meeting notes\n\nTea at four.");
    panel.show("t", text, "", std::nullopt, image);
    panel.QWidget::show();
    auto *preview = panel.findChild<QPushButton *>(QStringLiteral("ocr.preview"));
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isEnabled());

    preview->click();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_NE(panel.accessoryPanel(), nullptr);
    EXPECT_EQ(shown[0].title, capture(CaptureUIKey::ocr_result));
    EXPECT_EQ(shown[0].markdown, text);
    ASSERT_TRUE(shown[0].importToKnowledge) << "a knowledge folder takes the import";
    panel.previewResult();
    EXPECT_EQ(shown.size(), 1u) << "the one sheet slot is taken";

    const QString refused = QStringLiteral("The workspace page has unsaved changes.");
    workspace->failure = refused;
    QFuture<void> failed = shown[0].importToKnowledge();
    ASSERT_TRUE(failed.isFinished());
    EXPECT_EQ(failureOf(failed), refused);
    ASSERT_EQ(workspace->imports.size(), 1u);
    EXPECT_TRUE(workspace->imports[0].markdown.contains("Tea at four."));
    EXPECT_EQ(workspace->imports[0].attachments.size(), 1) << "the image goes along";
    EXPECT_NE(panel.accessoryPanel(), nullptr);
    EXPECT_TRUE(panel.isVisible());

    workspace->failure.reset();
    QFuture<void> imported = shown[0].importToKnowledge();
    ASSERT_TRUE(imported.isFinished());
    EXPECT_EQ(failureOf(imported), QString());
    ASSERT_EQ(workspace->imports.size(), 2u);
    EXPECT_EQ(workspace->imports[1].id, workspace->imports[0].id) << "a retry writes the same note";
    shown[0].close(); // what the preview does after its import went through
    EXPECT_EQ(panel.accessoryPanel(), nullptr);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(workspace->shown, 1);

    // Escape on a sheet that was not imported from only closes it.
    panel.QWidget::show();
    panel.previewResult();
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_NE(panel.accessoryPanel(), nullptr);
    panel.accessoryPanel()->reject();
    EXPECT_EQ(panel.accessoryPanel(), nullptr);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(workspace->shown, 1);

    // The raw text previews too.
    panel.show("t", text, "", QStringLiteral("Meeting  notes"), image);
    panel.toggleOriginal();
    ASSERT_TRUE(panel.isShowingOriginal());
    panel.previewResult();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].markdown, "Meeting  notes");
    panel.dismissAccessorySheet();

    // Without a knowledge folder there is no import; without the preview no preview.
    panel.services().workspace = nullptr;
    panel.show("t", text, "", std::nullopt, image);
    panel.previewResult();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_FALSE(shown[3].importToKnowledge);
    panel.dismissAccessorySheet();
    panel.services().preview = nullptr;
    panel.show("t", text, "", std::nullopt, image);
    EXPECT_FALSE(preview->isEnabled());
    panel.previewResult();
    EXPECT_EQ(panel.accessoryPanel(), nullptr);
}

TEST(ResultPanel, ARunShowsTextAndTableAndTimesOutOnlyOnceStarted) {
    ResultPanel panel({});
    ManualRecognizer recognizer;
    int completions = 0;
    QString completedText;
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    panel.startRecognition(image, recognizer.get(), [&](const OcrDocument &d) {
        ++completions;
        completedText = d.text;
    });
    EXPECT_EQ(panel.recognitionState(), ResultPanel::RecognitionState::recognizing);
    EXPECT_EQ(panel.statusText(), capture(CaptureUIKey::ocr_recognizing));
    EXPECT_FALSE(panel.timeoutRunning()) << "a run waiting for a budget slot cannot time out";
    recognizer.runs[0].context.started();
    ASSERT_TRUE(waitFor([&] { return panel.timeoutRunning(); }));

    recognizer.finish(0, tableLines());
    ASSERT_TRUE(waitFor([&] { return panel.recognitionState() == ResultPanel::RecognitionState::ready; }));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(completedText, panel.draftText());
    EXPECT_TRUE(panel.draftText().contains("| Tea | 1O |")) << panel.draftText().toStdString();
    ASSERT_TRUE(panel.tableReview().has_value());
    EXPECT_FALSE(panel.timeoutRunning());
    EXPECT_FALSE(panel.reviewButton()->isHidden());

    // Time-out: a short override, started, then expired; the late result is dropped.
    panel.recognitionTimeout = 0.05;
    panel.startRecognition(image, recognizer.get(), [&](const OcrDocument &) { ++completions; });
    recognizer.runs[1].context.started();
    ASSERT_TRUE(waitFor([&] { return panel.recognitionState() == ResultPanel::RecognitionState::failed; }));
    EXPECT_EQ(panel.statusText(), capture(CaptureUIKey::ocr_totalTimedOut));
    recognizer.finish(1, tableLines());
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.recognitionState(), ResultPanel::RecognitionState::failed);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(ResultPanel::timeoutFor({1000, 800}), 60);
}

TEST(ResultPanel, StaleRunsCancelAndRetry) {
    ResultPanel panel({});
    ManualRecognizer recognizer;
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    int completions = 0;
    const auto completion = [&](const OcrDocument &) { ++completions; };
    panel.startRecognition(image, recognizer.get(), completion);
    // A second run while the window is minimised brings the window back.
    panel.showMinimized();
    ASSERT_TRUE(panel.isMinimized());
    panel.startRecognition(image, recognizer.get(), completion);
    EXPECT_FALSE(panel.isMinimized());
    EXPECT_TRUE(recognizer.runs[0].context.cancellation->isCancelled());
    recognizer.finish(0, {line("stale", 0, 0, 50, 20)});
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.recognitionState(), ResultPanel::RecognitionState::recognizing);

    panel.cancelCurrentRecognition();
    EXPECT_EQ(panel.recognitionState(), ResultPanel::RecognitionState::failed);
    EXPECT_EQ(panel.statusText(), capture(CaptureUIKey::ocr_cancelled));
    panel.cancelCurrentRecognition(); // nothing in failed
    panel.retryRecognition();
    ASSERT_EQ(recognizer.runs.size(), 3u);
    recognizer.finish(2, {line("   ", 0, 0, 50, 20)});
    ASSERT_TRUE(waitFor([&] { return panel.recognitionState() == ResultPanel::RecognitionState::failed; }));
    EXPECT_EQ(panel.statusText(), L10n::describe(OcrError()));
    EXPECT_EQ(completions, 0);

    panel.retryRecognition();
    recognizer.runs[3].promise->setException(std::make_exception_ptr(LocalOCRError::makeEngineExit(3)));
    recognizer.runs[3].promise->finish();
    ASSERT_TRUE(waitFor([&] { return panel.recognitionState() == ResultPanel::RecognitionState::failed; }));
    EXPECT_EQ(panel.statusText(), L10n::describe(LocalOCRError::makeEngineExit(3)));

    panel.retryRecognition();
    recognizer.finish(4, {line("fresh", 0, 0, 50, 20)});
    ASSERT_TRUE(waitFor([&] { return panel.recognitionState() == ResultPanel::RecognitionState::ready; }));
    EXPECT_EQ(panel.draftText(), "fresh");
    EXPECT_EQ(completions, 1);

    panel.textView()->setPlainText("fresh, edited");
    panel.startRecognition(image, recognizer.get(), completion);
    EXPECT_EQ(panel.previousCorrection(), QStringLiteral("fresh, edited"));
    panel.close();
    EXPECT_EQ(panel.recognitionState(), ResultPanel::RecognitionState::idle);
}

// Copy Table on real spreadsheet windows (LibreOffice Calc at scales 1 and
// 2, its cell cursor mid-sheet or on the last whole row, a scroll bar
// cutting the row under it; other sheets scrolled to a cut row), read by
// the real program: the row numbers and every column holding data, each
// whole row from the first shown to the last, none of the cut row, and no
// column that only has its letter.
TEST(ResultPanel, CopyTableGivesASheetsColumnsAndWholeRows) {
    const OCRWork::Limits limits{120, 600, 0.25};
    auto tesseract = TesseractOcrProvider::make(QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/OCR"), limits);
    const QString root = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/NeuralOCR");
    auto provider = NeuralOcrProvider::make(root, tesseract, limits);
    if (!provider) GTEST_SKIP() << "tessaron-ocr is not in " << root.toStdString() << " yet (built by tools/ocr)";
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/ocr/bench/data/windows/");
    struct Sheet {
        const char *file;
        int firstRow, lastRow; // the numbers of the first and last whole rows
        int columns;           // the row numbers' and each lettered column with data
        const char *lastLetter;
        const char *cutRow; // a piece of the row the window's edge cuts
    };
    const Sheet sheets[] = {
        {"calc-window@1x.png", 19, 51, 12, "K", "SK-1350"},
        {"calc-window@2x.png", 19, 51, 12, "K", "SK-1350"},
        {"calc-window-last-row@1x.png", 19, 51, 12, "K", "SK-1350"},
        {"calc-window-last-row@2x.png", 19, 51, 12, "K", "SK-1350"},
        {"calc-scrolled@1x.png", 14, 31, 11, "J", "Pipes"},
        {"calc-scrolled@2x.png", 14, 31, 11, "J", "Pipes"},
        {"sheet-scrolled@1x.png", 13, 23, 6, "E", "Bike 23"},
        {"sheet-scrolled@2x.png", 13, 23, 6, "E", "Bike 23"},
        {"gnumeric-sheet@1x.png", 1, 9, 8, "G", nullptr},
        {"gnumeric-sheet@2x.png", 1, 9, 8, "G", nullptr},
    };
    for (const Sheet &sheet : sheets) {
        const QImage image(data + QLatin1String(sheet.file));
        ASSERT_FALSE(image.isNull()) << sheet.file;
        const OcrLines lines = provider->recognize(image);
        ResultPanel panel({});
        panel.show("t", "", "", std::nullopt, image);
        ManualRecognizer recognizer;
        panel.startRecognition(image, recognizer.get(), {});
        recognizer.finish(0, lines);
        ASSERT_TRUE(waitFor([&] { return panel.recognitionState() == ResultPanel::RecognitionState::ready; }));
        auto *copyTableButton = panel.findChild<QPushButton *>(QStringLiteral("ocr.copyTable"));
        ASSERT_NE(copyTableButton, nullptr);
        EXPECT_TRUE(copyTableButton->isEnabled()) << sheet.file;
        ASSERT_TRUE(panel.copyTable()) << sheet.file;
        // where to save window pictures, if set
        if (const QString shots = qEnvironmentVariable("TESSARON_OCR_SHOTS"); !shots.isEmpty())
            panel.grab().save(shots + QStringLiteral("/copy-table-") + QLatin1String(sheet.file));
        const QString copied = QApplication::clipboard()->mimeData()->text();
        std::vector<QStringList> rows;
        for (const QString &row : copied.split(u'\n')) rows.push_back(row.split(u'\t'));
        // The letters, then each row.
        ASSERT_EQ(rows.size(), size_t(sheet.lastRow - sheet.firstRow + 2)) << sheet.file << ":\n"
                                                                           << copied.toStdString();
        for (const QStringList &row : rows)
            EXPECT_EQ(row.size(), sheet.columns) << sheet.file << ": " << row.join(u'|').toStdString();
        EXPECT_TRUE(rows.front().front().isEmpty()) << sheet.file;
        EXPECT_EQ(rows.front().value(1), QStringLiteral("A")) << sheet.file;
        EXPECT_EQ(rows.front().back(), QLatin1String(sheet.lastLetter)) << sheet.file;
        for (size_t k = 1; k < rows.size(); ++k) {
            const QStringList &row = rows[k];
            EXPECT_EQ(row.front(), QString::number(sheet.firstRow + int(k) - 1))
                << sheet.file << ": " << copied.toStdString();
            // Every lettered cell but the last column's ("-" marks there
            // are too small to read) holds its value.
            for (qsizetype i = 1; i + 1 < row.size(); ++i)
                EXPECT_FALSE(row[i].isEmpty())
                    << sheet.file << ", row " << row.front().toStdString() << ", column " << i;
        }
        if (sheet.cutRow) {
            EXPECT_FALSE(copied.contains(QLatin1String(sheet.cutRow))) << sheet.file << ": the cut row copied";
        }
    }
}

namespace {

// What Copy Table gives for a generated sheet (its rows numbered from 19),
// read by the real program, and what it should give: the letters row, then
// each row with its number. Skips without the program.
struct CopiedSheet {
    std::string copied, expected;
};
// A face at a size (pixels at scale 1), regular or bold.
struct SheetLook {
    const char *face;
    int pixels;
    bool bold;
};

// Calc's own: 10 pt (13 px) in three interface faces.
std::vector<SheetLook> calcLooks() {
    return {{"DejaVu Sans", 13, false}, {"Liberation Sans", 13, false}, {"Noto Sans", 13, false}};
}

// Four faces at 11, 13 and 16 px, regular and bold.
std::vector<SheetLook> everyLook() {
    std::vector<SheetLook> looks;
    for (const char *face : {"DejaVu Sans", "Liberation Sans", "Noto Sans", "Noto Sans CJK SC"})
        for (int pixels : {11, 13, 16})
            for (bool bold : {false, true}) looks.push_back({face, pixels, bold});
    return looks;
}

std::vector<std::pair<std::string, CopiedSheet>> copyTablesOf(const std::vector<std::vector<QString>> &cells,
                                                              const std::vector<int> &widths,
                                                              const std::vector<SheetLook> &looks) {
    const OCRWork::Limits limits{120, 600, 0.25};
    auto tesseract = TesseractOcrProvider::make(QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/OCR"), limits);
    const QString root = QStringLiteral(TESSARON_BUNDLE_DIR "/share/tessaron/NeuralOCR");
    auto provider = NeuralOcrProvider::make(root, tesseract, limits);
    if (!provider) return {};
    const int firstRow = 19;
    QStringList letters{QString()};
    for (size_t c = 0; c < widths.size(); ++c) letters << QString(QChar(char16_t(u'A' + c)));
    QStringList expected{letters.join(u'\t')};
    for (size_t r = 0; r < cells.size(); ++r) {
        QStringList row{QString::number(firstRow + int(r))};
        // A cell Calc would take for a formula is copied after an apostrophe.
        for (const QString &c : cells[r]) row << (c == QStringLiteral("-") ? QStringLiteral("'-") : c);
        expected << row.join(u'\t');
    }
    std::vector<std::pair<std::string, CopiedSheet>> out;
    for (const SheetLook &look : looks)
        for (int scale : {1, 2}) {
            const QString face = QLatin1String(look.face);
            const QImage image =
                tessaron::testing::renderCellSheet(face, scale, firstRow, cells, widths, look.pixels, look.bold);
            // where to save the sheets, if set
            if (const QString shots = qEnvironmentVariable("TESSARON_OCR_SHOTS"); !shots.isEmpty())
                image.save(shots + QStringLiteral("/cell-sheet-%1-%2-%3%4-%5x.png")
                                       .arg(cells.front().back(), face)
                                       .arg(look.pixels)
                                       .arg(look.bold ? QStringLiteral("b") : QString())
                                       .arg(scale));
            const OcrLines lines = provider->recognize(image);
            ResultPanel panel({});
            panel.show("t", "", "", std::nullopt, image);
            ManualRecognizer recognizer;
            panel.startRecognition(image, recognizer.get(), {});
            recognizer.finish(0, lines);
            CopiedSheet sheet{"(no table)", expected.join(u'\n').toStdString()};
            if (waitFor([&] { return panel.recognitionState() == ResultPanel::RecognitionState::ready; }) &&
                panel.copyTable())
                sheet.copied = QApplication::clipboard()->mimeData()->text().toStdString();
            out.emplace_back(std::string(look.face) + (look.bold ? " bold " : " ") + std::to_string(look.pixels) +
                                 " px at scale " + std::to_string(scale),
                             sheet);
        }
    return out;
}

} // namespace

// A sheet's cells of a lone mark ("-", which the detector leaves without a
// box of its own), short values against their cell's left rule ("ok",
// "x"), short numbers and digits.
const std::vector<std::vector<QString>> &marksAndShortValues() {
    static const std::vector<std::vector<QString>> cells = {
        {"Rivets", "SK-1119", "7", "B08", "-"},   {"Bolts", "SK-1126", "42", "B24", "ok"},
        {"Flanges", "SK-1133", "0", "B23", "-"},  {"Hooks", "SK-1140", "1", "B06", "x"},
        {"Clamps", "SK-1147", "305", "B14", "-"}, {"Hinges", "SK-1154", "9", "B17", "1"},
        {"Anchors", "SK-1161", "16", "B40", "0"}, {"Screws", "SK-1168", "4", "B23", "ok"},
        {"Nuts", "SK-1175", "88", "B29", "-"},    {"Valves", "SK-1182", "2", "B14", "x"},
        {"Chains", "SK-1189", "51", "B06", "-"},  {"Pulleys", "SK-1196", "3", "B02", "ok"},
    };
    return cells;
}

// Copy Table on generated sheets read by the real program, in Calc's size in
// three interface faces at scales 1 and 2: every cell as drawn.
TEST(ResultPanel, CopyTableGivesASheetsMarksAndShortValues) {
    const auto sheets = copyTablesOf(marksAndShortValues(), {70, 62, 40, 34, 46}, calcLooks());
    if (sheets.empty()) GTEST_SKIP() << "tessaron-ocr is not built yet (built by tools/ocr)";
    for (const auto &[name, sheet] : sheets) EXPECT_EQ(sheet.copied, sheet.expected) << name;
}

// Copy Table on generated sheets whose long texts run on over the empty
// cells after them, as sheets draw them (no rule under the text): one cell
// over, two over, into the last column, in the first and the last rows.
// Each text is its first cell's, the cells it runs over empty.
TEST(ResultPanel, CopyTableKeepsASheetsTextsRunningOverEmptyCells) {
    const std::vector<std::vector<QString>> cells = {
        {"Rivets", "Sent to maker", "", "B08", "ok"}, {"Bolts", "SK-1126", "42", "B24", "ok"},
        {"Flanges and seals", "", "0", "B23", "-"},   {"Hooks", "SK-1140", "1", "Empty bin", ""},
        {"Clamps", "SK-1147", "305", "B14", "-"},     {"Hinges", "SK-1154", "Held back", "", "1"},
        {"Anchors", "SK-1161", "16", "B40", "0"},     {"Screws", "SK-1168", "4", "B23", "ok"},
        {"Nuts", "SK-1175", "88", "B29", "-"},        {"Valves", "SK-1182", "2", "B14", "ok"},
        {"Chains", "SK-1189", "51", "B06", "-"},      {"Pulleys", "Returned to maker", "", "", "ok"},
    };
    const auto sheets = copyTablesOf(cells, {70, 62, 40, 34, 46}, calcLooks());
    if (sheets.empty()) GTEST_SKIP() << "tessaron-ocr is not built yet (built by tools/ocr)";
    for (const auto &[name, sheet] : sheets) EXPECT_EQ(sheet.copied, sheet.expected) << name;
}

// Long texts run on over the next column in most rows, so the rule between
// the two shows only in the header and a few rows; another rule is hidden in
// half the rows. Each column is found all the same, from the rows it shows in.
TEST(ResultPanel, CopyTableKeepsColumnsWhoseRulesMostRowsHide) {
    const std::vector<std::vector<QString>> cells = {
        {"Rivets", "Sent to maker", "", "B08", "ok"},      {"Bolts", "Wait on parts", "", "B24", "ok"},
        {"Flanges", "SK-1133", "0", "Empty bin", ""},      {"Hooks", "Held at gate", "", "B06", "-"},
        {"Clamps", "SK-1147", "305", "Empty bin", ""},     {"Hinges", "Counted twice", "", "B17", "1"},
        {"Anchors", "Sent to maker", "", "Empty bin", ""}, {"Screws", "Ordered again", "", "B23", "ok"},
        {"Nuts", "SK-1175", "88", "Empty bin", ""},        {"Valves", "Back to maker", "", "B14", "ok"},
        {"Chains", "Wait on parts", "", "Empty bin", ""},  {"Pulleys", "SK-1196", "3", "B02", "ok"},
    };
    const auto sheets = copyTablesOf(cells, {70, 62, 40, 34, 46}, calcLooks());
    if (sheets.empty()) GTEST_SKIP() << "tessaron-ocr is not built yet (built by tools/ocr)";
    for (const auto &[name, sheet] : sheets) EXPECT_EQ(sheet.copied, sheet.expected) << name;
}

// The same sheet in four faces at 11, 13 and 16 px, regular and bold, at
// scales 1 and 2. Disabled: the recogniser invents capitals ("B06 x" read
// "B06 X", the header's "C" read "c"), misreads codes at 11 px bold
// ("SK-114C"), and drops the "-" read with the cell before it at 11 px.
TEST(ResultPanel, DISABLED_CopyTableGivesASheetsMarksAndShortValuesInEveryFace) {
    const auto sheets = copyTablesOf(marksAndShortValues(), {70, 62, 40, 34, 46}, everyLook());
    if (sheets.empty()) GTEST_SKIP() << "tessaron-ocr is not built yet (built by tools/ocr)";
    for (const auto &[name, sheet] : sheets) EXPECT_EQ(sheet.copied, sheet.expected) << name;
}

// The same with cells of a single narrow letter or a round one (I J O l).
// The detector gives each a box (read with the cell before it), but the
// recogniser drops a lone "I", "l" or "J" after "B24 " and reads a lone "O"
// as "0": left for the recogniser.
TEST(ResultPanel, DISABLED_CopyTableGivesASheetsSingleLetters) {
    const std::vector<std::vector<QString>> cells = {
        {"Rivets", "SK-1119", "7", "B08", "I"},   {"Bolts", "SK-1126", "42", "B24", "J"},
        {"Flanges", "SK-1133", "0", "B23", "O"},  {"Hooks", "SK-1140", "1", "B06", "l"},
        {"Clamps", "SK-1147", "305", "B14", "I"}, {"Hinges", "SK-1154", "9", "B17", "J"},
        {"Anchors", "SK-1161", "16", "B40", "O"}, {"Screws", "SK-1168", "4", "B23", "l"},
        {"Nuts", "SK-1175", "88", "B29", "I"},    {"Valves", "SK-1182", "2", "B14", "J"},
        {"Chains", "SK-1189", "51", "B06", "O"},  {"Pulleys", "SK-1196", "3", "B02", "l"},
    };
    const auto sheets = copyTablesOf(cells, {70, 62, 40, 34, 46}, calcLooks());
    if (sheets.empty()) GTEST_SKIP() << "tessaron-ocr is not built yet (built by tools/ocr)";
    for (const auto &[name, sheet] : sheets) EXPECT_EQ(sheet.copied, sheet.expected) << name;
}

TEST(ResultPanel, CopyingTextAndTables) {
    ResultPanel panel({});
    QImage image(200, 200, QImage::Format_RGB32);
    panel.show("t", "", "", std::nullopt, image);
    ManualRecognizer recognizer;
    panel.startRecognition(image, recognizer.get(), {});
    recognizer.finish(0, tableLines());
    ASSERT_TRUE(waitFor([&] { return panel.recognitionState() == ResultPanel::RecognitionState::ready; }));

    panel.copyAll();
    const QMimeData *mime = QApplication::clipboard()->mimeData();
    EXPECT_EQ(mime->text(), panel.draftText());
    EXPECT_EQ(QString::fromUtf8(mime->data("text/markdown")), panel.draftText());

    auto *copyTableButton = panel.findChild<QPushButton *>(QStringLiteral("ocr.copyTable"));
    ASSERT_NE(copyTableButton, nullptr);
    EXPECT_TRUE(copyTableButton->isEnabled());
    // The unedited draft copies the recognised table itself.
    ASSERT_TRUE(panel.copyTable());
    mime = QApplication::clipboard()->mimeData();
    EXPECT_EQ(QString::fromUtf8(mime->data("text/tab-separated-values")), "Item\tQty\nTea\t1O\nCake\t3");
    EXPECT_EQ(mime->text(), "Item\tQty\nTea\t1O\nCake\t3");
    EXPECT_EQ(QString::fromUtf8(mime->data("text/markdown")), panel.draftText());
    EXPECT_EQ(panel.countText(), capture(CaptureUIKey::ocr_tableCopied));

    // Edited: tables come from the text, two of them a blank line apart.
    panel.textView()->setPlainText("| a | b |\n|---|---|\n| =1+1 | 2 |\n\n```\n| x | y |\n|---|---|\n```\n"
                                   "| c | d |\n| --- | --- |");
    ASSERT_TRUE(panel.copyTable());
    EXPECT_EQ(QApplication::clipboard()->mimeData()->text(), "a\tb\n'=1+1\t2\n\nc\td");

    QApplication::clipboard()->setText("before");
    panel.textView()->setPlainText("no tables here");
    // Nothing to copy: the action is not offered, and called all the same it says so.
    EXPECT_FALSE(copyTableButton->isEnabled());
    EXPECT_FALSE(panel.copyTable());
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_EQ(panel.countText(), capture(CaptureUIKey::ocr_tableMissing));

    // The raw text is what copies while it is shown.
    panel.toggleOriginal();
    ASSERT_TRUE(panel.isShowingOriginal());
    panel.copyAll();
    EXPECT_EQ(QApplication::clipboard()->text(), panel.shownText());
    EXPECT_NE(panel.shownText(), panel.draftText());
    panel.toggleOriginal();
    EXPECT_FALSE(panel.isShowingOriginal());

    // Format as code: one undo restores the text; a fenced text stays as it is.
    panel.formatCode();
    EXPECT_TRUE(panel.draftText().startsWith("```"));
    EXPECT_EQ(panel.countText(), capture(CaptureUIKey::ocr_codeApplied));
    panel.formatCode();
    EXPECT_EQ(panel.countText(), capture(CaptureUIKey::ocr_alreadyCode));
    panel.textView()->undo();
    EXPECT_EQ(panel.draftText(), "no tables here");
}

TEST(ResultPanel, LineCorrectionsGoThroughTheTableReview) {
    ResultPanel panel({});
    ManualRecognizer recognizer;
    QImage image(300, 250, QImage::Format_RGB32);
    image.fill(Qt::white);
    panel.startRecognition(image, recognizer.get(), {});
    recognizer.finish(0, tableLines());
    ASSERT_TRUE(waitFor([&] { return panel.recognitionState() == ResultPanel::RecognitionState::ready; }));
    // "1O" also occurs in the paragraph once the text is edited; the table cell decides.
    panel.textView()->setPlainText("Prices 1O\n\n" + tableLines()[1].table->markdown());
    EXPECT_TRUE(panel.applyReviewedLine(4, "1O", "10"));
    EXPECT_EQ(panel.draftText(), "Prices 1O\n\n| Item | Qty |\n| --- | --- |\n| Tea | 10 |\n| Cake | 3 |");
    EXPECT_EQ(panel.reviewedText().value(4), "10");
    EXPECT_EQ(panel.tableReview()->rows[1][1], "10");
    // Outside the table: the one unique reading in the text is replaced.
    EXPECT_TRUE(panel.applyReviewedLine(0, "Prices", "Costs"));
    EXPECT_TRUE(panel.draftText().startsWith("Costs 1O"));
    EXPECT_FALSE(panel.applyReviewedLine(0, "absent", "x"));
    EXPECT_FALSE(panel.applyReviewedLine(99, "a", "b"));

    // The review sheet opens over the window and shares its one slot.
    panel.reviewRecognition();
    ASSERT_NE(panel.accessoryPanel(), nullptr);
    auto *view = panel.accessoryPanel()->findChild<OCRReviewView *>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->shownText(4), "10") << "earlier corrections are shown";
    panel.openPreviousCorrection();
    EXPECT_EQ(panel.accessoryPanel()->findChild<OCRReviewView *>(), view);
    panel.dismissAccessorySheet();
    EXPECT_EQ(panel.accessoryPanel(), nullptr);
}

TEST(ResultPanel, ASavedNoteIsNeverWrittenTwice) {
    auto workspace = std::make_shared<FakeWorkspace>();
    ResultPanel::Services services;
    services.workspace = workspace;
    ResultPanel panel(services);
    ManualRecognizer recognizer;
    QImage image(100, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    panel.startRecognition(image, recognizer.get(), {});
    recognizer.finish(0, {line("Meeting notes", 0, 0, 80, 20)});
    ASSERT_TRUE(waitFor([&] { return panel.recognitionState() == ResultPanel::RecognitionState::ready; }));
    EXPECT_TRUE(panel.noteButton()->isEnabled());

    panel.saveOrViewNote();
    ASSERT_EQ(workspace->saves.size(), 1u);
    EXPECT_FALSE(panel.noteButton()->isEnabled()) << "disabled while saving";
    // A new run of the same image starts while the note is being written.
    panel.startRecognition(image, recognizer.get(), {});
    workspace->saves[0].second(QStringLiteral("/notes/meeting.md"), {});
    recognizer.finish(1, {line("Meeting notes", 0, 0, 80, 20)});
    ASSERT_TRUE(waitFor([&] { return panel.recognitionState() == ResultPanel::RecognitionState::ready; }));
    EXPECT_EQ(panel.noteButton()->text(), L10n::knowledge(KnowledgeUIKey::capture_viewNote));
    panel.saveOrViewNote();
    EXPECT_EQ(workspace->saves.size(), 1u) << "the same text opens the note already written";
    EXPECT_EQ(workspace->opened, std::vector<QString>{"/notes/meeting.md"});

    panel.show("t", "Meeting notes, amended", "", std::nullopt, image);
    EXPECT_EQ(panel.noteButton()->text(), L10n::knowledge(KnowledgeUIKey::capture_saveNote));
    panel.saveOrViewNote();
    ASSERT_EQ(workspace->saves.size(), 2u);
    workspace->saves[1].second(std::nullopt, QStringLiteral("disk full"));
    EXPECT_EQ(panel.countText(), "disk full");
    panel.saveOrViewNote();
    ASSERT_EQ(workspace->saves.size(), 3u);
    EXPECT_EQ(workspace->saves[2].first.id, workspace->saves[1].first.id) << "a retry reuses the same import";

    panel.textView()->setPlainText("  \n ");
    EXPECT_FALSE(panel.noteButton()->isEnabled());
    panel.services().workspace = nullptr;
    panel.textView()->setPlainText("text");
    EXPECT_FALSE(panel.noteButton()->isEnabled()) << "no knowledge folder to save into";
}

TEST(ResultPanel, ALongNoticeWrapsOnItsOwnLineAndIsShownWhole) {
    ResultPanel panel({});
    const QString notice = L10n::capture(CaptureUIKey::ocr_tableNotice, {"4", "3"}) + QStringLiteral(" · ") +
                           L10n::capture(CaptureUIKey::ocr_tableNotice, {"12", "7"}) + QStringLiteral(" · ") +
                           L10n::capture(CaptureUIKey::ocr_tableNotice, {"30", "2"});
    panel.show(QStringLiteral("OCR"), QStringLiteral("text"), notice, std::nullopt, QImage());
    panel.resize(600, 320);
    QCoreApplication::processEvents();
    auto *label = panel.findChild<QLabel *>(QStringLiteral("ocr.count"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), notice);
    ASSERT_LT(label->width(), label->fontMetrics().horizontalAdvance(notice)) << "the notice must need two lines";
    EXPECT_TRUE(label->wordWrap());
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // Above the buttons, not squeezed beside them.
    auto *copy = panel.findChild<QWidget *>(QStringLiteral("ocr.copyAll"));
    ASSERT_NE(copy, nullptr);
    EXPECT_LE(label->geometry().bottom(), copy->geometry().top());
}

TEST(ResultPanel, OpensCentredOnTheScreen) {
    ResultPanel panel({});
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((panel.frameGeometry().center() - area.center()).manhattanLength(), 2)
        << panel.frameGeometry().x() << "," << panel.frameGeometry().y();
}

TEST(ResultPanel, TheLineReviewListsLinesInReadingOrder) {
    ResultPanel panel({});
    ManualRecognizer recognizer;
    QImage image(600, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    panel.startRecognition(image, recognizer.get(), {});
    recognizer.runs[0].context.started();
    // As a detector may give them: the lower row first, a row's right part
    // before its left part, which sits a little lower on a tilted line.
    recognizer.finish(0, {line("third", 10, 100, 120, 24), line("second", 300, 40, 150, 24),
                          line("first", 10, 44, 200, 24), line("fourth", 300, 102, 90, 24)});
    ASSERT_TRUE(waitFor([&] { return panel.recognitionState() == ResultPanel::RecognitionState::ready; }));
    QStringList order;
    for (const OcrLine &l : panel.reviewLines()) order << l.text;
    EXPECT_EQ(order, (QStringList{"first", "second", "third", "fourth"}));
}

TEST(OcrKnowledgeImport, TheRecordIsBuiltOnce) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QUuid id = QUuid::createUuid();
    OCRKnowledgeImport import(id, QStringLiteral("Body"), image);
    int encodings = 0;
    import.encode = [&](const QImage &) { ++encodings;
    return QByteArray("png");
};
const auto &record = import.prepare();
EXPECT_EQ(&import.prepare(), &record);
EXPECT_EQ(encodings, 1);
EXPECT_EQ(record.id, id);
EXPECT_EQ(record.attachments.keys(), QList<QUuid>{id});
const QString upper = id.toString(QUuid::WithoutBraces).toUpper();
EXPECT_TRUE(record.markdown.startsWith(L10n::knowledge(KnowledgeUIKey::ocr_noteHeading) + "Body"));
EXPECT_TRUE(record.markdown.endsWith(L10n::knowledge(KnowledgeUIKey::ocr_imageSection, {upper})));

OCRKnowledgeImport plain(id, QString(), QImage());
EXPECT_EQ(plain.prepare().markdown, L10n::knowledge(KnowledgeUIKey::ocr_noteHeading));
EXPECT_TRUE(plain.prepare().attachments.isEmpty());

OCRKnowledgeImport failing(id, "x", image);
failing.encode = [](const QImage &) { return QByteArray(); };
EXPECT_ANY_THROW(failing.prepare());
EXPECT_FALSE(failing.importer().has_value());
}

TEST(OcrKnowledgeImport, TheNoteIsMarkdownWithAHeadingATableAndAnImageOfItsFolder) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QUuid id = QUuid::fromString(QStringLiteral("{0b9f7c2e-41d3-4c55-9a3e-5d7f00c1a2b4}"));
    const QString table = QStringLiteral("| Fruit | Count |\n| --- | --- |\n| Apple | 3 |");
    OCRKnowledgeImport import(id, table, image);
    // The heading is a line of its own, the table starts a block, and the
    // image is referred to by the file the knowledge folder stores it in.
    EXPECT_EQ(import.prepare().markdown.toUtf8(),
              QByteArray("# Recognized Text\n\n| Fruit | Count |\n| --- | --- |\n| Apple | 3 |\n\n"
                         "![Image](\xE5\x9B\xBE\xE7\x89\x87-0B9F7C2E-41D3-4C55-9A3E-5D7F00C1A2B4.png)\n"));
    EXPECT_EQ(OCRKnowledgeImport(id, QString(), QImage()).prepare().markdown.toUtf8(),
              QByteArray("# Recognized Text\n\n"));
}

TEST(OcrReviewView, FirstSelectionMarksAndRefusals) {
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    OcrLines lines{line("fine", 0, 0, 50, 20, 0.65), line("weak", 0, 30, 50, 20, 0.3), line("O", 0, 60, 20, 20),
                   line("edge", 290, 190, 10, 10, 0.9)};
    lines[2].alternateNumber = QStringLiteral("0");
    bool accept = false;
    std::vector<std::tuple<int, QString, QString>> calls;
    const auto apply = [&](int i, const QString &o, const QString &n) {
        calls.emplace_back(i, o, n);
        return accept;
    };
    OCRReviewView view(image, lines, apply, [] {}, {});
    view.selectInitialLine();
    EXPECT_EQ(view.selected(), 2) << "an alternate number beats a lower confidence";
    EXPECT_FALSE(view.isMarked(0)) << "0.65 is confident enough";
    EXPECT_TRUE(view.isMarked(1));

    OCRReviewView edited(image, lines, apply, [] {}, {{2, QStringLiteral("0")}});
    edited.selectInitialLine();
    EXPECT_EQ(edited.selected(), 1) << "lines corrected earlier are skipped";
    EXPECT_EQ(edited.shownText(2), "0");

    view.select(std::nullopt);
    EXPECT_EQ(view.selected(), 2);
    view.setValue("0");
    view.applyCorrection();
    EXPECT_EQ(calls.back(), std::make_tuple(2, QString("O"), QString("0")));
    EXPECT_EQ(view.message(), L10n::settings(SettingsUIKey::experience_ocrAmbiguous));
    EXPECT_TRUE(view.changes().isEmpty());
    EXPECT_EQ(view.value(), "0");
    accept = true;
    view.applyCorrection();
    EXPECT_EQ(view.changes().value(2), "0");
    EXPECT_FALSE(view.isMarked(1) && view.shownText(2) != "0");
    view.copyCorrection();
    EXPECT_EQ(QApplication::clipboard()->text(), "0");
    EXPECT_EQ(view.changes().size(), 1);

    view.select(3);
    EXPECT_EQ(view.zoomRect(), QRect(274, 178, 26, 22)) << "clipped to the image";
}

TEST(OcrReviewView, ZoomStripShowsTheLineWithoutHalfANeighbouringRow) {
    // Rows of a list 22 px apart, 14 px high: 12 px of growth would take in
    // half of the rows above and below.
    const QSize image(400, 300);
    const OcrLines rows{line("Invoices", 10, 100, 120, 14),     line("Photos", 10, 122, 100, 14),
                        line("budget", 10, 144, 110, 14),       line("48000", 200, 122, 60, 14),
                        line("other column", 300, 110, 90, 14), line("far below", 10, 190, 80, 14)};
    struct Case {
        const char *name;
        QRectF line;
        QRect expected;
    };
    for (const Case &c : {
             Case{"between two rows: stops at their edges", rows[1].rect, QRect(0, 114, 126, 30)},
             Case{"first row: nothing above limits it", rows[0].rect, QRect(0, 88, 146, 34)},
             Case{"a cell of its own row does not limit it", rows[3].rect, QRect(184, 110, 92, 38)},
             Case{"a line in another column does not limit it", rows[4].rect, QRect(284, 98, 116, 38)},
             Case{"a line further than the growth away does not limit it", rows[5].rect, QRect(0, 178, 106, 38)},
         }) {
        EXPECT_EQ(ocrLineZoomRect(c.line, image, rows), c.expected) << c.name;
        // Without the other lines it is the plain growth.
        EXPECT_EQ(ocrLineZoomRect(c.line, image).height(), std::min(int(c.line.height()) + 24, 300)) << c.name;
    }

    // In the window the strip of a short line fits its pane: no scroll bars.
    QImage picture(image, QImage::Format_RGB32);
    picture.fill(Qt::white);
    OCRReviewView view(
        picture, rows, [](int, const QString &, const QString &) { return false; }, [] {}, {});
    view.resize(840, 570);
    view.show();
    view.select(1);
    EXPECT_EQ(view.zoomRect(), QRect(0, 114, 126, 30));
    const auto *scroll = view.findChild<QScrollArea *>();
    ASSERT_TRUE(scroll);
    EXPECT_TRUE(tessaron::testing::waitUntil([&] { return scroll->isVisible(); }));
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    // A line wider than the pane scrolls sideways, and only sideways.
    QImage widePicture(900, 300, QImage::Format_RGB32);
    widePicture.fill(Qt::white);
    OcrLines wide = rows;
    wide.push_back(line(QString(120, u'w'), 10, 250, 880, 14));
    OCRReviewView wider(
        widePicture, wide, [](int, const QString &, const QString &) { return false; }, [] {}, {});
    wider.resize(840, 570);
    wider.show();
    wider.select(6);
    const auto *wideScroll = wider.findChild<QScrollArea *>();
    ASSERT_TRUE(wideScroll);
    EXPECT_TRUE(tessaron::testing::waitUntil([&] { return wideScroll->horizontalScrollBar()->isVisible(); }));
    EXPECT_FALSE(wideScroll->verticalScrollBar()->isVisible());
}

TEST(OcrTableEditor, EditsBadgesReadingsAndImport) {
    const OcrLines lines = tableLines();
    const auto review = OCRTableReview::make(lines);
    const QString table = lines[1].table->markdown();
    const QString text = "| x | y |\n| --- | --- |\n| 1 | 2 |\n\n" + table;
    QString applied;
    int closes = 0;
    std::function<void(std::optional<QString>)> pendingImport;
    QImage image(300, 250, QImage::Format_RGB32);
    image.fill(Qt::white);
    OCRTableEditor editor(
        OCRTableDraft(text), image, review, lines, [&](const QString &m) { applied = m; },
        [&](const QString &, std::function<void(std::optional<QString>)> done) { pendingImport = done; },
        [&] { ++closes; });
    EXPECT_EQ(editor.evidenceTable(), 1);
    ASSERT_EQ(editor.conflicts().size(), 1);
    EXPECT_TRUE(editor.conflicts().contains({1, 1}));
    EXPECT_EQ(editor.findChildren<QWidget *>("tableEditor.badge").size(), 1);

    editor.openReadings({1, 1});
    EXPECT_EQ(editor.selectedCell(), (OcrTableLayout::Cell{1, 1}));
    editor.choose("10", lines[4], 1, 1, 1);
    EXPECT_FALSE(editor.selectedCell().has_value());
    EXPECT_EQ(editor.cellEditor(1, 1, 1)->toPlainText(), "10");

    editor.setCell(0, 1, 0, "one|two");
    editor.importTables();
    EXPECT_TRUE(editor.busy());
    pendingImport(QStringLiteral("No knowledge folder is connected."));
    EXPECT_FALSE(editor.busy());
    EXPECT_EQ(editor.error(), "No knowledge folder is connected.");
    EXPECT_TRUE(applied.isEmpty());
    editor.applyTables();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(applied, "| x | y |\n| --- | --- |\n| one\\|two | 2 |\n\n| Item | Qty |\n| --- | --- |\n| Tea | 10 "
                       "|\n| Cake | 3 |");

    OCRTableEditor two(OCRTableDraft(table + "\n\n" + table), image, review, lines, {}, {}, {});
    EXPECT_FALSE(two.evidenceTable().has_value()) << "two matching tables: no evidence, no badge";
    EXPECT_TRUE(two.findChildren<QWidget *>("tableEditor.badge").isEmpty());
    EXPECT_FALSE(two.findChild<QPushButton *>("tableEditor.import")->isEnabled());
}

TEST(OcrTableEditor, ReturnConfirmsACellAndShiftOrAltReturnBreaksTheLine) {
    QString applied;
    OCRTableEditor editor(
        OCRTableDraft("| x | y |\n| --- | --- |\n| ab | cd |"), QImage(), std::nullopt, {},
        [&](const QString &m) { applied = m; }, {}, [] {});
    QPlainTextEdit *cell = editor.cellEditor(0, 1, 0);
    ASSERT_NE(cell, nullptr);
    QTextCursor end = cell->textCursor();
    end.movePosition(QTextCursor::End);
    cell->setTextCursor(end);
    const auto press = [cell](int key, Qt::KeyboardModifiers modifiers, const QString &text) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(cell, &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(cell, &up);
    };
    press(Qt::Key_Return, Qt::NoModifier, "\r");
    press(Qt::Key_Enter, Qt::KeypadModifier, "\r");
    EXPECT_EQ(cell->toPlainText(), "ab");
    press(Qt::Key_Return, Qt::ShiftModifier, "\r");
    press(Qt::Key_X, Qt::NoModifier, "x");
    press(Qt::Key_Return, Qt::AltModifier, "\r");
    press(Qt::Key_Y, Qt::NoModifier, "y");
    EXPECT_EQ(cell->toPlainText(), "ab\nx\ny");
    editor.applyTables();
    EXPECT_EQ(applied, "| x | y |\n| --- | --- |\n| ab<br>x<br>y | cd |");
}

// What a user does: a screenshot with a paragraph and a table is read by the
// real engine, the table is corrected in the editor and copied.
TEST(ResultPanel, UserFlowWithTheRealEngine) {
    auto engine =
        TesseractOcrProvider::make(QStringLiteral(TESSARON_BUNDLE_DIR) + QStringLiteral("/share/tessaron/OCR"),
                                   {120, 600, 0.25}); // a loaded machine is slow
    ASSERT_NE(engine, nullptr);
    const QString shots = qEnvironmentVariable("TESSARON_OCR_SHOTS"); // where to save window pictures, if set
    ResultPanel panel({});
    panel.recognitionTimeout = 600;
    const QImage image = tessaron::testing::renderWebTable();
    panel.startRecognition(image,
                           [engine](const QImage &i, OCRWork::Context c) {
                               return QtConcurrent::run([engine, i, c] {
                                   OCRWork::Scope scope(c);
                                   if (c.started) c.started();
                                   return engine->recognize(i);
                               });
                           },
                           {});
    ASSERT_TRUE(
        waitFor([&] { return panel.recognitionState() != ResultPanel::RecognitionState::recognizing; }, 600000));
    ASSERT_EQ(panel.recognitionState(), ResultPanel::RecognitionState::ready) << panel.statusText().toStdString();
    EXPECT_TRUE(panel.draftText().startsWith("The team compared three laptops")) << panel.draftText().toStdString();
    EXPECT_TRUE(panel.draftText().contains("| Model | Weight | Price |\n| --- | --- | --- |"));
    if (!shots.isEmpty()) panel.grab().save(shots + "/result.png");

    // The line review beside the image: correct "1.1kg" (read without its space) if it is there.
    panel.reviewRecognition();
    ASSERT_NE(panel.accessoryPanel(), nullptr);
    auto *review = panel.accessoryPanel()->findChild<OCRReviewView *>();
    ASSERT_NE(review, nullptr);
    review->select(2);
    if (!shots.isEmpty()) panel.accessoryPanel()->grab().save(shots + "/review.png");
    panel.dismissAccessorySheet();

    panel.previewResult();
    ASSERT_NE(panel.accessoryPanel(), nullptr);
    auto *editor = panel.accessoryPanel()->findChild<OCRTableEditor *>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->evidenceTable(), 0);
    editor->cellEditor(0, 2, 2)->setPlainText("$999");
    if (!shots.isEmpty()) panel.accessoryPanel()->grab().save(shots + "/table-editor.png");
    editor->applyTables();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.accessoryPanel(), nullptr);
    EXPECT_TRUE(panel.draftText().contains("| Birch | 1.4 kg | \\$999 |")) << panel.draftText().toStdString();
    EXPECT_EQ(panel.tableReview()->rows[2][2], "$999") << "the review follows its edited table";

    ASSERT_TRUE(panel.copyTable());
    const QMimeData *mime = QApplication::clipboard()->mimeData();
    EXPECT_TRUE(mime->formats().contains("text/tab-separated-values"));
    EXPECT_TRUE(mime->formats().contains("text/markdown"));
    EXPECT_TRUE(mime->text().startsWith("Model\tWeight\tPrice\nAster\t1.2 kg\t$899\nBirch\t1.4 kg\t$999"))
        << mime->text().toStdString();
    if (!shots.isEmpty()) panel.grab().save(shots + "/copied.png");
}
