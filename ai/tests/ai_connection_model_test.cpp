#include "ai/ai_errors.h"
#include "ai/ai_key_store.h"
#include "ai/ui/ai_connection_model.h"
#include "ai/ui/model_catalog_card.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>
#include "ai/ui/ai_connection_view.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "loopback_http_server.h"
#include "platform/user_defaults.h"
#include "tests/support/pool_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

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

} // namespace

TEST(AIConnectionModelTest, DraftsSurviveSwitchingAndSavingStoresTheKeySecretly) {
    CleanSettings clean;
    AIConnectionModel model(AIProviderKind::openai, clean.keys);
    EXPECT_EQ(model.regionID(), "global");
    model.selectRegion("custom");
    model.setBase("https://proxy.example/v1");
    model.setKey("sk-typed");
    model.setSelectedModel("gpt-4.1");
    model.selectProvider(AIProviderKind::deepseek);
    EXPECT_EQ(model.base(), AIProvider::defaultBaseURL(AIProviderKind::deepseek));
    EXPECT_TRUE(model.key().isEmpty());
    model.selectProvider(AIProviderKind::openai);
    EXPECT_EQ(model.base(), "https://proxy.example/v1");
    EXPECT_EQ(model.key(), "sk-typed");
    EXPECT_EQ(model.selectedModel(), "gpt-4.1");

    model.selectRegion("nowhere");
    EXPECT_EQ(model.regionID(), "custom");
    model.save();
    EXPECT_FALSE(model.isError()) << model.status().toStdString();
    EXPECT_EQ(model.status(), L10n::ai(AIUIKey::connection_saved));
    EXPECT_TRUE(model.key().isEmpty());
    EXPECT_EQ(clean.keys->read(AIProvider::keychainAccount(AIProviderKind::openai, "https://proxy.example/v1"), false),
              "sk-typed");
    QFile stored(clean.path);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_FALSE(stored.readAll().contains("sk-typed"));
    EXPECT_EQ(AIProvider::current(platform::UserDefaults::standard()), AIProviderKind::openai);

    // Saving again without typing uses the stored key; another endpoint has none.
    model.save();
    EXPECT_FALSE(model.isError());
    model.setBase("https://other.example/v1");
    model.save();
    EXPECT_EQ(model.status(),
              L10n::describe(AIError(AIError::modelUnavailable, L10n::ai(AIUIKey::connection_required))));

    model.selectProvider(AIProviderKind::qwen);
    model.selectRegion("ap-southeast-1");
    EXPECT_EQ(model.selectedModel(), "qwen3.7-plus");
    model.setBase("https://example.com/compatible-mode/v1");
    model.save();
    EXPECT_EQ(model.status(),
              L10n::describe(AIError(AIError::modelUnavailable, L10n::ai(AIUIKey::connection_regionMismatch))));

    model.selectProvider(AIProviderKind::onDevice);
    model.save();
    EXPECT_TRUE(model.isError());
}

