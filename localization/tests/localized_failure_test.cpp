#include "localization/localized_failure.h"

#include "core/files.h"
#include "localization/failure_sentence.h"
#include "localization/localized_text.h"
#include "localization/tests/bundle_fixture.h"

#include <gtest/gtest.h>

#include <QNetworkReply>
#include <QUnhandledException>

#include <cerrno>
#include <system_error>

using namespace tessaron;

namespace {

class OwnDescription : public Error, public LocalizedError {
  public:
    explicit OwnDescription(std::optional<QString> text)
        : Error(QStringLiteral("file"), EACCES, QStringLiteral("technical")), text_(std::move(text)) {}
    std::optional<QString> errorDescription() const override { return text_; }

  private:
    std::optional<QString> text_;
};

class LocalizedFailureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QMap<QString, QString> texts;
        for (const char *name :
             {"cancelled", "connection", "corrupt", "diskFull", "exists", "failure", "missing", "offline", "permission",
              "secureConnection", "timeout", "readOnly", "nameTooLong", "tooLarge", "notRegular", "recognitionData"})
            texts.insert(QStringLiteral("feedback.system.") + QLatin1String(name), QLatin1String(name));
        texts.insert(QStringLiteral("feedback.system.failure"), QStringLiteral("failed 100%"));
        bundle.writeTable(QStringLiteral("en"), QStringLiteral("FeedbackUI"), texts);
        bundle.writeTable(QStringLiteral("de"), QStringLiteral("FeedbackUI"),
                          {{QStringLiteral("feedback.system.permission"), QStringLiteral("keine Berechtigung")}});
    }
    QString describe(const std::exception &e, const char *language = "en") {
        const LocalizedText strings(
            {QString::fromLatin1(language), QStringLiteral("x"), QStringLiteral("ltr"), true, {}}, bundle.path());
        return LocalizedFailure::description(e, strings);
    }
    BundleFixture bundle;
};

} // namespace

TEST_F(LocalizedFailureTest, MapsDomainsAndCodesToSentencesWithoutCodes) {
    struct Case {
        Error error;
        const char *expected;
    } cases[] = {
        {posixError(EACCES), "permission"},
        {posixError(EPERM), "permission"},
        {posixError(ENOENT), "missing"},
        {posixError(ENOSPC), "diskFull"},
        {posixError(EDQUOT), "diskFull"},
        {posixError(EEXIST), "exists"},
        {posixError(EROFS), "readOnly"},
        {posixError(ENAMETOOLONG), "nameTooLong"},
        {posixError(EIO), "failed 100%"}, // percent sign shown unchanged
        {core::FileError(EACCES, QStringLiteral("open /x: denied")), "permission"},
        {core::FileError(EROFS, QStringLiteral("open /x: read-only")), "readOnly"},
        {core::FileError(core::FileError::Missing, QStringLiteral("gone")), "missing"},
        {core::FileError(core::FileError::SymbolicLink, QStringLiteral("link")), "notRegular"},
        {core::FileError(core::FileError::NotRegular, QStringLiteral("fifo")), "notRegular"},
        {core::FileError(core::FileError::TooLarge, QStringLiteral("big")), "tooLarge"},
        {networkError(QNetworkReply::SslHandshakeFailedError), "secureConnection"},
        {networkError(QNetworkReply::TimeoutError), "timeout"},
        {networkError(QNetworkReply::HostNotFoundError), "connection"},
        {networkError(QNetworkReply::ConnectionRefusedError), "connection"},
        {networkError(QNetworkReply::TemporaryNetworkFailureError), "offline"},
        {networkError(QNetworkReply::OperationCanceledError), "cancelled"},
        {networkError(QNetworkReply::ContentNotFoundError), "failed 100%"},
        {Error(ErrorDomain::screenCapture, 3, QStringLiteral("x")), "failed 100%"},
        {Error(ErrorDomain::webView, -7, QStringLiteral("x")), "failed 100%"},
        // A file that cannot be decoded is a corrupt file, not a parser message.
        {Error(ErrorDomain::json, 1, QStringLiteral("invalid JSON: oops")), "corrupt"},
        {Error(ErrorDomain::json, 2, QStringLiteral("missing key")), "corrupt"},
        {Error(QStringLiteral("cancelled"), 0, QStringLiteral("cancelled")), "cancelled"},
        {Error(QStringLiteral("TextRecognition"), 2, QStringLiteral("recogniser data missing")), "recognitionData"},
        {Error(QStringLiteral("TextRecognition.CRImageReaderError"), 1, QStringLiteral("x")), "corrupt"},
        // An error of a domain nobody maps shows the general sentence, never
        // its technical name.
        {Error(QStringLiteral("workspace"), 2, QStringLiteral("workspace error 2")), "failed 100%"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(describe(c.error), QString::fromUtf8(c.expected)) << c.error.message().toStdString();
        EXPECT_FALSE(LocalizedFailure::technicalDetail(c.error).isEmpty()); // the code stays for the support report
    }
}

TEST_F(LocalizedFailureTest, OwnDescriptionWinsWhenPresent) {
    EXPECT_EQ(describe(OwnDescription(QStringLiteral("The vault is locked."))), QStringLiteral("The vault is locked."));
    EXPECT_EQ(describe(OwnDescription(QString())), QString()); // present though empty
    EXPECT_EQ(describe(OwnDescription(std::nullopt)), QStringLiteral("permission"));
}

TEST_F(LocalizedFailureTest, StandardErrorsAndLanguageFallback) {
    EXPECT_EQ(describe(std::system_error(ENOENT, std::generic_category())), QStringLiteral("missing"));
    EXPECT_EQ(describe(std::runtime_error("plain text")), QStringLiteral("failed 100%"));
    EXPECT_EQ(describe(posixError(EACCES), "de"), QStringLiteral("keine Berechtigung"));
    EXPECT_EQ(describe(posixError(ENOENT), "de"), QStringLiteral("missing")); // English fallback
    EXPECT_EQ(LocalizedFailure::technicalDetail(posixError(ENOENT)), QStringLiteral("posix: 2"));
    // A failure handed on from a worker thread, wrapped: described as the original.
    EXPECT_EQ(describe(QUnhandledException(std::make_exception_ptr(posixError(EROFS)))), QStringLiteral("readOnly"));
    EXPECT_EQ(describe(QUnhandledException(std::make_exception_ptr(OwnDescription(QStringLiteral("Own."))))),
              QStringLiteral("Own."));
    EXPECT_EQ(describe(QUnhandledException(std::make_exception_ptr(42))), QStringLiteral("failed 100%"));
    EXPECT_EQ(describe(QUnhandledException()), QStringLiteral("failed 100%"));
}

TEST(LocalizedFailureJoin, LeadAndSentenceFollowEachLanguagesPunctuation) {
    const struct {
        const char *lead;
        const char *expected;
    } cases[] = {
        {"The note couldn't be restored.", "The note couldn't be restored. It failed."},
        {"Chats could not be saved: ", "Chats could not be saved: It failed."},
        {"Formatting failed", "Formatting failed: It failed."},
        {"无法恢复笔记。", "无法恢复笔记。It failed."},
        {"无法保存对话：", "无法保存对话：It failed."},
        {"排版失败", "排版失败：It failed."},
        {"", "It failed."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocalizedFailure::joined(QString::fromUtf8(c.lead), QStringLiteral("It failed.")),
                  QString::fromUtf8(c.expected));
}
