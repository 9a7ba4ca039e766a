#include "localization/localized_failure.h"

#include "core/files.h"
#include "localization/localized_text.h"
#include "localization/tests/bundle_fixture.h"

#include <gtest/gtest.h>

#include <QNetworkReply>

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
        for (const char *name : {"cancelled", "connection", "corrupt", "diskFull", "exists", "failure", "missing",
                                 "offline", "permission", "secureConnection", "timeout"})
            texts.insert(QStringLiteral("feedback.system.") + QLatin1String(name), QLatin1String(name));
        texts.insert(QStringLiteral("feedback.system.failure"), QStringLiteral("failed 100%"));
        bundle.writeTable(QStringLiteral("en.lproj"), QStringLiteral("FeedbackUI"), texts);
        bundle.writeTable(QStringLiteral("de.lproj"), QStringLiteral("FeedbackUI"),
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

TEST_F(LocalizedFailureTest, MapsDomainsAndCodesWithSuffix) {
    struct Case {
        Error error;
        const char *expected;
    } cases[] = {
        {posixError(EACCES), "permission (posix: 13)"},
        {posixError(EPERM), "permission (posix: 1)"},
        {posixError(ENOENT), "missing (posix: 2)"},
        {posixError(ENOSPC), "diskFull (posix: 28)"},
        {posixError(EEXIST), "exists (posix: 17)"},
        {posixError(EIO), "failed 100% (posix: 5)"}, // percent sign shown unchanged
        {core::FileError(EACCES, QStringLiteral("open /x: denied")), "permission (file: 13)"},
        {core::FileError(core::FileError::Missing, QStringLiteral("gone")), "missing (file: -4)"},
        {core::FileError(core::FileError::SymbolicLink, QStringLiteral("link")), "failed 100% (file: -1)"},
        {networkError(QNetworkReply::SslHandshakeFailedError), "secureConnection (network: 6)"},
        {networkError(QNetworkReply::TimeoutError), "timeout (network: 4)"},
        {networkError(QNetworkReply::HostNotFoundError), "connection (network: 3)"},
        {networkError(QNetworkReply::ConnectionRefusedError), "connection (network: 1)"},
        {networkError(QNetworkReply::TemporaryNetworkFailureError), "offline (network: 7)"},
        {networkError(QNetworkReply::OperationCanceledError), "cancelled (network: 5)"},
        {networkError(QNetworkReply::ContentNotFoundError), "failed 100% (network: 203)"},
        {Error(ErrorDomain::screenCapture, 3, QStringLiteral("x")), "failed 100% (screen-capture: 3)"},
        {Error(ErrorDomain::webView, -7, QStringLiteral("x")), "failed 100% (web-view: -7)"},
        // A file that cannot be decoded is a corrupt file, not a parser message.
        {Error(ErrorDomain::json, 1, QStringLiteral("invalid JSON: oops")), "corrupt (json: 1)"},
        {Error(ErrorDomain::json, 2, QStringLiteral("missing key")), "corrupt (json: 2)"},
    };
    for (const Case &c : cases) EXPECT_EQ(describe(c.error), QString::fromUtf8(c.expected)) << c.expected;
}

TEST_F(LocalizedFailureTest, OwnDescriptionWinsWhenPresent) {
    EXPECT_EQ(describe(OwnDescription(QStringLiteral("The vault is locked."))), QStringLiteral("The vault is locked."));
    EXPECT_EQ(describe(OwnDescription(QString())), QString()); // present though empty
    EXPECT_EQ(describe(OwnDescription(std::nullopt)), QStringLiteral("permission (file: 13)"));
}

TEST_F(LocalizedFailureTest, StandardErrorsAndLanguageFallback) {
    EXPECT_EQ(describe(std::system_error(ENOENT, std::generic_category())), QStringLiteral("missing (posix: 2)"));
    EXPECT_EQ(describe(std::runtime_error("plain text")), QStringLiteral("plain text"));
    EXPECT_EQ(describe(posixError(EACCES), "de"), QStringLiteral("keine Berechtigung (posix: 13)"));
    EXPECT_EQ(describe(posixError(ENOENT), "de"), QStringLiteral("missing (posix: 2)")); // English fallback
}