TEST(AIConnectionModelTest, ListingAndTestingThroughTheLoopbackProvider) {
    CleanSettings clean;
    LoopbackHTTPServer server([](const HTTPRequestRecord &r, HTTPConnection &c) {
        if (r.target.endsWith("/models"))
            tessaron::testing::replyJSON(c, R"({"data":[{"id":"gpt-4o"},{"id":"brand-new"}]})");
        else
            tessaron::testing::replyJSON(c, R"({"choices":[{"message":{"content":"OK"},"finish_reason":"stop"}]})");
    });
    AIConnectionModel model(AIProviderKind::openai, clean.keys);
    model.selectRegion("custom");
    model.setBase(QString::fromLatin1(server.baseURL("/v1")));
    model.setKey("sk-test");
    model.loadModels();
    ASSERT_TRUE(settle([&] { return !model.busy(); }));
    EXPECT_EQ(model.fetched(), QStringList({"brand-new", "gpt-4o"}));
    EXPECT_TRUE(model.useServerModels());
    EXPECT_EQ(model.status(), L10n::ai(AIUIKey::connection_modelsLoaded, {"2"}));
    model.setSelectedModel("brand-new");
    model.testConnection();
    ASSERT_TRUE(settle([&] { return !model.busy(); }));
    EXPECT_TRUE(model.connectionVerified()) << model.status().toStdString();
    EXPECT_EQ(server.requests().last().headers.value("authorization"), "Bearer sk-test");

    // Saving moves the key into the store and keeps the list the model was chosen from.
    EXPECT_FALSE(model.hasStoredKey());
    model.save();
    EXPECT_FALSE(model.isError()) << model.status().toStdString();
    EXPECT_TRUE(model.key().isEmpty());
    EXPECT_TRUE(model.hasStoredKey());
    EXPECT_EQ(model.fetched(), QStringList({"brand-new", "gpt-4o"}));
    EXPECT_TRUE(model.useServerModels());
    EXPECT_EQ(model.selectedModel(), "brand-new");

    // An edit while a listing runs drops its late result.
    model.loadModels();
    model.setBase(QString::fromLatin1(server.baseURL("/v2")));
    EXPECT_FALSE(model.busy());
    ASSERT_TRUE(tessaron::testing::waitForPoolWork()); // the dropped listing has ended
    EXPECT_TRUE(model.fetched().isEmpty());

    AIConnectionView view(&model);
    view.resize(560, 520);
    view.show();
    EXPECT_FALSE(view.findChild<QWidget *>("ai.connection.key")->isHidden());
    if (const QByteArray shot = qgetenv("TESSARON_AI_PANE_SHOT"); !shot.isEmpty())
        view.grab().save(QString::fromLocal8Bit(shot));
}

TEST(ModelCatalogCardTest, SearchJoinsIdNameAndDetailAndShowsServerOnlyAfterAListing) {
    const QList<AIModelOption> options{{"gpt-4o", "GPT-4o", "general"},
                                       {"o3-mini", "o3 mini", "reasoning"},
                                       {"text-embedding-3", "Embedding", "vectors"}};
    auto ids = [&](const QString &query) {
        QStringList out;
        for (const auto &o : ModelCatalogCard::filtered(options, query)) out << o.id;
        return out;
    };
    EXPECT_EQ(ids(""), (QStringList{"gpt-4o", "o3-mini", "text-embedding-3"}));
    EXPECT_EQ(ids("GPT"), QStringList{"gpt-4o"});
    EXPECT_EQ(ids("4oGPT"), QStringList{"gpt-4o"}); // end of the id runs into the name
    EXPECT_EQ(ids(" "), QStringList{"o3-mini"});
    EXPECT_TRUE(ids("nothing").isEmpty());

    AIConnectionModel model(AIProviderKind::openai, std::make_shared<InMemoryAIKeyStore>());
    ModelCatalogCard card(&model);
    auto *list = card.findChild<QListWidget *>("ai.model.list");
    ASSERT_TRUE(list);
    const auto *source = card.findChild<QToolButton *>();
    ASSERT_TRUE(source && source->menu());
    EXPECT_EQ(source->menu()->actions().size(), 1); // only the built-in list before any listing
    card.findChild<QLineEdit *>("ai.model.search")->setText("zzz-none");
    ASSERT_EQ(list->count(), 1);
    EXPECT_FALSE(list->item(0)->flags() & Qt::ItemIsEnabled);
}

