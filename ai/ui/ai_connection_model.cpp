#include "ai/ui/ai_connection_model.h"

#include "ai/ai_client.h"
#include "ai/ai_connection_store.h"
#include "ai/ai_key_store.h"
#include "ai/local_cli_files.h"
#include "analytics/analytics_client.h"
#include "analytics/analytics_operation.h"
#include "analytics/analytics_runtime_configuration.h"
#include "localization/count_text.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace tessaron {

namespace {

platform::UserDefaults &defaults() {
    return platform::UserDefaults::standard();
}

QString storedModel(AIProviderKind provider) {
    return provider == AIProviderKind::ollama ? AIProvider::ollamaModel(defaults())
                                              : AIProvider::model(provider, defaults());
}

QString regionOf(AIProviderKind provider, const QString &base) {
    const auto region = AIServiceRegion::matching(provider, base);
    return region ? region->id : QStringLiteral("local");
}

struct WorkFailure {
    std::exception_ptr error;
};

} // namespace

AIConnectionModel::AIConnectionModel(AIProviderKind provider, std::shared_ptr<AIKeyStore> keys, QObject *parent)
    : QObject(parent), provider_(provider), keys_(std::move(keys)) {
    fetchModels = [](const AIModelListRequest &request, const AICancelCheck &cancel) { return request.fetch(cancel); };
    savedState_ = savedStateSignature();
    base_ = AIProvider::baseURL(provider, defaults());
    regionID_ = regionOf(provider, base_);
    selectedModel_ = storedModel(provider);
    activeLabel_ = currentAIServiceLabel();
}

AIConnectionModel::~AIConnectionModel() {
    if (task_) task_->store(true);
}

QStringList AIConnectionModel::savedStateSignature() {
    const AIProviderKind current = AIProvider::current(defaults());
    return {rawValue(current), AIProvider::baseURL(current, defaults()), storedModel(current)};
}

void AIConnectionModel::setBase(const QString &base) {
    if (base == base_) return;
    base_ = base;
    // A key typed in this pane stays: people type the key and the address in
    // either order. What was saved is looked up per address in effectiveKey().
    fetched_.clear();
    useServerModels_ = false;
    cancelPendingWork();
    emit changed();
}

void AIConnectionModel::setStatus(const QString &status) {
    if (status == status_) return;
    status_ = status;
    emit changed();
}

void AIConnectionModel::setKey(const QString &key) {
    if (key == key_) return;
    key_ = key;
    fetched_.clear();
    useServerModels_ = false;
    cancelPendingWork();
    emit changed();
}

void AIConnectionModel::setSelectedModel(const QString &model) {
    if (model == selectedModel_) return;
    selectedModel_ = model;
    cancelPendingWork();
    emit changed();
}

void AIConnectionModel::setUseServerModels(bool on) {
    if (on == useServerModels_) return;
    useServerModels_ = on;
    emit changed();
}

void AIConnectionModel::cancelPendingWork() {
    generation_ = QUuid::createUuid();
    if (task_) task_->store(true);
    task_.reset();
    busy_ = false;
    status_.clear();
    isError_ = false;
    connectionVerified_ = false;
    emit changed();
}

AIConnectionModel::Draft AIConnectionModel::makeDraft() const {
    return {regionID_, base_, selectedModel_, key_, fetched_, useServerModels_};
}

QString AIConnectionModel::regionKey(const QString &id) const {
    return rawValue(provider_) + QLatin1Char(':') + id;
}

void AIConnectionModel::stashDraft() {
    drafts_[provider_] = makeDraft();
    regionDrafts_[regionKey(regionID_)] = makeDraft();
}

void AIConnectionModel::apply(const Draft &draft) {
    cancelPendingWork();
    regionID_ = draft.regionID;
    setBase(draft.base);
    setSelectedModel(draft.model);
    setKey(draft.key);
    fetched_ = draft.fetched;
    useServerModels_ = draft.server;
    emit changed();
}

AIConnectionModel::Draft AIConnectionModel::storedDraft(AIProviderKind provider) const {
    const QString base = AIProvider::baseURL(provider, defaults());
    return {regionOf(provider, base), base, storedModel(provider), QString(), {}, false};
}

