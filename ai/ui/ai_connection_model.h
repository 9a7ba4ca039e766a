#pragma once

// The editable state behind the AI connection settings: provider, region,
// endpoint (for a local agent: its executable), model (its tool) and key stay
// an unsaved draft per provider and per region until save(). Main thread.

#include "ai/ai_model_list.h"
#include "ai/ai_provider_kind.h"
#include "ai/ai_service_region.h"
#include "ai/local_cli_configuration.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tessaron {

class AIKeyStore;

class AIConnectionModel : public QObject {
    Q_OBJECT
  public:
    struct Draft {
        QString regionID;
        QString base;
        QString model;
        QString key;
        QStringList fetched;
        bool server = false;
    };

    // `keys`: where saved keys are read, written and removed.
    AIConnectionModel(AIProviderKind provider, std::shared_ptr<AIKeyStore> keys, QObject *parent = nullptr);
    ~AIConnectionModel() override;

    AIProviderKind provider() const { return provider_; }
    const QString &regionID() const { return regionID_; }
    bool useServerModels() const { return useServerModels_; }
    const QString &base() const { return base_; }
    const QString &selectedModel() const { return selectedModel_; }
    const QString &key() const { return key_; }
    const QStringList &fetched() const { return fetched_; }
    const QString &status() const { return status_; }
    bool isError() const { return isError_; }
    bool busy() const { return busy_; }
    bool connectionVerified() const { return connectionVerified_; }
    const std::optional<QString> &cliEffectiveModel() const { return cliEffectiveModel_; }
    const std::optional<QString> &cliService() const { return cliService_; }
    const QString &cliConfigurationPath() const { return cliConfigurationPath_; }
    const QString &activeLabel() const { return activeLabel_; }
    // Whether a key is saved for the provider and address in the pane: asked
    // of the store without a prompt, once an address, again after a save or removal.
    bool hasStoredKey() const;
    // The answer already had for the address in the pane, without asking the
    // store (an address being typed is not looked up at every key).
    std::optional<bool> knownStoredKey() const;
    // Asks the store where the answer is not yet had; `changed` when it came.
    void lookUpStoredKey();

    void setBase(const QString &base);
    void setSelectedModel(const QString &model);
    void setKey(const QString &key);
    void setUseServerModels(bool on);
    // An information line of its own (not an error), e.g. after a stopped test.
    void setStatus(const QString &status);

    void selectProvider(AIProviderKind provider);
    void selectRegion(const QString &id);
    std::optional<AIServiceRegion> selectedRegion() const;
    QList<AIModelOption> modelOptions() const;
    void reloadIfSettingsChanged();

    void loadModels();
    void testConnection();
    void save();
    void removeStoredKey();
    void cancelPendingWork();

    void selectCLITool(LocalCLITool tool);
    QString cliPath(LocalCLITool tool) const;
    void refreshLocalCLIIfSelected();
    void refreshLocalCLIState();

    // How model lists are obtained (blocking; runs off the main thread).
    std::function<QStringList(const AIModelListRequest &, const AICancelCheck &)> fetchModels;

  signals:
    void changed();

  private:
    static QStringList savedStateSignature();
    void validateEndpoint() const;
    QString effectiveKey() const;
    Draft makeDraft() const;
    void stashDraft();
    void apply(const Draft &draft);
    Draft storedDraft(AIProviderKind provider) const;
    QString regionKey(const QString &id) const;
    void clearDraftKeys(const QString &base);
    void report(const std::exception &error);
    LocalCLIConfiguration agentConfiguration() const;
    // Runs `work` off the main thread; `done` gets its result or error on the main thread
    // while the generation is still current.
    void startWork(std::function<QVariant(const AICancelCheck &)> work, std::function<void(const QVariant &)> done);

    AIProviderKind provider_;
    std::shared_ptr<AIKeyStore> keys_;
    QString regionID_, base_, selectedModel_, key_, status_, cliConfigurationPath_, activeLabel_;
    bool useServerModels_ = false, isError_ = false, busy_ = false, connectionVerified_ = false;
    QStringList fetched_, savedState_;
    std::optional<QString> cliEffectiveModel_, cliService_;
    mutable std::optional<std::pair<QString, bool>> storedKey_;
    std::shared_ptr<std::atomic<bool>> task_;
    QUuid generation_ = QUuid::createUuid();
    QMap<AIProviderKind, Draft> drafts_;
    QMap<QString, Draft> regionDrafts_;
    QMap<LocalCLITool, QString> cliPaths_;
};

} // namespace tessaron
