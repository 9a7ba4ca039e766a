#include "import/local_document_converter.h"

#include "import/tests/import_test_support.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace tessaron {
namespace {

using Output = LocalDocumentConverter::Output;
using namespace testing;

QString validationOutcome(const Output &output) {
    try {
        output.validate();
    } catch (const LocalDocumentConverter::Failure &failure) {
        return QStringLiteral("failed");
    } catch (const NoteImportError &error) {
        return error.errorCase() == NoteImportError::tooLarge ? QStringLiteral("tooLarge") : QStringLiteral("import");
    }
    return QStringLiteral("ok");
}

Output withAssets(int count, const QString &pattern = QStringLiteral("embedded-%1.png")) {
    Output output;
    for (int i = 0; i < count; ++i) output.assets.append({pattern.arg(i), QByteArray(4, 'x')});
    return output;
}

Output withPages(int count) {
    Output output;
    for (int i = 0; i < count; ++i) output.pages.append({i, QStringLiteral("page"), false});
    return output;
}

TEST(LocalDocumentConverterTest, OutputPassesOnlyWithinEveryLimit) {
    struct Case {
        const char *name;
        std::function<Output()> make;
        const char *expected;
    };
    const QString maxMarkdown(2'000'000, u'a');
    const std::vector<Case> cases = {
        {"126 assets", [] { return withAssets(126); }, "ok"},
        {"127 assets", [] { return withAssets(127); }, "failed"},
        {"500 pages", [] { return withPages(500); }, "ok"},
        {"501 pages", [] { return withPages(501); }, "failed"},
        {"protocol 2",
         [] {
             Output output;
             output.protocolVersion = 2;
             return output;
         },
         "failed"},
        {"upper-case extension", [] { return withAssets(1, QStringLiteral("embedded-7.PNG")); }, "failed"},
        {"no number", [] { return withAssets(1, QStringLiteral("embedded-.png")); }, "failed"},
        {"other prefix", [] { return withAssets(1, QStringLiteral("img-%1.png")); }, "failed"},
        {"svg", [] { return withAssets(1, QStringLiteral("embedded-%1.svg")); }, "failed"},
        {"path in name", [] { return withAssets(1, QStringLiteral("../embedded-%1.png")); }, "failed"},
        {"duplicate name",
         [] {
             Output output = withAssets(2, QStringLiteral("embedded-1.png"));
             return output;
         },
         "failed"},
        {"asset of 20,000,001 bytes",
         [] {
             Output output;
             output.assets.append({QStringLiteral("embedded-1.png"), QByteArray(20'000'001, 'x')});
             return output;
         },
         "failed"},
        {"assets over 60,000,000 together",
         [] {
             Output output;
             for (int i = 0; i < 4; ++i)
                 output.assets.append({QStringLiteral("embedded-%1.png").arg(i), QByteArray(15'000'001, 'x')});
             return output;
         },
         "failed"},
        {"page gap",
         [] {
             Output output;
             output.pages = {{0, {}, false}, {2, {}, false}};
             return output;
         },
         "failed"},
        {"2,000,000 bytes of Markdown",
         [&] {
             Output output = withPages(1);
             output.pages[0].markdown = maxMarkdown.left(1'000'000);
             output.markdown = maxMarkdown.left(1'000'000);
             return output;
         },
         "ok"},
        {"one multi-byte character more",
         [&] {
             Output output;
             output.markdown = maxMarkdown.left(1'999'999) + QStringLiteral("é");
             return output;
         },
         "tooLarge"},
    };
    for (const Case &c : cases) EXPECT_EQ(validationOutcome(c.make()), QLatin1String(c.expected)) << c.name;
}

TEST(LocalDocumentConverterTest, DecodingIsStrictAboutShapeButIgnoresExtraKeys) {
    const QJsonObject good{{"protocolVersion", 1},
                           {"engine", "e"},
                           {"markdown", "text"},
                           {"assets", QJsonArray{QJsonObject{{"name", "embedded-1.png"}, {"data", "aGk="}}}},
                           {"pages", QJsonArray{QJsonObject{{"index", 0}, {"markdown", "p"}, {"needsOCR", true}}}},
                           {"complexLayout", false},
                           {"missingAssets", true},
                           {"future", "ignored"}};
    const Output output = Output::decoded(QJsonDocument(good).toJson());
    EXPECT_EQ(output.assets.at(0).data, "hi");
    EXPECT_TRUE(output.pages.at(0).needsOCR);
    EXPECT_TRUE(output.missingAssets);
    EXPECT_FALSE(output.usedOCR);

    const std::vector<std::function<void(QJsonObject &)>> broken = {
        [](QJsonObject &o) { o.remove("missingAssets"); },
        [](QJsonObject &o) { o["protocolVersion"] = 1.5; },
        [](QJsonObject &o) { o["complexLayout"] = 0; },
        [](QJsonObject &o) {
            o["assets"] = QJsonArray{QJsonObject{{"name", "embedded-1.png"}, {"data", "a*=="}}};
        },
        [](QJsonObject &o) {
            o["pages"] = QJsonArray{QJsonObject{{"index", "0"}, {"markdown", ""}, {"needsOCR", false}}};
        },
        [](QJsonObject &o) { o["pages"] = QJsonObject{}; },
    };
    for (std::size_t i = 0; i < broken.size(); ++i) {
        QJsonObject object = good;
        broken[i](object);
        try {
            Output::decoded(QJsonDocument(object).toJson());
            ADD_FAILURE() << "case " << i << " decoded";
        } catch (const Error &error) {
            EXPECT_EQ(error.domain(), QStringLiteral("json")) << i;
        }
    }
    EXPECT_THROW(Output::decoded("{\"protocolVersion\": 1"), Error);
}

class LocalDocumentConverterRun : public ::testing::Test {
  protected:
    LocalDocumentConverter::Output convert(const QByteArray &data, const QString &extension,
                                           LocalDocumentConverter::Run run = {}) {
        run.program = program;
        return LocalDocumentConverter::convert(data, extension, run);
    }
    QTemporaryDir dir;
    QString program;
};

TEST_F(LocalDocumentConverterRun, StandInsShowHowRunsEnd) {
    // The input arrives as "input.<extension>" in the run's private folder.
    program = standInConverter(
        dir, "case \"$1\" in */input.csv) ;; *) exit 9;; esac\n"
             "printf '{\"protocolVersion\":1,\"engine\":\"stand-in\",\"markdown\":\"%s\",\"assets\":[],"
             "\"pages\":[],\"complexLayout\":false,\"missingAssets\":false}' \"$(head -c 20 \"$1\")\"");
    EXPECT_EQ(convert("a;b", QStringLiteral("csv")).markdown, QStringLiteral("a;b"));
    EXPECT_THROW(convert(QByteArray(25'000'001, 'a'), QStringLiteral("csv")), NoteImportError);
    EXPECT_NO_THROW(convert(QByteArray(25'000'000, 'a'), QStringLiteral("csv")));
    EXPECT_THROW(convert("x", QStringLiteral("sh")), NoteImportError);
    EXPECT_THROW(convert("x", QStringLiteral("csv"), {.isCancelled = [] { return true; }}), OperationCancelled);

    const auto failure = [&](const QByteArray &body) {
        program = standInConverter(dir, body);
        try {
            convert("x", QStringLiteral("docx"));
        } catch (const LocalDocumentConverter::Failure &failure) {
            return int(failure.errorCase());
        } catch (const Error &error) {
            return error.domain() == QLatin1String("json") ? -1 : -2;
        }
        return 0;
    };
    EXPECT_EQ(failure("printf '{}'; exit 1"), LocalDocumentConverter::Failure::failed);
    EXPECT_EQ(failure("printf 'not json'"), -1);
    EXPECT_EQ(failure("kill -SEGV $$"), LocalDocumentConverter::Failure::failed);
    EXPECT_EQ(failure("printf '{\"protocolVersion\":2,\"engine\":\"\",\"markdown\":\"\",\"assets\":[],\"pages\":[],"
                      "\"complexLayout\":false,\"missingAssets\":false}'"),
              LocalDocumentConverter::Failure::failed);

    program = dir.filePath(QStringLiteral("missing"));
    try {
        convert("x", QStringLiteral("docx"));
        ADD_FAILURE();
    } catch (const LocalDocumentConverter::Failure &failure) {
        EXPECT_EQ(failure.errorCase(), LocalDocumentConverter::Failure::unavailable);
    }
}

TEST_F(LocalDocumentConverterRun, RealConverterReadsEveryFormat) {
    useBuildResources();
    ASSERT_TRUE(LocalDocumentConverter::executableURL().has_value());
    const struct {
        const char *file;
        const char *extension;
        const char *text;
    } cases[] = {
        {"formats/document.docx", "docx", "Quarterly report"},
        {"formats/document.doc", "doc", "Quarterly report"},
        {"formats/document.odt", "odt", "Quarterly report"},
        {"formats/document.rtf", "rtf", "Quarterly report"},
        {"formats/document.epub", "epub", "Quarterly report"},
        {"slides.pptx", "pptx", "Project Overview"},
        {"formats/slides.ppt", "ppt", "Revenue grew"},
        {"formats/slides.odp", "odp", "Revenue grew"},
        {"formats/workbook.xlsx", "xlsx", "Apples"},
        {"formats/workbook.xls", "xls", "Apples"},
        {"formats/workbook.ods", "ods", "Apples"},
    };
    for (const auto &c : cases) {
        const Output output = LocalDocumentConverter::convert(fileBytes(converterData(QLatin1String(c.file))),
                                                              QLatin1String(c.extension));
        EXPECT_TRUE(output.markdown.contains(QLatin1String(c.text))) << c.file;
        EXPECT_TRUE(output.pages.isEmpty()) << c.file;
    }
    // A slide's picture reaches the note from each presentation format, nothing reported left out.
    for (const char *file : {"formats/picture.ppt", "formats/picture.pptx", "formats/picture.odp"}) {
        const QString name = QLatin1String(file);
        const Output slides = LocalDocumentConverter::convert(fileBytes(converterData(name)), name.section(u'.', -1));
        ASSERT_EQ(slides.assets.size(), 1) << file;
        EXPECT_TRUE(slides.markdown.contains(QStringLiteral("](") + slides.assets.first().name)) << file;
        EXPECT_FALSE(slides.missingAssets) << file;
    }
    const Output csv = LocalDocumentConverter::convert("name,count\napples,3\n", QStringLiteral("csv"));
    EXPECT_TRUE(csv.markdown.contains(QStringLiteral("apples"))) << csv.markdown.toStdString();

    const Output scan =
        LocalDocumentConverter::convert(fileBytes(converterData(QStringLiteral("scan.pdf"))), QStringLiteral("pdf"));
    ASSERT_EQ(scan.pages.size(), 2);
    EXPECT_FALSE(scan.pages.at(0).needsOCR);
    EXPECT_TRUE(scan.pages.at(1).needsOCR);

    // Damaged input is a failed conversion, never a crash of the caller.
    QByteArray damaged = fileBytes(converterData(QStringLiteral("formats/document.docx")));
    damaged.truncate(damaged.size() / 2);
    EXPECT_THROW(LocalDocumentConverter::convert(damaged, QStringLiteral("docx")), LocalDocumentConverter::Failure);
}

} // namespace
} // namespace tessaron
