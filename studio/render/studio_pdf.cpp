#include "studio/render/studio_pdf.h"

#include "imaging/image_encoding.h"
#include "ai/ai_errors.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "platform/pdf_document.h"
#include "platform/web_engine.h"
#include "studio/render/studio_document_view.h"

#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QVariantMap>

#include <cmath>
#include <memory>

namespace tessaron {

StudioPreviewError::StudioPreviewError(Case c)
    : Error(QStringLiteral("studio-preview"), int(c), QStringLiteral("preview error")) {}

std::optional<QString> StudioPreviewError::errorDescription() const {
    switch (code()) {
    case tooLong:
        return L10n::knowledge(KnowledgeUIKey::export_tooLongPDF);
    case imageTooLong:
        return L10n::knowledge(KnowledgeUIKey::export_tooLongPNG);
    case tooWide:
        return L10n::knowledge(KnowledgeUIKey::export_tooWide);
    }
    return std::nullopt;
}

namespace StudioPdf {

namespace {

const QString widthScript = QStringLiteral(R"((() => {
    let width = window.innerWidth;
    for (const wrapper of document.querySelectorAll('.note-table')) {
        const table = wrapper.querySelector('table');
        if (!table || table.getBoundingClientRect().width <= wrapper.clientWidth + 1) continue;
        let padding = 0;
        for (let node = wrapper.parentElement; node; node = node.parentElement) {
            const style = getComputedStyle(node);
            padding += parseFloat(style.paddingLeft) + parseFloat(style.paddingRight)
                + parseFloat(style.borderLeftWidth) + parseFloat(style.borderRightWidth);
        }
        width = Math.max(width, Math.ceil(table.getBoundingClientRect().width + padding + 2));
    }
    return width;
})())");

const QString tableStyleScript = QStringLiteral(R"((() => {
    if (!document.getElementById('tovik-table-export')) {
        const style = document.createElement('style'); style.id = 'tovik-table-export';
        style.textContent = 'article{max-width:none!important;width:100%}.note-table{overflow:visible}';
        document.head.appendChild(style);
    }
    return true;
})())");

const QString measureScript = QStringLiteral(R"(({height: document.documentElement.scrollHeight,
  complete: Array.from(document.querySelectorAll('.note-table')).every(w =>
    w.querySelector('table').getBoundingClientRect().right <= document.documentElement.clientWidth + 1 &&
    w.scrollWidth <= w.clientWidth + 1)}))");

// One export: an off-screen document view of its own, driven step by step.
class Job : public QObject {
  public:
    Job(const QString &html, int width, int height) : width_(width), height_(std::max(height, 1)) {
        promise_.start();
        // Never clicked: no picture preview.
        view_ = new StudioDocumentView({});
        // Laid out in a window of its own that nobody sees: far off screen,
        // never handed to the window manager, never focused, no taskbar entry.
        view_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                              Qt::WindowDoesNotAcceptFocus);
        view_->setAttribute(Qt::WA_ShowWithoutActivating);
        view_->setAttribute(Qt::WA_DontShowOnScreen);
        view_->move(-32000, -32000);
        view_->resize(width_, height_);
        view_->show();
        connect(view_, &StudioDocumentView::ready, this, [this] { widen(width_, 0); });
        connect(view_, &StudioDocumentView::failed, this,
                [this] { finish(std::make_exception_ptr(AIError(AIError::badResponse))); });
        view_->setDocument(html);
    }
    ~Job() override { delete view_; }
    QFuture<QByteArray> future() { return promise_.future(); }

  private:
    void run(const QString &script, std::function<void(const QVariant &)> next) {
        QPointer<Job> self(this);
        view_->page()->runJavaScript(script, [self, next](const QVariant &v) {
            if (self) next(v);
        });
    }
    void widen(int current, int count) {
        run(widthScript, [this, current, count](const QVariant &value) {
            bool ok = false;
            const double needed = value.toDouble(&ok);
            if (!ok || !(needed > 0) || needed > maximumWidth)
                return finish(std::make_exception_ptr(StudioPreviewError(StudioPreviewError::tooWide)));
            if (needed <= current + 1) return measure(current);
            const int wider = int(std::ceil(needed));
            view_->resize(wider, height_);
            run(tableStyleScript, [this, wider, count](const QVariant &) {
                // Give the page a moment to lay itself out at the new width.
                QTimer::singleShot(60, this, [this, wider, count] {
                    if (count == 3) return measure(wider);
                    widen(wider, count + 1);
                });
            });
        });
    }
    void measure(int width) {
        run(measureScript, [this, width](const QVariant &value) {
            const QVariantMap map = value.toMap();
            const QVariant complete = map.value(QStringLiteral("complete"));
            if (complete.typeId() != QMetaType::Bool || !complete.toBool())
                return finish(std::make_exception_ptr(StudioPreviewError(StudioPreviewError::tooWide)));
            bool ok = false;
            const double height = map.value(QStringLiteral("height")).toDouble(&ok);
            if (!ok || !(height > 0) || height > maximumHeight)
                return finish(std::make_exception_ptr(StudioPreviewError(StudioPreviewError::tooLong)));
            print(width, height);
        });
    }
    void print(int width, double height) {
        // CSS pixels are 3/4 of a point. One page holds the whole article
        // unless that is taller than viewers open; then the article runs on
        // over pages of that height.
        const double pageWidth = width * 0.75;
        // Pages of one height that share the article evenly, so that the
        // last one ends where the article does; a line of room on each for
        // what the page breaks push on.
        const double total = std::ceil(height) * 0.75 + 1;
        const double pages = std::ceil(total / maximumPageHeight);
        const double pageHeight = std::min(std::ceil(total / pages) + (pages > 1 ? 24 : 0), maximumPageHeight);
        const QPageLayout layout(
            QPageSize(QSizeF(pageWidth, pageHeight), QPageSize::Point, QString(), QPageSize::ExactMatch),
            QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point, QMarginsF(0, 0, 0, 0));
        QPointer<Job> self(this);
        view_->page()->printToPdf(layout, [self](const QByteArray &pdf) {
            if (!self) return;
            if (pdf.isEmpty()) return self->finish(std::make_exception_ptr(AIError(AIError::badResponse)));
            self->promise_.addResult(pdf);
            self->finish(nullptr);
        });
    }
    void finish(std::exception_ptr error) {
        if (done_) return;
        done_ = true;
        if (error) promise_.setException(error);
        promise_.finish();
        deleteLater();
    }

    QPromise<QByteArray> promise_;
    StudioDocumentView *view_ = nullptr;
    int width_, height_;
    bool done_ = false;
};

} // namespace

