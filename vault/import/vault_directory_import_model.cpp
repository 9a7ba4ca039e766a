#include "vault/import/vault_directory_import_model.h"

#include "core/serial_queue.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_store.h"

#include <QPointer>
#include <QThreadPool>

namespace tessaron::vault {

namespace {

QString scanFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const VaultCancelled &) {
        return L10n::vault(VaultUIKey::import_cancelled);
    } catch (const VaultSourceError &e) {
        return e.userText();
    } catch (const Error &e) {
        return L10n::describe(e);
    } catch (...) {
        // A failure of no known kind has no sentence of its own: the folder could not be read.
    }
    return L10n::vault(VaultUIKey::import_unreadable);
}

} // namespace

VaultDirectoryImportModel::VaultDirectoryImportModel(QObject *parent) : QObject(parent) {}

VaultDirectoryImportModel::~VaultDirectoryImportModel() {
    if (task_) task_->request_stop();
}

int VaultDirectoryImportModel::remainingCount() const {
    return plan_ ? int(plan_->items.size()) - int(progress_.completed.size()) : 0;
}

qint64 VaultDirectoryImportModel::totalBytes() const {
    qint64 total = 0;
    if (plan_)
        for (const VaultImportItem &item : plan_->items) total += item.identity.size;
    return total;
}

void VaultDirectoryImportModel::reset() {
    generation_ = QUuid::createUuid();
    if (task_) task_->request_stop();
    task_.reset();
    visible_ = false;
    plan_.reset();
    progress_ = VaultImportProgress{};
    error_.clear();
    phase_ = Phase::scanning;
    emit changed();
}

void VaultDirectoryImportModel::stop() {
    if (task_) task_->request_stop();
}

void VaultDirectoryImportModel::begin(const QString &folder, int depthLimit) {
    reset();
    visible_ = true;
    phase_ = Phase::scanning;
    const QUuid generation = generation_;
    auto task = std::make_shared<std::stop_source>();
    task_ = task;
    QPointer<VaultDirectoryImportModel> self(this);
    emit changed();
    QThreadPool::globalInstance()->start([self, generation, task, folder, depthLimit] {
        std::optional<VaultImportPlan> plan;
        std::exception_ptr error;
        try {
            plan = VaultDirectorySource::makePlan(folder, depthLimit, task->get_token());
            if (task->stop_requested()) throw VaultCancelled(); // a plan after the stop button is dropped
        } catch (...) {
            plan.reset();
            error = std::current_exception();
        }
        core::runOnMainThread([self, generation, plan = std::move(plan), error] {
            if (!self || self->generation_ != generation) return;
            self->task_.reset();
            if (plan) {
                self->plan_ = plan;
                self->phase_ = Phase::preview;
            } else {
                self->error_ = scanFailure(error);
                self->phase_ = Phase::finished;
            }
            emit self->changed();
        });
    });
}

void VaultDirectoryImportModel::start(std::shared_ptr<VaultStore> store, const QUuid &session,
                                      std::optional<QUuid> folder) {
    if (isBusy() || !plan_ || remainingCount() < 1) return;
    phase_ = Phase::running;
    error_.clear();
    const QUuid generation = generation_;
    const VaultImportPlan plan = *plan_;
    const VaultImportProgress starting = progress_;
    auto task = std::make_shared<std::stop_source>();
    task_ = task;
    QPointer<VaultDirectoryImportModel> self(this);
    emit changed();
    QThreadPool::globalInstance()->start([self, generation, task, plan, starting, store, session, folder] {
        const auto report = [self, generation](const VaultImportProgress &progress) {
            core::runOnMainThread([self, generation, progress] {
                if (!self || self->generation_ != generation || self->phase_ != Phase::running) return;
                self->progress_ = progress;
                emit self->changed();
            });
        };
        const VaultImportProgress ended =
            VaultDirectoryImporter::run(plan, *store, session, folder, starting, report, task->get_token());
        core::runOnMainThread([self, generation, ended] {
            if (!self || self->generation_ != generation) return;
            self->task_.reset();
            self->progress_ = ended;
            self->phase_ = Phase::finished;
            emit self->changed();
        });
    });
}

} // namespace tessaron::vault
