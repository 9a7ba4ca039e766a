// Every error of every area as the user reads it: rendered by L10n::describe,
// the function the windows call, and found among the catalogue's sentences of
// the launch language (run once in English and once in Chinese). A code, a
// case name or a library's English message fails the check.
#include "ai/ai_errors.h"
#include "ai/ai_key_store.h"
#include "ai/local_cli_configuration.h"
#include "ai/vision_question.h"
#include "chat/attachments/chat_image_input.h"
#include "chat/runs/chat_text_summary.h"
#include "chat/skills/task_skill.h"
#include "chat/store/chat_records.h"
#include "chat/transport/chat_request.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "core/on_demand_libraries.h"
#include "knowledge_pages/blocks/diagram_draft_model.h"
#include "knowledge_pages/blocks/math_renderer.h"
#include "knowledge_pages/blocks/mermaid_renderer.h"
#include "knowledge_pages/note_editor/note_markdown_reflow_pipeline.h"
#include "knowledge_pages/review/knowledge_reference.h"
#include "library/query/library_combine_loader.h"
#include "library/store/library_entry.h"
#include "localization/failure_sentence.h"
#include "localization/l10n.h"
#include "localization/localized_failure.h"
#include "localization/localized_text.h"
#include "ocr/engines/ocr_line.h"
#include "ocr/engines/ocr_request_runner.h"
#include "ocr/engines/ocr_work.h"
#include "platform/text_recognizer.h"
#include "settings/storage/storage_backup.h"
#include "share/share_bundle.h"
#include "share/share_error.h"
#include "vault/import/vault_directory_source.h"
#include "vault/store/vault_authentication.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_record.h"
#include "vault/store/vault_store.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace tessaron;

namespace wordstest {
// The import's errors, in a file of their own: their headers and the AI
// headers cannot meet in one file.
std::vector<std::pair<std::string, std::function<void()>>> importErrorCases();
} // namespace wordstest

namespace {

// Every text of the launch language's tables, as patterns: a placeholder
// ("%@", "%1$@", "%d", "%lld") stands for any filled-in value.
const QRegularExpression kPlaceholder(QStringLiteral(R"(%(\d+\$)?(@|l*d))"));

const std::vector<QRegularExpression> &cataloguePatterns() {
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> out;
        const QDir folder(L10n::strings().folder());
        for (const QString &name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = table.begin(); it != table.end(); ++it) {
                // The literal pieces between placeholders, each escaped.
                QStringList pieces;
                for (const QString &piece : it.value().toString().split(kPlaceholder))
                    pieces << QRegularExpression::escape(
                        QString(piece).replace(QStringLiteral("%%"), QStringLiteral("%")));
                const QString pattern = pieces.join(QStringLiteral(".+"));
                out.emplace_back(QRegularExpression::anchoredPattern(pattern),
                                 QRegularExpression::DotMatchesEverythingOption);
            }
        }
        return out;
    }();
    return patterns;
}

bool isCatalogueSentence(const QString &text) {
    for (const QRegularExpression &pattern : cataloguePatterns())
        if (pattern.match(text).hasMatch()) return true;
    return false;
}

struct Case {
    std::string name;
    std::function<void()> raise;
};

QString rendered(const std::function<void()> &raise) {
    try {
        raise();
    } catch (const std::exception &e) {
        return L10n::describe(e);
    }
    return QStringLiteral("<nothing thrown>");
}

template <typename E, typename Make>
void addCases(std::vector<Case> &out, const char *type, int from, int to, Make make) {
    for (int c = from; c <= to; ++c)
        out.push_back({std::string(type) + " " + std::to_string(c), [make, c] { throw make(c); }});
}

