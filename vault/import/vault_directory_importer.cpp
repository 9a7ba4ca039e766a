#include "vault/import/vault_directory_importer.h"

#include "vault/store/secret_bytes.h"
#include "vault/session/private_vault_session.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_files.h"
#include "vault/store/vault_record.h"
#include "vault/store/vault_store.h"

namespace tessaron::vault::VaultDirectoryImporter {

namespace {

QString folderKey(const QString &name) {
    return name.normalized(QString::NormalizationForm_C).toLower();
}

std::optional<VaultRecord> earlierRecord(VaultStore &store, const QUuid &session, const QUuid &item) {
    for (const VaultRecord &r : store.list(session))
        if (r.sourceID == item) return r;
    return std::nullopt;
}

std::optional<QUuid> resolveFolders(VaultStore &store, const QUuid &session, std::optional<QUuid> parent,
                                    const QStringList &names) {
    for (const QString &raw : names) {
        const QString name = VaultFolder::validatedName(raw);
        std::optional<QUuid> found;
        for (const VaultFolder &f : store.listFolders(session))
            if (f.parentID == parent && folderKey(f.name) == folderKey(name)) {
                found = f.id;
                break;
            }
        parent = found ? found : std::optional<QUuid>(store.createFolder(name, parent, session).id);
    }
    return parent;
}

} // namespace

VaultImportProgress run(const VaultImportPlan &plan, VaultStore &store, const QUuid &session,
                        std::optional<QUuid> folder, VaultImportProgress progress,
                        const std::function<void(const VaultImportProgress &)> &report, std::stop_token stop) {
    progress.failures.clear();
    progress.stopped = false;
    auto say = [&] {
        if (report) report(progress);
    };
    for (const VaultImportItem &item : plan.items) {
        if (progress.completed.contains(item.id)) continue;
        try {
            if (stop.stop_requested()) throw VaultCancelled();
            store.list(session);
            progress.current = item.components.join(u'/');
            say();
            const QString fileName = item.components.last();
            const qsizetype dot = fileName.lastIndexOf(u'.');
            const QString extension = dot > 0 ? fileName.mid(dot + 1) : QString();
            const bool image = VaultDirectorySource::isPreviewImageExtension(extension.toLower()) &&
                               item.identity.size <= VaultDirectorySource::kImageBytes;
            std::optional<VaultDirectorySource::ImagePayload> payload;
            std::unique_ptr<VaultFileSource> source;
            if (image)
                payload = VaultDirectorySource::imagePayload(item, plan);
            else
                source = VaultDirectorySource::openItem(item, plan);
            struct Wipe {
                std::optional<VaultDirectorySource::ImagePayload> &p;
                ~Wipe() {
                    if (p && !p->png.isEmpty()) vault::wipe(p->png.data(), std::size_t(p->png.size()));
                }
            } wipe{payload};
            const std::optional<VaultRecord> earlier = earlierRecord(store, session, item.id);
            std::optional<QUuid> target;
            if (earlier) {
                target = earlier->folderID ? earlier->folderID : folder;
            } else {
                QStringList names{plan.name};
                names += item.components.mid(0, item.components.size() - 1);
                target = resolveFolders(store, session, folder, names);
            }
            if (payload)
                store.add(payload->png, earlier ? earlier->name : (dot > 0 ? fileName.left(dot) : fileName),
                          payload->width, payload->height, session, item.id, target, stop);
            else
                store.addFile(*source, earlier ? earlier->name : (dot > 0 ? fileName.left(dot) : fileName), extension,
                              session, item.id, target, {}, stop);
            if (earlier) progress.reused.insert(item.id);
            progress.completed.insert(item.id);
            say();
        } catch (const VaultCancelled &) {
            progress.stopped = true;
            break;
        } catch (const VaultError &e) {
            if (e.kind() == VaultError::locked) {
                progress.stopped = true;
                break;
            }
            progress.failures.insert(item.id, PrivateVaultSession::messageFor(std::current_exception()));
        } catch (const VaultSourceError &e) {
            progress.failures.insert(item.id, e.userText());
        } catch (...) {
            progress.failures.insert(item.id, PrivateVaultSession::messageFor(std::current_exception()));
        }
    }
    progress.current.clear();
    say();
    return progress;
}

} // namespace tessaron::vault::VaultDirectoryImporter
