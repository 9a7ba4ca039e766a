#pragma once

// A studio document shown as its printed pages, for pages that sit inside a
// window the user types in: a web view there, even hidden or gone again,
// turns the whole window over to GL composition for good, and every key
// press in the editor beside it then waits for the window to be composed.
// The document is laid out and printed off screen (its own window) and the
// PDF shown by a plain raster view.

#include "platform/pdf_document.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QStackedLayout;

namespace tessaron {

class StudioRenderedPages : public QWidget {
    Q_OBJECT
  public:
    explicit StudioRenderedPages(QWidget *parent = nullptr);
    ~StudioRenderedPages() override;

    // Lays the document out again unless it is the one shown.
    void setDocument(const QString &html);
    const QString &html() const { return html_; }
    bool isReady() const { return ready_; }
    // The loading or failure text; empty once the pages show.
    QString message() const;
    // The pages shown; none before they are.
    int pageCount() const;

  private:
    void render();
    void settle(quint64 generation, platform::PdfDocument::Status status);

    QStackedLayout *stack_ = nullptr;
    QLabel *message_ = nullptr;
    QWidget *pages_ = nullptr;
    std::unique_ptr<platform::PdfDocument> document_;
    QString unavailable_; // the sentence when the PDF module cannot be loaded
    QString html_;
    quint64 generation_ = 0;
    bool ready_ = false;
};

} // namespace tessaron
