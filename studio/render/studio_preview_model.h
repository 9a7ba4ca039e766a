#pragma once

// The export state of one rendered studio document: the chosen format, the
// HTML and the view that shows it, a busy flag and a status line. It makes
// the payload (the HTML itself, a PDF laid out again from the document, or
// a long PNG made from that PDF), saves it, copies the image, and prepares
// a share file in a private folder that goes when it is no longer needed.
// Linux has no share sheet: the file is shown in the file manager, opened
// with the default application or copied.

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace tessaron {

class StudioDocumentView;

class StudioPreviewModel : public QObject {
    Q_OBJECT
  public:
    enum class Format { png, html, pdf };

    explicit StudioPreviewModel(QObject *parent = nullptr);
    ~StudioPreviewModel() override;

    bool busy() const { return busy_; }
    const QString &status() const { return status_; }
    const QString &renderError() const { return renderError_; }
    Format format() const { return format_; }
    void setFormat(Format format);
    const QString &html() const { return html_; }
    const QString &title() const { return title_; }
    const QString &shareFile() const { return shareFile_; }
    bool canExport() const;

    static QString extension(Format format);
    static QString formatName(Format format);

    // From the rendered document: a render began, ended ready, or failed.
    void renderStarted();
    void rendered(StudioDocumentView *view, const QString &html, const QString &title);
    void renderFailed(const QString &message);
    // A line of the window's own in the footer (an import that failed); empty clears it.
    void setStatusText(const QString &status) { setStatus(status); }

    // The payload of the chosen format.
    QFuture<QByteArray> renderedData();
    // Asks `destination` for a file (empty: cancelled) and writes the payload there.
    std::function<QString(const QString &proposedName)> destination;
    QFuture<void> exportFile();
    QFuture<void> copyImage();
    // Writes the payload into a fresh private folder (the previous one goes).
    QFuture<void> prepareShare();
    void revealShare() const;
    void openShare() const;
    void copyShareFile();

    // The folder that holds share folders ($XDG_RUNTIME_DIR/tessaron-share),
    // and the removal of what an earlier run left there.
    static QString shareRoot();
    static void sweepShareFolders();

  signals:
    void changed();

  private:
    void setBusy(bool busy);
    void setStatus(const QString &status);
    void removeShareFolder();

    bool busy_ = false;
    QString status_;
    QString renderError_;
    Format format_ = Format::png;
    QString html_;
    QString title_;
    QPointer<StudioDocumentView> view_;
    QString shareFolder_;
    QString shareFile_;
};

} // namespace tessaron