void AIConnectionModel::selectProvider(AIProviderKind provider) {
    if (provider == provider_) return;
    stashDraft();
    cancelPendingWork();
    provider_ = provider;
    apply(drafts_.contains(provider) ? drafts_.value(provider) : storedDraft(provider));
    refreshLocalCLIIfSelected();
}

std::optional<AIServiceRegion> AIConnectionModel::selectedRegion() const {
    for (const AIServiceRegion &r : AIServiceRegion::regions(provider_))
        if (r.id == regionID_) return r;
    return std::nullopt;
}

void AIConnectionModel::selectRegion(const QString &id) {
    if (id == regionID_) return;
    std::optional<AIServiceRegion> region;
    for (const AIServiceRegion &r : AIServiceRegion::regions(provider_))
        if (r.id == id) region = r;
    if (!region) return;
    stashDraft();
    const QString base = AIConnectionStore::regionBaseURL(provider_, id, defaults()).value_or(region->base);
    QString model = AIConnectionStore::endpointModel(provider_, base, defaults())
                        .value_or(provider_ == AIProviderKind::qwen ? QStringLiteral("qwen3.7-plus")
                                                                    : AIProvider::defaultModel(provider_));
    const QString key = regionKey(id);
    // A region never visited starts with the key already typed for this
    // provider, so choosing another region does not lose it.
    apply(regionDrafts_.contains(key) ? regionDrafts_.value(key) : Draft{id, base, model, key_, {}, false});
}

QList<AIModelOption> AIConnectionModel::modelOptions() const {
    return AIModelOption::options(provider_, useServerModels_ ? fetched_ : QStringList(), selectedModel_);
}

void AIConnectionModel::reloadIfSettingsChanged() {
    if (savedState_ == savedStateSignature()) return;
    stashDraft();
    provider_ = AIProvider::current(defaults());
    apply(storedDraft(provider_));
    activeLabel_ = currentAIServiceLabel();
    savedState_ = savedStateSignature();
    emit changed();
}

void AIConnectionModel::validateEndpoint() const {
    if (!isCloud(provider_)) return;
    validateAIEndpoint(base_);
    const auto region = selectedRegion();
    if (region && region->id != QLatin1String("custom") && !region->matches(base_))
        throw AIError(AIError::modelUnavailable, L10n::ai(AIUIKey::connection_regionMismatch));
}

bool AIConnectionModel::hasStoredKey() const {
    if (!isCloud(provider_)) return false;
    const QString account = AIProvider::keychainAccount(provider_, base_);
    if (!storedKey_ || storedKey_->first != account)
        storedKey_.emplace(account, !keys_->read(account, false).value_or(QString()).isEmpty());
    return storedKey_->second;
}

std::optional<bool> AIConnectionModel::knownStoredKey() const {
    if (!isCloud(provider_)) return false;
    if (storedKey_ && storedKey_->first == AIProvider::keychainAccount(provider_, base_)) return storedKey_->second;
    return std::nullopt;
}

void AIConnectionModel::lookUpStoredKey() {
    if (knownStoredKey()) return;
    hasStoredKey();
    emit changed();
}

QString AIConnectionModel::effectiveKey() const {
    const QString typed = key_.trimmed();
    if (!typed.isEmpty()) return typed;
    return keys_->read(AIProvider::keychainAccount(provider_, base_), true).value_or(QString());
}

void AIConnectionModel::report(const std::exception &error) {
    status_ = L10n::describe(error);
    isError_ = true;
    emit changed();
}

void AIConnectionModel::startWork(std::function<QVariant(const AICancelCheck &)> work,
                                  std::function<void(const QVariant &)> done) {
    busy_ = true;
    const QUuid token = generation_;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    task_ = cancelled;
    emit changed();
    QPointer<AIConnectionModel> self(this);
    QThreadPool::globalInstance()->start([self, token, cancelled, work, done] {
        QVariant result;
        std::exception_ptr error;
        try {
            result = work([cancelled] { return cancelled->load(); });
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, token, cancelled, result, error, done] {
                if (!self || cancelled->load() || self->generation_ != token) return;
                self->task_.reset();
                self->busy_ = false;
                if (error) {
                    try {
                        std::rethrow_exception(error);
                    } catch (const AICancelledError &) {
                    } catch (const std::exception &e) {
                        self->report(e);
                    }
                    emit self->changed();
                    return;
                }
                done(result);
                emit self->changed();
            },
            Qt::QueuedConnection);
    });
}

