// Setting up a service from a newcomer's road, over every cloud provider and
// each of its regions: what is typed survives region switches and address
// edits, only the custom and workspace regions take an address, listing tries
// what is typed, and the messages name the field to fill.

#include "ai/ai_errors.h"
#include "ai/ai_key_store.h"
#include "ai/ai_service_region.h"
#include "ai/ui/ai_connection_model.h"
#include "ai/ui/ai_connection_view.h"
#include "ai/ui/model_catalog_card.h"
#include "localization/count_text.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "loopback_http_server.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace tessaron;
using tessaron::testing::HTTPConnection;
using tessaron::testing::HTTPRequestRecord;
using tessaron::testing::LoopbackHTTPServer;

namespace {

bool settle(const std::function<bool()> &done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct CleanSettings {
    std::shared_ptr<InMemoryAIKeyStore> keys = std::make_shared<InMemoryAIKeyStore>();
    QString path = platform::UserDefaults::defaultPath();
    CleanSettings() {
        QFile::remove(path);
        platform::UserDefaults::standard().reload();
    }
    ~CleanSettings() {
        QFile::remove(path);
        platform::UserDefaults::standard().reload();
    }
};

QList<AIProviderKind> cloudProviders() {
    QList<AIProviderKind> out;
    for (AIProviderKind kind : allAIProviderKinds())
        if (isCloud(kind)) out << kind;
    return out;
}

// The header a provider's listing carries its key in, and how.
std::pair<QByteArray, QByteArray> keyHeader(AIProviderKind kind, const QByteArray &key) {
    if (kind == AIProviderKind::anthropic) return {"x-api-key", key};
    if (kind == AIProviderKind::gemini) return {"x-goog-api-key", key};
    return {"authorization", "Bearer " + key};
}

QString describe(AIUIKey key) {
    return L10n::describe(AIError(AIError::modelUnavailable, L10n::ai(key)));
}

} // namespace

TEST(AIConnectionSetupTest, EveryRegionOfEveryCloudProviderKeepsTheTypedKeyAndShowsTheRightEndpoint) {
    for (AIProviderKind kind : cloudProviders()) {
        const QList<AIServiceRegion> regions = AIServiceRegion::regions(kind);
        ASSERT_FALSE(regions.isEmpty()) << rawValue(kind).toStdString();
        for (const AIServiceRegion &region : regions) {
            SCOPED_TRACE(rawValue(kind).toStdString() + " / " + region.id.toStdString());
            CleanSettings clean;
            AIConnectionModel model(kind, clean.keys);
            AIConnectionView view(&model);
            view.resize(560, 620);
            view.show();
            auto *key = view.findChild<QLineEdit *>("ai.connection.key");
            auto *base = view.findChild<QLineEdit *>("ai.connection.base");
            auto *fixed = view.findChild<QLabel *>("ai.connection.fixedBase");
            auto *hint = view.findChild<QLabel *>("ai.connection.fixedHint");
            ASSERT_TRUE(key && base && fixed && hint);

            // Typed first, then the region chosen: the key is still there, in
            // the model and in the field the user sees.
            key->setText("sk-typed");
            emit key->textEdited(key->text());
            // Start from another region, so that every row is really a switch.
            model.selectRegion(region.id == regions.first().id ? regions.last().id : regions.first().id);
            model.selectRegion(region.id);
            EXPECT_EQ(model.regionID(), region.id);
            EXPECT_EQ(model.key(), "sk-typed");
            EXPECT_EQ(key->text(), "sk-typed");

            const bool editable = region.id == QLatin1String("custom") || region.workspaceDomain.has_value();
            EXPECT_EQ(base->isVisible(), editable);
            EXPECT_EQ(fixed->isVisible(), !editable);
            EXPECT_EQ(hint->isVisible(), !editable);
            if (editable) {
                EXPECT_FALSE(base->isReadOnly());
                // Typing the address after the key keeps the key.
                base->setText("https://typed.example/v1");
                emit base->textEdited(base->text());
                EXPECT_EQ(model.base(), "https://typed.example/v1");
                EXPECT_EQ(model.key(), "sk-typed");
                EXPECT_EQ(key->text(), "sk-typed");
            } else {
                EXPECT_EQ(fixed->text(), region.base);
                if (const QByteArray shot = qgetenv("TESSARON_AI_FIXED_PANE_SHOT");
                    !shot.isEmpty() && kind == AIProviderKind::openai)
                    view.grab().save(QString::fromLocal8Bit(shot));
            }

            // Back to the region the model started in, and forth again: each
            // region's own draft comes back as it was left.
            const QString left = model.base();
            model.selectRegion(region.id == regions.first().id ? regions.last().id : regions.first().id);
            model.selectRegion(region.id);
            EXPECT_EQ(model.base(), left);
            EXPECT_EQ(model.key(), "sk-typed");
        }
    }
}

TEST(AIConnectionSetupTest, LoadModelsBeforeSaveSendsWhatIsTypedAndCountsWhatTheServerGave) {
    for (AIProviderKind kind : cloudProviders()) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        CleanSettings clean;
        const bool gemini = kind == AIProviderKind::gemini;
        LoopbackHTTPServer server([gemini](const HTTPRequestRecord &, HTTPConnection &c) {
            tessaron::testing::replyJSON(
                c, gemini ? R"({"models":[{"name":"models/alpha","supportedGenerationMethods":["generateContent"]},
                                          {"name":"models/beta","supportedGenerationMethods":["generateContent"]}]})"
                          : R"({"data":[{"id":"alpha"},{"id":"beta"}]})");
        });
        AIConnectionModel model(kind, clean.keys);
        model.setKey("sk-typed");
        model.selectRegion("custom");
        model.setBase(QString::fromLatin1(server.baseURL("/v1")));
        ASSERT_EQ(model.key(), "sk-typed");
        model.loadModels();
        ASSERT_TRUE(settle([&] { return !model.busy(); }));
        EXPECT_FALSE(model.isError()) << model.status().toStdString();
        ASSERT_EQ(server.requests().size(), 1);
        const auto [header, value] = keyHeader(kind, "sk-typed");
        EXPECT_EQ(server.requests().first().headers.value(header), value);
        EXPECT_EQ(model.fetched(), QStringList({"alpha", "beta"}));
        EXPECT_EQ(model.status(), L10n::count(AIUIKey::connection_modelsLoaded, 2));

        // The selected model is not on the server; it stays visible in the
        // list but the count says what the server returned, as the status does.
        ModelCatalogCard card(&model);
        bool counted = false;
        for (QLabel *l : card.findChildren<QLabel *>())
            counted |= l->text().startsWith(L10n::count(AIUIKey::model_countPrefix, 2).trimmed());
        EXPECT_TRUE(counted);
        EXPECT_EQ(model.modelOptions().size(), 3);
    }
}