std::vector<Case> everyCase() {
    std::vector<Case> cases;
    addCases<AIKeyStoreError>(cases, "AIKeyStoreError", 1, 2,
                              [](int c) { return AIKeyStoreError(AIKeyStoreError::Case(c), QStringLiteral("D-Bus")); });
    addCases<AIError>(cases, "AIError", 2, 4, [](int c) { return AIError(AIError::Case(c)); });
    for (int status : {400, 401, 403, 404, 413, 429, 500, 503})
        cases.push_back({"AIHTTPFailure " + std::to_string(status), [status] { throw AIHTTPFailure(status); }});
    addCases<AIResponseError>(cases, "AIResponseError", 1, 3, [](int c) {
        return AIResponseError(AIResponseError::Reason(c), QStringLiteral("partial"));
    });
    for (int code : {int(QNetworkReply::TimeoutError), int(QNetworkReply::HostNotFoundError),
                     int(QNetworkReply::SslHandshakeFailedError), int(QNetworkReply::UnknownNetworkError)})
        cases.push_back({"AINetworkError " + std::to_string(code),
                         [code] { throw AINetworkError(code, QStringLiteral("Socket operation timed out")); }});
    cases.push_back({"AICancelledError", [] { throw AICancelledError(); }});
    addCases<LocalCLIError>(cases, "LocalCLIError", 1, 11, [](int c) { return LocalCLIError(LocalCLIError::Case(c)); });
    addCases<StudioMediaError>(cases, "StudioMediaError", 1, 3,
                               [](int c) { return StudioMediaError(StudioMediaError::Case(c)); });
    for (int c = 1; c <= 5; ++c)
        cases.push_back({"platform::RecognitionError " + std::to_string(c), [c] {
                             throw platform::RecognitionError(QStringLiteral("TextRecognition"), c,
                                                              QStringLiteral("tesseract"));
                         }});
    cases.push_back({"platform::RecognitionError image", [] {
                         throw platform::RecognitionError(platform::RecognitionError::imageReaderDomain(), 1,
                                                          QStringLiteral("x"));
                     }});
    addCases<LibraryCombineError>(cases, "LibraryCombineError", 1, 2,
                                  [](int c) { return LibraryCombineError(LibraryCombineError::Case(c)); });
    addCases<LibraryVaultTransferError>(cases, "LibraryVaultTransferError", 1, 5, [](int c) {
        return LibraryVaultTransferError(LibraryVaultTransferError::Case(c));
    });
    for (auto c : {LibraryFileError::readUnknown, LibraryFileError::noSuchFile, LibraryFileError::writeUnknown,
                   LibraryFileError::readCorruptFile})
        cases.push_back({"LibraryFileError " + std::to_string(int(c)),
                         [c] { throw LibraryFileError(c, QStringLiteral("write unknown")); }});
    addCases<LibraryVaultFileError>(cases, "LibraryVaultFileError", 1, 2, [](int c) {
        return LibraryVaultFileError(LibraryVaultFileError::Case(c), QStringLiteral("/tmp/x"));
    });
    addCases<ShareError>(cases, "ShareError", 1, 7, [](int c) { return ShareError(ShareError::Case(c)); });
    cases.push_back({"CipherError", [] { throw CipherError(CipherError::authenticationFailure); }});
    cases.push_back({"ShareCancellation", [] { throw ShareCancellation(); }});
    addCases<vault::VaultError>(cases, "vault::VaultError", 1, 8, [](int c) {
        return vault::VaultError(vault::VaultError::Kind(c), QStringLiteral("detail"));
    });
    addCases<vault::VaultFolderError>(cases, "VaultFolderError", 1, 4,
                                      [](int c) { return vault::VaultFolderError(vault::VaultFolderError::Kind(c)); });
    addCases<vault::VaultSourceError>(cases, "VaultSourceError", 1, 3,
                                      [](int c) { return vault::VaultSourceError(vault::VaultSourceError::Kind(c)); });
    cases.push_back({"VaultAuthenticationError",
                     [] { throw vault::VaultAuthenticationError(QDateTime::currentDateTimeUtc().addSecs(60)); }});
    cases.push_back({"VaultCancelled", [] { throw vault::VaultCancelled(); }});
    addCases<SkillError>(cases, "SkillError", 1, 6, [](int c) { return SkillError(SkillError::Case(c)); });
    addCases<ChatError>(cases, "ChatError", 1, 6, [](int c) { return ChatError(ChatError::Case(c)); });
    addCases<ChatImageInputError>(cases, "ChatImageInputError", 1, 4,
                                  [](int c) { return ChatImageInputError(ChatImageInputError::Case(c)); });
    addCases<ChatAttachmentError>(cases, "ChatAttachmentError", 1, 5,
                                  [](int c) { return ChatAttachmentError(ChatAttachmentError::Case(c)); });
    addCases<ChatTextSummaryFailure>(cases, "ChatTextSummaryFailure", 1, 2,
                                     [](int c) { return ChatTextSummaryFailure(ChatTextSummaryFailure::Case(c)); });
    addCases<StorageBackup::Failure>(cases, "StorageBackup::Failure", 0, 4, [](int c) {
        return StorageBackup::Failure(StorageBackup::Failure::Case(c), QStringLiteral("detail"));
    });
    cases.push_back({"StorageBackup::Cancelled", [] { throw StorageBackup::Cancelled(); }});
    for (auto &[name, raise] : wordstest::importErrorCases()) cases.push_back({name, raise});
    cases.push_back({"InvalidLayout", [] { throw NoteMarkdownReflowPipeline::InvalidLayout(); }});
    addCases<KnowledgeReferenceError>(cases, "KnowledgeReferenceError", 1, 2,
                                      [](int c) { return KnowledgeReferenceError(KnowledgeReferenceError::Case(c)); });
    addCases<MermaidError>(cases, "MermaidError", 1, 5, [](int c) { return MermaidError(MermaidError::Case(c)); });
    cases.push_back({"MathError", [] { throw MathRenderer::MathError(); }});
    addCases<DiagramDraftError>(cases, "DiagramDraftError", 1, 2,
                                [](int c) { return DiagramDraftError(DiagramDraftError::Case(c)); });
    cases.push_back({"OCRRequestError", [] { throw OCRRequestError(); }});
    cases.push_back({"OcrError", [] { throw OcrError(); }});
    cases.push_back({"LocalOCRError engineExit", [] { throw LocalOCRError::makeEngineExit(9); }});
    cases.push_back({"LocalOCRError tile", [] { throw LocalOCRError::makeTileTimedOut(2, 5); }});
    cases.push_back({"LocalOCRError imageLimit", [] { throw LocalOCRError::makeImageLimit(); }});
    cases.push_back({"LocalOCRError preparation", [] { throw LocalOCRError::makeImagePreparation(); }});
    cases.push_back({"LocalOCRError total", [] { throw LocalOCRError::makeTotalTimedOut(); }});
    cases.push_back({"CancellationError", [] { throw CancellationError(); }});
    for (int reason = 1; reason <= 4; ++reason)
        cases.push_back({"JsonError " + std::to_string(reason), [reason] {
                             throw core::JsonError(core::JsonError::Reason(reason),
                                                   QStringLiteral("missing key \"id\""));
                         }});
    for (int code :
         {EACCES, ENOENT, ENOSPC, EEXIST, EROFS, ENAMETOOLONG, EIO, EINTR, int(core::FileError::SymbolicLink),
          int(core::FileError::TooLarge), int(core::FileError::NotRegular), int(core::FileError::Missing)})
        cases.push_back({"FileError " + std::to_string(code),
                         [code] { throw core::FileError(code, QStringLiteral("open /x: reason")); }});
    for (int code : {EPERM, EIO, EMFILE})
        cases.push_back({"system_error " + std::to_string(code),
                         [code] { throw std::system_error(code, std::generic_category()); }});
    cases.push_back({"runtime_error", [] { throw std::runtime_error("The card folder cannot be listed."); }});
    cases.push_back({"unknown domain", [] { throw Error(QStringLiteral("process"), 1, QStringLiteral("exit 3")); }});
    for (int reason = 0; reason <= 3; ++reason)
        cases.push_back(
            {"OnDemandLibraryUnavailable " + std::to_string(reason), [reason] {
                 throw OnDemandLibraryUnavailable({"libavformat.so.59", LibraryLoadFailure::Reason(reason), "exit 3"});
             }});
    return cases;
}

} // namespace