void AIConnectionModel::loadModels() {
    cancelPendingWork();
    try {
        validateEndpoint();
    } catch (const std::exception &e) {
        return report(e);
    }
    const QString key = effectiveKey();
    // Without a key a cloud listing cannot start; say which field is missing
    // rather than sending the user elsewhere.
    if (isCloud(provider_) && key.isEmpty())
        return report(AIError(AIError::modelUnavailable, L10n::ai(AIUIKey::connection_required)));
    const AIModelListRequest request{provider_, base_, key};
    auto fetch = fetchModels;
    startWork([request, fetch](const AICancelCheck &cancel) { return QVariant(fetch(request, cancel)); },
              [this](const QVariant &result) {
                  fetched_ = result.toStringList();
                  useServerModels_ = true;
                  status_ = L10n::count(AIUIKey::connection_modelsLoaded, fetched_.size());
              });
}

LocalCLIConfiguration AIConnectionModel::agentConfiguration() const {
    LocalCLIConfiguration c;
    c.tool = localCLIToolFromRawValue(selectedModel_).value_or(LocalCLITool::codex);
    c.path = base_;
    return c;
}

void AIConnectionModel::testConnection() {
    cancelPendingWork();
    refreshLocalCLIState();
    try {
        validateEndpoint();
    } catch (const std::exception &e) {
        return report(e);
    }
    const AIProviderKind provider = provider_;
    const RemoteAIConfiguration remote{provider, base_, selectedModel_, isCloud(provider) ? effectiveKey() : QString()};
    if (isCloud(provider) && remote.key.isEmpty())
        return report(AIError(AIError::modelUnavailable, L10n::ai(AIUIKey::connection_required)));
    if ((isCloud(provider) || provider == AIProviderKind::ollama) && selectedModel_.trimmed().isEmpty())
        return report(AIError(AIError::modelUnavailable, L10n::ai(AIUIKey::connection_modelNeeded)));
    const LocalCLIConfiguration agent = agentConfiguration();
    const QString model = selectedModel_;
    const std::shared_ptr<AIKeyStore> keys = keys_;
    startWork(
        [=](const AICancelCheck &cancel) {
            const QString system = QStringLiteral("Reply briefly."), user = QStringLiteral("Reply OK.");
            if (isCloud(provider))
                remote.parseResponse(fetchAIResponse(remote.makeRequest(system, user, std::nullopt, 30), cancel));
            else if (provider == AIProviderKind::ollama)
                requestOllamaChat(model, system, user, 30, cancel);
            else if (provider == AIProviderKind::localCLI)
                agent.run(system, user, {}, 45, cancel);
            else
                sendAIRequest(*keys, system, user, provider, 30, cancel);
            return QVariant(true);
        },
        [this](const QVariant &) {
            connectionVerified_ = true;
            if (auto operation =
                    appAnalytics().begin(AnalyticsAction::aiConnectionReady, AnalyticsEntryPoint::unspecified))
                operation->finish(AnalyticsResult::success, AnalyticsError::none);
            status_ = L10n::ai(AIUIKey::connection_testSuccess);
        });
}

void AIConnectionModel::clearDraftKeys(const QString &base) {
    const QString normalized = trimmedEndpoint(base);
    const QString prefix = rawValue(provider_) + QLatin1Char(':');
    for (auto it = regionDrafts_.begin(); it != regionDrafts_.end(); ++it)
        if (it.key().startsWith(prefix) && trimmedEndpoint(it.value().base) == normalized) {
            it.value().key.clear();
            it.value().fetched.clear();
            it.value().server = false;
        }
    if (drafts_.contains(provider_) && trimmedEndpoint(drafts_[provider_].base) == normalized) {
        drafts_[provider_].key.clear();
        drafts_[provider_].fetched.clear();
        drafts_[provider_].server = false;
    }
}