QFuture<QByteArray> pdf(const QString &html, int width, int height) {
    if (html.isEmpty() || width <= 0) {
        QPromise<QByteArray> failed;
        failed.start();
        failed.setException(std::make_exception_ptr(AIError(AIError::badResponse)));
        failed.finish();
        return failed.future();
    }
    return (new Job(html, width, height))->future();
}

QByteArray longImagePNG(const QByteArray &pdf) {
    std::optional<LibraryLoadFailure> unavailable;
    const std::unique_ptr<platform::PdfDocument> read = platform::newPdfDocument(&unavailable);
    if (!read) throw OnDemandLibraryUnavailable(unavailable.value_or(LibraryLoadFailure{}));
    platform::PdfDocument &document = *read;
    if (document.read(pdf) != platform::PdfDocument::Status::ready || document.pageCount() < 1)
        throw AIError(AIError::badResponse);
    const double width = document.pagePointSize(0).width();
    double total = 0;
    for (int i = 0; i < document.pageCount(); ++i) {
        const QSizeF size = document.pagePointSize(i);
        if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || size.width() <= 0 || size.height() <= 0)
            throw StudioPreviewError(StudioPreviewError::imageTooLong);
        total += size.height();
    }
    if (!std::isfinite(width) || width <= 0) throw StudioPreviewError(StudioPreviewError::imageTooLong);
    const double rows = std::ceil(total * pngWidth / width);
    if (!std::isfinite(rows) || rows < 1 || rows > maximumPNGHeight)
        throw StudioPreviewError(StudioPreviewError::imageTooLong);
    QImage image(pngWidth, int(rows), QImage::Format_RGB32);
    if (image.isNull()) throw StudioPreviewError(StudioPreviewError::imageTooLong);
    image.fill(Qt::white);
    QPainter painter(&image);
    double y = 0;
    for (int i = 0; i < document.pageCount(); ++i) {
        const QSizeF size = document.pagePointSize(i);
        const double scale = pngWidth / size.width();
        const QSize pixels(pngWidth, std::max(1, int(std::lround(size.height() * scale))));
        const QImage page = document.render(i, pixels);
        if (page.isNull()) throw AIError(AIError::badResponse);
        painter.drawImage(QPointF(0, y), page);
        y += size.height() * scale;
    }
    painter.end();
    const QByteArray png = encodePNG(image);
    if (png.isEmpty()) throw AIError(AIError::badResponse);
    return png;
}

} // namespace StudioPdf

} // namespace tessaron