TEST(ErrorSentences, EveryCaseOfEveryTypeReadsAsACatalogueSentence) {
    ASSERT_GT(cataloguePatterns().size(), 4000u);
    for (const Case &c : everyCase()) {
        const QString text = rendered(c.raise);
        EXPECT_FALSE(text.trimmed().isEmpty()) << c.name;
        EXPECT_TRUE(isCatalogueSentence(text)) << c.name << ": " << text.toStdString();
        // No code in parentheses, no technical payload.
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral(R"(\([a-zA-Z.-]+: -?\d+\))"))))
            << c.name << ": " << text.toStdString();
        for (const char *leak : {"D-Bus", "write unknown", "detail", "Socket operation", "exit 3", "missing key"})
            EXPECT_FALSE(text.contains(QLatin1String(leak))) << c.name << ": " << text.toStdString();
    }
}

// Exact sentences for the failures the user meets most, each from its key.
TEST(ErrorSentences, PlatformFailuresReadAsTheirFeedbackSentence) {
    const LocalizedText &strings = L10n::strings();
    const auto feedback = [&](const char *name) {
        return strings.text(QStringLiteral("feedback.system.") + QLatin1String(name), QStringLiteral("FeedbackUI"));
    };
    EXPECT_EQ(L10n::describe(core::FileError(EROFS, QStringLiteral("x"))), feedback("readOnly"));
    EXPECT_EQ(L10n::describe(core::FileError(ENOENT, QStringLiteral("x"))), feedback("missing"));
    EXPECT_EQ(L10n::describe(networkError(QNetworkReply::TimeoutError)), feedback("timeout"));
    EXPECT_EQ(L10n::describe(core::JsonError(core::JsonError::Malformed, QStringLiteral("x"))), feedback("corrupt"));
    EXPECT_EQ(L10n::describe(LibraryFileError(LibraryFileError::writeUnknown)), feedback("writeFailed"));
    EXPECT_EQ(L10n::describe(LibraryFileError(LibraryFileError::noSuchFile)), feedback("missing"));
    EXPECT_EQ(L10n::describe(std::runtime_error("x")), feedback("failure"));
    EXPECT_EQ(L10n::describe(CancellationError()), feedback("cancelled"));
}

