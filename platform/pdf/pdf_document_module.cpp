// The PDF module (libtessaron-pdf.so): the only code that links Qt's PDF
// library, loaded by platform::newPdfDocument() on first use.
#include "platform/pdf_document.h"

#include <QBuffer>
#include <QEventLoop>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPdfView>
#include <QPointer>

namespace tessaron::platform {

namespace {

class Document : public PdfDocument {
  public:
    Document() : document_(new QPdfDocument) {}
    ~Document() override {
        document_->close();
        delete document_;
    }

    Status read(const QByteArray &bytes) override {
        open(bytes);
        if (document_->status() == QPdfDocument::Status::Loading) {
            QEventLoop loop;
            QObject::connect(document_, &QPdfDocument::statusChanged, &loop, [&] {
                if (document_->status() != QPdfDocument::Status::Loading) loop.quit();
            });
            if (document_->status() == QPdfDocument::Status::Loading) loop.exec();
        }
        return status();
    }

    void read(const QByteArray &bytes, std::function<void(Status)> settled) override {
        open(bytes);
        const quint64 generation = generation_;
        if (!settling()) return settled(status());
        auto *once = new QObject(document_);
        QObject::connect(document_, &QPdfDocument::statusChanged, once,
                         [this, once, generation, settled = std::move(settled)] {
                             if (settling()) return;
                             once->deleteLater();
                             if (generation == generation_) settled(status());
                         });
    }

    void close() override {
        ++generation_;
        document_->close();
    }

    int pageCount() const override { return document_->pageCount(); }
    QSizeF pagePointSize(int page) const override { return document_->pagePointSize(page); }
    QImage render(int page, const QSize &pixels) override { return document_->render(page, pixels); }
    QString pageText(int page) override { return document_->getAllText(page).text(); }

    QWidget *pagesView(QWidget *parent) override {
        if (view_) return view_;
        auto *view = new QPdfView(parent);
        view->setDocument(document_);
        view->setPageMode(QPdfView::PageMode::MultiPage);
        view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
        view->setPageSpacing(0);
        view->setDocumentMargins({});
        view_ = view;
        return view;
    }

  private:
    void open(const QByteArray &bytes) {
        close();
        delete buffer_;
        buffer_ = new QBuffer(document_);
        buffer_->setData(bytes);
        buffer_->open(QIODevice::ReadOnly);
        document_->load(buffer_);
    }

    bool settling() const {
        const QPdfDocument::Status s = document_->status();
        return s == QPdfDocument::Status::Loading || s == QPdfDocument::Status::Unloading ||
               s == QPdfDocument::Status::Null;
    }

    Status status() const {
        if (document_->status() == QPdfDocument::Status::Ready) return Status::ready;
        // Without a password an encrypted document reports a wrong one.
        const QPdfDocument::Error error = document_->error();
        if (error == QPdfDocument::Error::IncorrectPassword || error == QPdfDocument::Error::UnsupportedSecurityScheme)
            return Status::locked;
        return Status::unreadable;
    }

    QPdfDocument *document_;
    QBuffer *buffer_ = nullptr;
    QPointer<QPdfView> view_;
    quint64 generation_ = 0;
};

} // namespace

} // namespace tessaron::platform

extern "C" __attribute__((visibility("default"))) tessaron::platform::PdfDocument *tessaron_pdf_document() {
    return new tessaron::platform::Document;
}
