// The web card model: reads under the deadline with late results dropped,
// the keep-or-replace decision for an edited draft, pasted text, the
// generate rules, and one real read through the reader in fixture mode.

#include "cards/document/capture_card_error.h"
#include "cards/web/capture_card_web_error.h"
#include "cards/web/capture_card_web_fixture.h"
#include "cards/web/capture_card_web_model.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include "ai/tests/loopback_http_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace tessaron;
using Phase = CaptureCardWebReader::Phase;

namespace {

const QString kAddress = QStringLiteral("https://news.sample.test/article");
const QString kLongText = QStringLiteral("The harbour publishes its tide tables every spring for the fleet.");

WebArticle article(const QString &title, const QString &markdown, const QString &url = kAddress) {
    return WebArticle::make(title, markdown, QUrl(url), std::nullopt, false, false);
}

// Reads that end only when the test says so.
struct FakeReads {
    struct Pending {
        QString address;
        CaptureCardWebReader::Completion completion;
        std::weak_ptr<void> handle;
    };
    QList<Pending> pending;

    CaptureCardWebModel::Fetch fetch() {
        return [this](const QString &address, CaptureCardWebReader::Completion completion) {
            auto handle = std::make_shared<int>(0);
            pending.append({address, std::move(completion), handle});
            return std::shared_ptr<void>(handle);
        };
    }
    void succeed(int i, const WebArticle &a) { pending[i].completion(&a, nullptr); }
    void fail(int i, std::exception_ptr e) { pending[i].completion(nullptr, e); }
};

template <typename Predicate> bool spinUntil(Predicate predicate, int ms = 20'000) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return predicate();
}

// Private and local hosts typed as they are: each is a well-formed address,
// refused for what it names and never fetched.
TEST(WebCardModel, TypedPrivateAddressesSayWhyTheyAreRefused) {
    const char *const addresses[] = {"http://10.1.2.3/",   "http://192.168.7.7/a",       "http://169.254.169.254/",
                                     "http://[::1]/",      "http://localhost:8080/",     "http://127.0.0.1/",
                                     "http://2130706433/", "http://[::ffff:127.0.0.1]/", "https://172.16.0.1/x",
                                     "http://0x7f000001/", "http://[fe80::1]/",          "http://0.0.0.0/",
                                     "http://127.1/",      "http://LOCALHOST./"};
    for (const char *address : addresses) {
        SCOPED_TRACE(address);
        FakeReads reads;
        CaptureCardWebModel model;
        model.setFetch(reads.fetch());
        model.setAddress(QString::fromLatin1(address));
        EXPECT_TRUE(model.canRead());
        model.read();
        EXPECT_EQ(model.error(), L10n::capture(CaptureUIKey::card_webPrivateAddress));
        EXPECT_TRUE(reads.pending.isEmpty());
        EXPECT_FALSE(model.loading());
    }
    // What is not an address at all keeps its own sentence.
    for (const char *text : {"not a url", "ftp://example.org/", "http://", "http://user:pw@example.org/"}) {
        SCOPED_TRACE(text);
        FakeReads reads;
        CaptureCardWebModel model;
        model.setFetch(reads.fetch());
        model.setAddress(QString::fromLatin1(text));
        EXPECT_FALSE(model.canRead());
        model.read();
        EXPECT_EQ(model.error(), L10n::capture(CaptureUIKey::card_webInvalidURL));
        EXPECT_TRUE(reads.pending.isEmpty());
    }
}

TEST(WebCardModel, ReadAppliesOrWaitsForTheUser) {
    FakeReads reads;
    CaptureCardWebModel model;
    model.setFetch(reads.fetch());
    EXPECT_FALSE(model.canRead());
    model.read(); // empty address: the invalid-address text, nothing starts
    EXPECT_EQ(model.error(), L10n::capture(CaptureUIKey::card_webInvalidURL));
    EXPECT_TRUE(reads.pending.isEmpty());

    model.setAddress(kAddress);
    EXPECT_TRUE(model.error().isEmpty());
    EXPECT_TRUE(model.canRead());
    model.read();
    EXPECT_TRUE(model.loading());
    EXPECT_FALSE(model.canRead());
    model.read(); // ignored while loading
    ASSERT_EQ(reads.pending.size(), 1);
    reads.succeed(0, article(QStringLiteral("Tides"), kLongText));
    EXPECT_FALSE(model.loading());
    EXPECT_TRUE(model.hasSource());
    EXPECT_FALSE(model.hasEdits());
    EXPECT_EQ(model.title(), QStringLiteral("Tides"));
    EXPECT_EQ(model.text(), kLongText);
    EXPECT_FALSE(model.replacement());

    // An edited draft waits for the user's decision.
    model.setTitle(QStringLiteral("My tides"));
    EXPECT_TRUE(model.hasEdits());
    model.read();
    reads.succeed(1, article(QStringLiteral("Tides 2"), kLongText + QStringLiteral(" Again.")));
    ASSERT_TRUE(model.replacement());
    EXPECT_EQ(model.title(), QStringLiteral("My tides"));
    model.keepDraft();
    EXPECT_FALSE(model.replacement());
    EXPECT_EQ(model.title(), QStringLiteral("My tides"));
    model.read();
    reads.succeed(2, article(QStringLiteral("Tides 3"), kLongText));
    model.applyReplacement();
    EXPECT_EQ(model.title(), QStringLiteral("Tides 3"));
    EXPECT_FALSE(model.replacement());
}

TEST(WebCardModel, AFailedReadLeavesNoArticleOfAnotherAddress) {
    FakeReads reads;
    CaptureCardWebModel model;
    model.setFetch(reads.fetch());
    model.setAddress(kAddress);
    model.read();
    reads.succeed(0, article(QStringLiteral("Tides"), kLongText));
    ASSERT_TRUE(model.canGenerate());
    const auto failure = std::make_exception_ptr(CaptureCardWebError(CaptureCardWebError::timeout));

    // The same page failing again keeps what was read of it.
    model.read();
    reads.fail(1, failure);
    EXPECT_FALSE(model.error().isEmpty());
    EXPECT_EQ(model.text(), kLongText);
    EXPECT_EQ(model.sourceURL(), QUrl(kAddress));

    // Another address that fails: the old article is not made into its card.
    model.setAddress(QStringLiteral("https://other.sample.test/page"));
    model.read();
    reads.fail(2, failure);
    EXPECT_EQ(model.error(), L10n::capture(CaptureUIKey::card_webTimeout));
    EXPECT_TRUE(model.text().isEmpty());
    EXPECT_TRUE(model.title().isEmpty());
    EXPECT_FALSE(model.sourceURL());
    EXPECT_FALSE(model.canGenerate());

    // Edits are the user's: a failure elsewhere keeps them and their source.
    model.setAddress(kAddress);
    model.read();
    reads.succeed(3, article(QStringLiteral("Tides"), kLongText));
    model.setTitle(QStringLiteral("My tides"));
    model.setAddress(QStringLiteral("https://other.sample.test/page"));
    model.read();
    reads.fail(4, failure);
    EXPECT_EQ(model.title(), QStringLiteral("My tides"));
    EXPECT_EQ(model.sourceURL(), QUrl(kAddress));
}

TEST(WebCardModel, LateResultsAreDropped) {
    FakeReads reads;
    CaptureCardWebModel model;
    model.setFetch(reads.fetch());
    model.setAddress(kAddress);
    model.read();
    model.setAddress(kAddress); // the same value leaves the read alone
    EXPECT_TRUE(model.loading());
    EXPECT_FALSE(reads.pending[0].handle.expired());
    model.setAddress(kAddress + QStringLiteral("?b"));
    EXPECT_FALSE(model.loading());
    EXPECT_TRUE(reads.pending[0].handle.expired()); // the read was released, so cancelled
    reads.succeed(0, article(QStringLiteral("Stale"), kLongText));
    EXPECT_FALSE(model.hasSource());

    model.read();
    model.cancel();
    reads.fail(1, std::make_exception_ptr(CaptureCardWebError(CaptureCardWebError::network)));
    EXPECT_TRUE(model.error().isEmpty());

    // Errors: the web error's own text, anything else the unavailable text.
    model.read();
    reads.fail(2, std::make_exception_ptr(CaptureCardWebError(CaptureCardWebError::http, 404)));
    EXPECT_EQ(model.error(), L10n::capture(CaptureUIKey::card_webMissing));
    model.read();
    EXPECT_TRUE(model.error().isEmpty());
    reads.fail(3, std::make_exception_ptr(std::runtime_error("conversion")));
    EXPECT_EQ(model.error(), L10n::capture(CaptureUIKey::card_webUnavailable));
}

TEST(WebCardModel, DeadlineEndsTheRead) {
    FakeReads reads;
    CaptureCardWebModel model;
    model.setFetch(reads.fetch());
    model.setDeadline(std::chrono::milliseconds(200));
    model.setAddress(kAddress);
    model.read();
    ASSERT_TRUE(spinUntil([&] { return !model.loading(); }));
    EXPECT_EQ(model.error(), L10n::capture(CaptureUIKey::card_webTimeout));
    reads.succeed(0, article(QStringLiteral("Late"), kLongText));
    EXPECT_FALSE(model.hasSource());
    // A read that ends in time disarms its deadline.
    model.read();
    reads.succeed(1, article(QStringLiteral("On time"), kLongText));
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(model.error().isEmpty());
    EXPECT_EQ(model.title(), QStringLiteral("On time"));
}

TEST(WebCardModel, PastedTextAndGenerate) {
    FakeReads reads;
    CaptureCardWebModel model;
    model.setFetch(reads.fetch());
    model.setAddress(kAddress);
    model.usePastedText();
    EXPECT_TRUE(model.manual());
    EXPECT_EQ(model.manualSource(), QUrl(kAddress));
    EXPECT_FALSE(model.canGenerate());
    model.setText(QString(39, u'x') + QStringLiteral(" \n\t"));
    EXPECT_FALSE(model.canGenerate());
    model.setText(QString(40, u'x'));
    EXPECT_TRUE(model.canGenerate());
    auto input = model.textInput();
    ASSERT_TRUE(input);
    EXPECT_EQ(input->title, QStringLiteral("news.sample.test")); // no title: the host
    EXPECT_EQ(input->kind, CaptureCardInputKind::note);
    EXPECT_TRUE(input->markdown);
    EXPECT_EQ(input->sourceURL, kAddress);
    EXPECT_EQ(input->source, kAddress);

    // Pasting again for another address with an edited draft asks first.
    model.setAddress(QStringLiteral("https://news.sample.test/other"));
    model.usePastedText();
    ASSERT_TRUE(model.replacement());
    EXPECT_EQ(model.text(), QString(40, u'x'));
    model.applyReplacement();
    EXPECT_TRUE(model.text().isEmpty());
    EXPECT_EQ(model.manualSource(), QUrl(QStringLiteral("https://news.sample.test/other")));

    model.setTitle(QStringLiteral("Notes"));
    model.setText(kLongText);
    EXPECT_FALSE(
        model.generate([](const CaptureCardTextInput &) { throw CaptureCardError(CaptureCardError::editorBusy); }));
    EXPECT_EQ(model.error(), L10n::capture(CaptureUIKey::card_editorBusy));
    EXPECT_FALSE(model.generate([](const CaptureCardTextInput &) { throw std::runtime_error("disk"); }));
    EXPECT_EQ(model.error(), L10n::capture(CaptureUIKey::card_webCreateFailed));
    CaptureCardTextInput handed;
    EXPECT_TRUE(model.generate([&](const CaptureCardTextInput &i) { handed = i; }));
    EXPECT_TRUE(model.error().isEmpty());
    EXPECT_EQ(handed.title, QStringLiteral("Notes"));
    EXPECT_EQ(handed.text, kLongText);
}

TEST(WebCardModel, RealReadInFixtureMode) {
    CaptureCardWebFixture::enableForTests(true);
    tessaron::testing::LoopbackHTTPServer server([](const auto &, tessaron::testing::HTTPConnection &c) {
        c.reply(200,
                "<html><head><title>Lighthouse</title></head><body><article><p>The lighthouse keeper logs every "
                "ship that passes the point, day and night.</p></article></body></html>",
                {{"Content-Type", "text/html"}});
    });
    CaptureCardWebModel model;
    QList<Phase> phases;
    QObject::connect(&model, &CaptureCardWebModel::changed, [&] {
        if (model.loading() && (phases.isEmpty() || phases.back() != model.phase())) phases << model.phase();
    });
    model.setAddress(QStringLiteral("http://127.0.0.1:%1/lighthouse").arg(server.port()));
    ASSERT_TRUE(model.canRead());
    model.read();
    ASSERT_TRUE(spinUntil([&] { return !model.loading(); }));
    EXPECT_TRUE(model.error().isEmpty()) << model.error().toStdString();
    EXPECT_EQ(model.title(), QStringLiteral("Lighthouse"));
    EXPECT_TRUE(model.canGenerate());
    EXPECT_EQ(phases.front(), Phase::reading);
    CaptureCardWebFixture::enableForTests(false);
}

} // namespace
