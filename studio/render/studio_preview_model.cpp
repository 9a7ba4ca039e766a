#include "studio/render/studio_preview_model.h"

#include "ai/ai_errors.h"
#include "core/continuation.h"
#include "core/files.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/documents/article_share_styles.h"
#include "studio/render/studio_document_view.h"
#include "studio/render/studio_pdf.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QPromise>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace tessaron {

namespace {
using K = KnowledgeUIKey;

template <typename T> QFuture<T> failed(std::exception_ptr error) {
    QPromise<T> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

// The end of a sentence in the interface language.
QString fullStop() {
    return L10n::languageID().startsWith(QLatin1String("zh")) ? QStringLiteral("。") : QStringLiteral(".");
}
} // namespace

StudioPreviewModel::StudioPreviewModel(QObject *parent)
    : QObject(parent), title_(L10n::knowledge(K::shared_knowledge_share_defaultTitle)) {}

StudioPreviewModel::~StudioPreviewModel() {
    removeShareFolder();
}

void StudioPreviewModel::setFormat(Format format) {
    format_ = format;
    emit changed();
}

bool StudioPreviewModel::canExport() const {
    if (busy_ || !renderError_.isEmpty()) return false;
    return format_ == Format::html ? !html_.isEmpty() : bool(view_);
}

QString StudioPreviewModel::extension(Format format) {
    switch (format) {
    case Format::png:
        return QStringLiteral("png");
    case Format::html:
        return QStringLiteral("html");
    case Format::pdf:
        return QStringLiteral("pdf");
    }
    return {};
}

QString StudioPreviewModel::formatName(Format format) {
    switch (format) {
    case Format::png:
        return L10n::knowledge(K::export_png);
    case Format::html:
        return L10n::knowledge(K::export_html);
    case Format::pdf:
        return L10n::knowledge(K::export_pdf);
    }
    return {};
}

void StudioPreviewModel::renderStarted() {
    view_ = nullptr;
    html_.clear();
    renderError_.clear();
    emit changed();
}

void StudioPreviewModel::rendered(StudioDocumentView *view, const QString &html, const QString &title) {
    view_ = view;
    html_ = html;
    if (!title.trimmed().isEmpty()) title_ = title;
    renderError_.clear();
    emit changed();
}

void StudioPreviewModel::renderFailed(const QString &message) {
    view_ = nullptr;
    renderError_ = message;
    emit changed();
}

void StudioPreviewModel::setBusy(bool busy) {
    busy_ = busy;
    emit changed();
}

void StudioPreviewModel::setStatus(const QString &status) {
    status_ = status;
    emit changed();
}

QFuture<QByteArray> StudioPreviewModel::renderedData() {
    if (format_ == Format::html) {
        if (html_.isEmpty()) return failed<QByteArray>(std::make_exception_ptr(AIError(AIError::badResponse)));
        QPromise<QByteArray> promise;
        promise.start();
        promise.addResult(html_.toUtf8());
        promise.finish();
        return promise.future();
    }
    if (!view_) return failed<QByteArray>(std::make_exception_ptr(AIError(AIError::badResponse)));
    QFuture<QByteArray> pdf = StudioPdf::pdf(view_->html(), view_->width(), view_->height());
    if (format_ == Format::pdf) return pdf;
    return pdf.then(QtFuture::Launch::Async, [](const QByteArray &bytes) { return StudioPdf::longImagePNG(bytes); });
}

QFuture<void> StudioPreviewModel::exportFile() {
    if (busy_) return QtFuture::makeReadyFuture();
    setBusy(true);
    const Format format = format_;
    setStatus(L10n::knowledge(K::export_generatingPrefix) + formatName(format) + QStringLiteral("…"));
    QPointer<StudioPreviewModel> self(this);
    return renderedData() | core::then(this, [self, format](QFuture<QByteArray> done) {
               if (!self) return;
               try {
                   const QByteArray data = done.result();
                   const QString proposed = ArticleShareStyles::filename(self->title_) + u'.' + extension(format);
                   const QString path = self->destination ? self->destination(proposed) : QString();
                   if (path.isEmpty()) {
                       self->setStatus(L10n::knowledge(K::export_cancelled));
                   } else {
                       core::writeFileAtomically(path, data, core::FileProtection::Private);
                       self->setStatus(L10n::knowledge(K::export_savedPrefix) + formatName(format) + fullStop());
                   }
               } catch (const std::exception &error) {
                   self->setStatus(L10n::describe(error));
               }
               self->setBusy(false);
           });
}

QFuture<void> StudioPreviewModel::copyImage() {
    if (busy_ || format_ != Format::png) return QtFuture::makeReadyFuture();
    setBusy(true);
    QPointer<StudioPreviewModel> self(this);
    return renderedData() | core::then(this, [self](QFuture<QByteArray> done) {
               if (!self) return;
               try {
                   const QByteArray png = done.result();
                   const QImage image = QImage::fromData(png, "PNG");
                   if (image.isNull()) throw AIError(AIError::badResponse);
                   auto *mime = new QMimeData;
                   mime->setData(QStringLiteral("image/png"), png);
                   mime->setImageData(image);
                   QApplication::clipboard()->setMimeData(mime);
                   self->setStatus(L10n::knowledge(K::export_imageCopied));
               } catch (const std::exception &error) {
                   self->setStatus(L10n::describe(error));
               }
               self->setBusy(false);
           });
}

QString StudioPreviewModel::shareRoot() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime) || !QFileInfo(runtime).isDir())
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) return {};
    return QDir::cleanPath(runtime) + QStringLiteral("/tessaron-share");
}