TEST(AIConnectionSetupTest, MissingPiecesAreNamedAndNothingIsSent) {
    struct Row {
        const char *name;
        QString key;
        QString model;
        std::function<void(AIConnectionModel &)> act;
        AIUIKey expected;
    };
    const QList<Row> rows{
        {"list without a key", "", "m", [](AIConnectionModel &m) { m.loadModels(); }, AIUIKey::connection_required},
        {"test without a key", "", "m", [](AIConnectionModel &m) { m.testConnection(); }, AIUIKey::connection_required},
        {"test without a model", "sk", "", [](AIConnectionModel &m) { m.testConnection(); },
         AIUIKey::connection_modelNeeded},
        {"save without a key", "", "m", [](AIConnectionModel &m) { m.save(); }, AIUIKey::connection_required},
        {"save without a model", "sk", "", [](AIConnectionModel &m) { m.save(); }, AIUIKey::connection_modelNeeded},
    };
    for (AIProviderKind kind : cloudProviders())
        for (const Row &row : rows) {
            SCOPED_TRACE(rawValue(kind).toStdString() + ": " + row.name);
            CleanSettings clean;
            LoopbackHTTPServer server([](const HTTPRequestRecord &, HTTPConnection &c) {
                tessaron::testing::replyJSON(c, R"({"data":[{"id":"alpha"}]})");
            });
            AIConnectionModel model(kind, clean.keys);
            model.selectRegion("custom");
            model.setBase(QString::fromLatin1(server.baseURL("/v1")));
            model.setKey(row.key);
            model.setSelectedModel(row.model);
            row.act(model);
            EXPECT_FALSE(model.busy());
            EXPECT_TRUE(model.isError());
            EXPECT_EQ(model.status(), describe(row.expected));
            EXPECT_TRUE(server.requests().isEmpty());
            EXPECT_NE(AIProvider::current(platform::UserDefaults::standard()), kind);
        }
}

// A fixed region's address that the user wants to replace: the message names
// the way out instead of blaming the key.
TEST(AIConnectionSetupTest, AnAddressOutsideTheFixedRegionSaysToChooseCustom) {
    CleanSettings clean;
    AIConnectionModel model(AIProviderKind::qwen, clean.keys);
    model.selectRegion("ap-southeast-1");
    model.setKey("sk");
    model.setBase("https://elsewhere.example/compatible-mode/v1");
    model.save();
    EXPECT_EQ(model.status(), describe(AIUIKey::connection_regionMismatch));
    EXPECT_FALSE(L10n::ai(AIUIKey::connection_regionMismatch).contains("key", Qt::CaseInsensitive));
}