void AIConnectionModel::save() {
    cancelPendingWork();
    try {
        if (provider_ == AIProviderKind::localCLI) agentConfiguration().resolveExecutable();
        if (provider_ == AIProviderKind::onDevice)
            throw AIError(AIError::modelUnavailable, L10n::ai(AIUIKey::device_requiresHardware));
        const QString base = base_.trimmed(), model = selectedModel_.trimmed();
        if (isCloud(provider_)) {
            validateEndpoint();
            if (effectiveKey().isEmpty())
                throw AIError(AIError::modelUnavailable, L10n::ai(AIUIKey::connection_required));
            if (model.isEmpty()) throw AIError(AIError::modelUnavailable, L10n::ai(AIUIKey::connection_modelNeeded));
            if (!key_.trimmed().isEmpty()) keys_->write(key_.trimmed(), AIProvider::keychainAccount(provider_, base));
        }
        if (provider_ == AIProviderKind::ollama && model.isEmpty()) throw AIError(AIError::notConfigured);
        AIConnectionStore::saveConnection(provider_, base, model, defaults());
    } catch (const std::exception &e) {
        return report(e);
    }
    storedKey_.reset();
    // The key now lives in the store; the models the server listed for this
    // address still stand, so the list the user chose from stays.
    const QStringList listed = fetched_;
    const bool server = useServerModels_;
    clearDraftKeys(base_);
    setKey(QString());
    fetched_ = listed;
    useServerModels_ = server;
    drafts_.remove(provider_);
    regionDrafts_.remove(regionKey(regionID_));
    savedState_ = savedStateSignature();
    activeLabel_ = currentAIServiceLabel();
    status_ = L10n::ai(AIUIKey::connection_saved);
    emit changed();
}

void AIConnectionModel::removeStoredKey() {
    cancelPendingWork();
    try {
        keys_->write(QString(), AIProvider::keychainAccount(provider_, base_));
    } catch (const std::exception &e) {
        return report(e);
    }
    storedKey_.reset();
    clearDraftKeys(base_);
    setKey(QString());
    drafts_.remove(provider_);
    regionDrafts_.remove(regionKey(regionID_));
    status_ = L10n::ai(AIUIKey::connection_keyRemoved);
    emit changed();
}

void AIConnectionModel::selectCLITool(LocalCLITool tool) {
    if (provider_ != AIProviderKind::localCLI || selectedModel_ == rawValue(tool)) return;
    if (const auto current = localCLIToolFromRawValue(selectedModel_)) cliPaths_[*current] = base_;
    setSelectedModel(rawValue(tool));
    setBase(cliPaths_.contains(tool) ? cliPaths_.value(tool) : AIConnectionStore::cliPath(tool, defaults()));
    refreshLocalCLIIfSelected();
}

QString AIConnectionModel::cliPath(LocalCLITool tool) const {
    if (selectedModel_ == rawValue(tool)) return base_;
    if (cliPaths_.contains(tool)) return cliPaths_.value(tool);
    return AIConnectionStore::cliPath(tool, defaults());
}

void AIConnectionModel::refreshLocalCLIIfSelected() {
    if (provider_ != AIProviderKind::localCLI) return;
    cancelPendingWork();
    refreshLocalCLIState();
}

void AIConnectionModel::refreshLocalCLIState() {
    cliEffectiveModel_.reset();
    cliService_.reset();
    cliConfigurationPath_.clear();
    if (provider_ == AIProviderKind::localCLI && localCLIToolFromRawValue(selectedModel_)) {
        const LocalCLIConfiguration c = agentConfiguration();
        cliConfigurationPath_ = agentConfigurationFile(c);
        try {
            const AgentModelAndEndpoint found = configuredModelAndEndpoint(c);
            cliEffectiveModel_ = found.model.value_or(L10n::ai(AIUIKey::cli_defaultModel));
            cliService_ = found.endpoint;
        } catch (const std::exception &e) {
            cliEffectiveModel_ = L10n::describe(e);
        }
    }
    emit changed();
}

} // namespace tessaron
