// The share requests of other features: a capture, library screenshots and a
// rendered page become the items of the local share.

#include "library/store/library_entry.h"
#include "library/store/library_store.h"
#include "localization/failure_sentence.h"
#include "localization/generated/sharing_ui_key.h"
#include "localization/l10n.h"
#include "share/local_share_model.h"
#include "controls/feedback_hud.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {
namespace {

void showLater(const QString &message) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [message] { FeedbackHUD::show(message); }, Qt::QueuedConnection);
}

} // namespace

void LocalShareModel::shareCapture(const QImage &image, std::function<void(bool)> done) {
    auto *watcher = new QFutureWatcher<QByteArray>();
    QObject::connect(watcher, &QFutureWatcher<QByteArray>::finished, this, [this, watcher, done] {
        watcher->deleteLater();
        QByteArray png;
        try {
            png = watcher->result();
        } catch (const std::exception &error) {
            showLater(L10n::describe(L10n::sharing(SharingUIKey::error_prepare), error));
            if (done) done(false);
            return;
        }
        const bool accepted = setSources(
            {ShareSource::fromBytes(L10n::sharing(SharingUIKey::file_screenshot), png, SharePreview::png)}, false);
        if (!accepted) showLater(status());
        if (done) done(accepted);
    });
    watcher->setFuture(QtConcurrent::run([image] { return encodeLibraryPNG(image); }));
}

bool LocalShareModel::share(const QList<LibraryEntry> &entries) {
    const bool usable = std::all_of(entries.begin(), entries.end(), [](const LibraryEntry &entry) {
        return !entry.vaultTransferID && !entry.deletedAt;
    });
    if (entries.isEmpty() || !usable) {
        showLater(L10n::sharing(SharingUIKey::error_vaultTransfer));
        return false;
    }
    QList<ShareSource> sources;
    const QString folder = LibraryStore::libraryDirectory();
    for (const LibraryEntry &entry : entries)
        sources.append(
            ShareSource::fromFile(QUrl::fromLocalFile(folder + QLatin1Char('/') + entry.file), SharePreview::png));
    setSources(sources, false);
    return true;
}

HTMLShareResult LocalShareModel::shareHTML(const QString &html, const QString &title, bool replacingActive) {
    LocalShareModel &target = *this;
    if (html.trimmed().isEmpty()) return {HTMLShareResult::failed, L10n::sharing(SharingUIKey::error_preview)};
    if (target.isActive() && !replacingActive) return {HTMLShareResult::conflict, {}};
    const QString name =
        core::leadingGraphemes(title, 100).replace(QLatin1Char('/'), QLatin1Char('-')) + QStringLiteral(".html");
    QString page = html;
    const qsizetype head = page.indexOf(QLatin1String("</head>"));
    if (page.contains(QLatin1String("<body data-template=")) && head >= 0) page.insert(head, readingStyle);
    const ShareSource source = ShareSource::fromBytes(name, page.toUtf8(), SharePreview::html);
    if (replacingActive) target.stop(L10n::sharing(SharingUIKey::stop_finished), true);
    if (target.setSources({source}, false)) return {HTMLShareResult::added, {}};
    return {HTMLShareResult::failed, target.status()};
}

} // namespace tessaron
