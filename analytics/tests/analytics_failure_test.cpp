#include "analytics/analytics_failure.h"

#include "core/error.h"
#include "core/files.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace tessaron;

namespace {

// How another area's error takes part in the classification.
class ComponentError : public Error, public AnalyticsErrorIdentity {
  public:
    ComponentError(QString type, QString caseName, int status = 0)
        : Error(type, 0, caseName), type_(std::move(type)), case_(std::move(caseName)), status_(status) {}
    QString analyticsTypeName() const override { return type_; }
    QString analyticsCaseName() const override { return case_; }
    int analyticsHTTPStatus() const override { return status_; }

  private:
    QString type_, case_;
    int status_;
};

} // namespace

TEST(AnalyticsFailureClassification, FollowsTheTableInOrder) {
    using R = AnalyticsResult;
    using E = AnalyticsError;
    struct Case {
        std::exception_ptr error;
        R result;
        E code;
        const char *what;
    };
    auto component = [](const char *type, const char *name, int status = 0) {
        return std::make_exception_ptr(ComponentError(QString::fromLatin1(type), QString::fromLatin1(name), status));
    };
    auto domain = [](const char *d, int code) {
        return std::make_exception_ptr(Error(QString::fromLatin1(d), code, QString()));
    };
    const Case cases[] = {
        {std::make_exception_ptr(AnalyticsTaskCancelled()), R::cancelled, E::none, "task cancellation"},
        {domain("cancellation", 0), R::cancelled, E::none, "cancellation domain"},
        {domain("cancelled", 0), R::cancelled, E::none, "task-log cancellation domain"},
        {component("KnowledgeDocumentImport.ImportError", "unsupported"), R::cancelled, E::none, "import"},
        {component("AIHTTPFailure", "", 401), R::failure, E::authentication, "401"},
        {component("AIHTTPFailure", "", 403), R::failure, E::authentication, "403"},
        {component("AIHTTPFailure", "", 429), R::failure, E::rateLimited, "429"},
        {component("AIHTTPFailure", "", 500), R::failure, E::aiUnavailable, "500"},
        {component("LocalCLIError", "notSignedIn"), R::failure, E::authentication, "cli signed out"},
        {component("LocalCLIError", "timedOut"), R::failure, E::timeout, "cli timeout"},
        {component("LocalCLIError", "empty"), R::failure, E::noContent, "cli empty"},
        {component("LocalCLIError", "outputLimit"), R::failure, E::limit, "cli limit"},
        {component("LocalCLIError", "unsupportedVersion"), R::failure, E::aiUnavailable, "cli other"},
        {component("RecordingError", "lowDisk"), R::failure, E::storage, "low disk"},
        {component("RecordingError", "invalidFile"), R::failure, E::unknown, "recording other"},
        {component("NoteDocumentError", "conflict"), R::failure, E::conflict, "note conflict"},
        {component("NoteDocumentError", "tooLarge"), R::failure, E::unknown, "note other"},
        {component("ContentDraftError", "conflict"), R::failure, E::conflict, "draft conflict"},
        {component("OcrError", "noText"), R::failure, E::noContent, "ocr"},
        {component("CaptureCardResponseError", "missingJSON"), R::failure, E::invalidResponse, "card"},
        {component("LocalOCRError", "totalTimedOut"), R::failure, E::timeout, "local ocr timeout"},
        {component("LocalOCRError", "imageLimit"), R::failure, E::limit, "local ocr limit"},
        {component("LocalOCRError", "engineExit"), R::failure, E::conversionFailed, "local ocr exit"},
        {component("AIError", "badResponse"), R::failure, E::invalidResponse, "ai bad response"},
        {component("AIError", "notConfigured"), R::failure, E::aiUnavailable, "ai other"},
        {domain("network", 5), R::cancelled, E::none, "network cancelled"},
        {domain("network", 4), R::failure, E::timeout, "network timeout"},
        {domain("network", 1), R::failure, E::network, "connection refused"},
        {std::make_exception_ptr(core::FileError(ECANCELED, QString())), R::cancelled, E::none, "file cancelled"},
        {std::make_exception_ptr(core::FileError(EACCES, QString())), R::failure, E::permissionDenied, "EACCES"},
        {std::make_exception_ptr(core::FileError(EPERM, QString())), R::failure, E::permissionDenied, "EPERM"},
        {std::make_exception_ptr(core::FileError(ENOSPC, QString())), R::failure, E::storage, "out of space"},
        {std::make_exception_ptr(std::runtime_error("x")), R::failure, E::unknown, "anything else"},
        {std::make_exception_ptr(42), R::failure, E::unknown, "not an exception"},
    };
    for (const auto &c : cases) {
        const auto [result, code] = classifyAnalyticsFailure(c.error);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
    }
}