// The pane: a provider label, fixed regions show their address read-only,
// the key goes only after the confirmation, Stop ends a running test, and a
// local Ollama server gets its explanation and no account disclaimer.
TEST(AIConnectionViewTest, ThePaneConfirmsRemovalStopsTestsAndKnowsFixedRegions) {
    CleanSettings clean;
    LoopbackHTTPServer server([](const HTTPRequestRecord &, HTTPConnection &c) { c.hang(); });
    AIConnectionModel model(AIProviderKind::deepseek, clean.keys);
    AIConnectionView view(&model);
    view.resize(560, 620);
    view.show();
    auto *base = view.findChild<QLineEdit *>("ai.connection.base");
    ASSERT_TRUE(base);
    EXPECT_EQ(model.regionID(), "official");
    // A fixed region shows its address as text, with the way to another one.
    EXPECT_TRUE(base->isHidden());
    EXPECT_FALSE(view.findChild<QLabel *>("ai.connection.fixedBase")->isHidden());
    EXPECT_FALSE(view.findChild<QLabel *>("ai.connection.fixedHint")->isHidden());
    bool labelled = false;
    for (QLabel *l : view.findChildren<QLabel *>())
        labelled |= l->text() == L10n::settings(SettingsUIKey::compact_aiProvider);
    EXPECT_TRUE(labelled);
    // The menu offers no system model that Linux does not have.
    auto *providers = view.findChild<QComboBox *>("ai.connection.provider");
    ASSERT_TRUE(providers);
    for (int i = 0; i < providers->count(); ++i)
        EXPECT_NE(providers->itemData(i).toString(), rawValue(AIProviderKind::onDevice)) << i;
    EXPECT_EQ(providers->findText("Apple Intelligence"), -1);
    model.selectRegion("custom");
    EXPECT_FALSE(base->isHidden());
    EXPECT_FALSE(base->isReadOnly());
    EXPECT_TRUE(view.findChild<QLabel *>("ai.connection.fixedHint")->isHidden());
    EXPECT_EQ(base->placeholderText(), L10n::ai(AIUIKey::connection_customEndpoint));

    // No key is saved for this address: nothing to keep or remove is offered.
    auto *keyField = view.findChild<QLineEdit *>("ai.connection.key");
    ASSERT_TRUE(keyField);
    auto *remove = view.findChild<QPushButton *>("ai.connection.removeKey");
    ASSERT_TRUE(remove);
    EXPECT_TRUE(remove->isHidden());
    EXPECT_EQ(keyField->placeholderText(), L10n::ai(AIUIKey::connection_keyPlaceholder));

    // Removing the stored key asks first; Cancel keeps it.
    const QString account =
        AIProvider::keychainAccount(AIProviderKind::deepseek, QString::fromLatin1(server.baseURL("/v1")));
    clean.keys->write("sk-kept", account);
    model.setBase(QString::fromLatin1(server.baseURL("/v1")));
    EXPECT_TRUE(settle([&] { return !remove->isHidden(); }));
    EXPECT_EQ(keyField->placeholderText(), L10n::ai(AIUIKey::connection_savedKeyPlaceholder));
    int asked = 0;
    bool answer = false;
    view.confirmRemoveKey = [&] {
        ++asked;
        return answer;
    };
    remove->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(clean.keys->read(account, false), "sk-kept");
    EXPECT_FALSE(remove->isHidden());
    answer = true;
    remove->click();
    EXPECT_FALSE(clean.keys->read(account, false));
    EXPECT_TRUE(remove->isHidden());
    EXPECT_EQ(keyField->placeholderText(), L10n::ai(AIUIKey::connection_keyPlaceholder));

    // Stop while a test waits for a server that never answers.
    model.setKey("sk-test");
    model.setSelectedModel("m");
    model.testConnection();
    ASSERT_TRUE(model.busy());
    auto *stop = view.findChild<QPushButton *>("ai.connection.stop");
    ASSERT_TRUE(stop);
    EXPECT_FALSE(stop->isHidden());
    stop->click();
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.status(), L10n::ai(AIUIKey::connection_stopped));
    EXPECT_FALSE(model.isError());
    EXPECT_TRUE(stop->isHidden());

    model.selectProvider(AIProviderKind::ollama);
    EXPECT_FALSE(view.findChild<QLabel *>("ai.connection.ollamaDetail")->isHidden());
    for (QLabel *l : view.findChildren<QLabel *>()) {
        EXPECT_FALSE(l->isVisible() && l->text().contains(L10n::ai(AIUIKey::model_referenceDisclaimer)))
            << l->text().toStdString();
        // The model count ends without a separator when no note follows it.
        EXPECT_FALSE(l->isVisible() && l->text().trimmed().endsWith(QChar(0x00B7))) << l->text().toStdString();
    }

    // A local agent's program field says what it holds.
    model.selectProvider(AIProviderKind::localCLI);
    QLabel *programLabel = nullptr;
    for (QFormLayout *form : view.findChildren<QFormLayout *>())
        if (auto *label = qobject_cast<QLabel *>(form->labelForField(base->parentWidget()))) programLabel = label;
    ASSERT_TRUE(programLabel);
    EXPECT_EQ(programLabel->text(), L10n::ai(AIUIKey::cli_program));
}