void StudioPreviewModel::sweepShareFolders() {
    const QString root = shareRoot();
    if (root.isEmpty() || !QFileInfo(root).isDir() || core::isSymbolicLink(root)) return;
    const QDir folder(root);
    for (const QString &name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        core::removeTree(folder.filePath(name));
}

void StudioPreviewModel::removeShareFolder() {
    if (!shareFolder_.isEmpty()) core::removeTree(shareFolder_);
    shareFolder_.clear();
    shareFile_.clear();
}

QFuture<void> StudioPreviewModel::prepareShare() {
    if (busy_) return QtFuture::makeReadyFuture();
    setBusy(true);
    removeShareFolder();
    const Format format = format_;
    QPointer<StudioPreviewModel> self(this);
    return renderedData() | core::then(this, [self, format](QFuture<QByteArray> done) {
               if (!self) return;
               try {
                   const QByteArray data = done.result();
                   const QString root = shareRoot();
                   if (root.isEmpty()) throw core::FileError(ENOENT, QStringLiteral("no private runtime folder"));
                   core::ensurePrivateDirectory(root);
                   // A fresh folder of our own: mkdir fails on anything already there.
                   const QString folder = root + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
                   if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
                       throw core::FileError(errno, QStringLiteral("cannot make the share folder"));
                   self->shareFolder_ = folder;
                   const QString file =
                       folder + u'/' + ArticleShareStyles::filename(self->title_) + u'.' + extension(format);
                   core::writeFileAtomically(file, data, core::FileProtection::Private);
                   self->shareFile_ = file;
                   self->setStatus(L10n::knowledge(K::export_shareReady));
               } catch (const std::exception &error) {
                   self->setStatus(L10n::describe(error));
               }
               self->setBusy(false);
           });
}

void StudioPreviewModel::revealShare() const {
    if (!shareFile_.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(shareFile_).absolutePath()));
}

void StudioPreviewModel::openShare() const {
    if (!shareFile_.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(shareFile_));
}

void StudioPreviewModel::copyShareFile() {
    if (shareFile_.isEmpty()) return;
    auto *mime = new QMimeData;
    const QUrl url = QUrl::fromLocalFile(shareFile_);
    mime->setUrls({url});
    mime->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    QApplication::clipboard()->setMimeData(mime);
    setStatus(L10n::knowledge(K::export_fileCopied));
}

} // namespace tessaron