// A lead sentence and its reason: a space in English, nothing in Chinese.
TEST(ErrorSentences, ALeadAndItsReasonJoinAsTheLanguageWrites) {
    const QString reason = L10n::describe(core::FileError(ENOSPC, QStringLiteral("x")));
    const QString joined = L10n::describe(QStringLiteral("Lead."), core::FileError(ENOSPC, QStringLiteral("x")));
    EXPECT_EQ(joined, QStringLiteral("Lead. ") + reason);
    EXPECT_EQ(L10n::describe(QStringLiteral("无法恢复笔记。"), core::FileError(ENOSPC, QStringLiteral("x"))),
              QStringLiteral("无法恢复笔记。") + reason);
}

// A library loaded on first use that cannot be loaded: the loader's message
// (as dlerror words it for each way a partial upgrade breaks one) names the
// library and the reason the user reads, never the loader's own words.
TEST(ErrorSentences, ALibraryThatCannotLoadIsNamedWithItsReason) {
    const LocalizedText &strings = L10n::strings();
    struct Case {
        const char *message;
        const char *expected; // the library meant, where the message names none
        const char *library;
        const char *key;
    };
    const Case cases[] = {
        {"libopencv_imgproc.so.406: cannot open shared object file: No such file or directory",
         "libopencv_imgproc.so.406", "libopencv_imgproc.so.406", "missing"},
        {"/opt/broken/libavformat.so.59: file too short", "libavcodec.so.59", "libavformat.so.59", "damaged"},
        {"/opt/broken/libavformat.so.59: invalid ELF header", "libavformat.so.59", "libavformat.so.59", "damaged"},
        {"/usr/lib/x86_64-linux-gnu/libheif.so.1: ELF load command address/offset not page-aligned", "libheif.so.1",
         "libheif.so.1", "damaged"},
        {"/usr/lib/x86_64-linux-gnu/libtesseract.so.5: undefined symbol: _ZN9tesseract4Dict5probeEv",
         "libtesseract.so.5", "libtesseract.so.5", "mismatched"},
        {"/lib/x86_64-linux-gnu/libavutil.so.57: version `LIBAVUTIL_57' not found (required by "
         "/lib/x86_64-linux-gnu/libavcodec.so.59)",
         "libavformat.so.59", "libavutil.so.57", "mismatched"},
        {"/opt/i386/libpipewire-0.3.so.0: wrong ELF class: ELFCLASS32", "libpipewire-0.3.so.0", "libpipewire-0.3.so.0",
         "mismatched"},
        {"libheif.so.1: cannot open shared object file: Permission denied", "libheif.so.1", "libheif.so.1",
         "unreadable"},
        {"", "liblept.so.5", "liblept.so.5", "damaged"},
        {"cannot allocate memory in static TLS block", "libopencv_core.so.406", "libopencv_core.so.406", "damaged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const LibraryLoadFailure failure = libraryLoadFailure(c.message, c.expected);
        EXPECT_EQ(failure.library, c.library);
        EXPECT_EQ(failure.detail, c.message);
        QString want =
            strings.text(QStringLiteral("feedback.library.") + QLatin1String(c.key), QStringLiteral("FeedbackUI"));
        EXPECT_EQ(L10n::libraryFailure(failure), want.replace(QStringLiteral("%@"), QLatin1String(c.library)));
        // Thrown by an entry point, it reads the same.
        EXPECT_EQ(L10n::describe(OnDemandLibraryUnavailable(failure)), L10n::libraryFailure(failure));
    }
}
