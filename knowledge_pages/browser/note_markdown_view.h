#pragma once

// Read-only Markdown of a note or captured text. Notes may come from
// documents, web pages or the AI and carry links and images of any scheme:
// only images of the note's own folder (below the knowledge folder) and
// studio assets ("tovik-asset:") are loaded, and a clicked link opens only
// when it is http, https or mailto. Nothing is ever fetched from the network
// and no "file:" or script URL is followed.

#include "knowledge/markdown/math_content.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

namespace tessaron {

class MathImageRenderer;

namespace ReadingLinks {
// http and https with a host, or mailto with an address.
bool opens(const QUrl &url);
} // namespace ReadingLinks

// The bytes of a studio asset; an empty loader leaves assets unloaded.
using NoteAssetLoader = std::function<std::optional<QByteArray>(const QUuid &)>;

class NoteMarkdownView : public QTextBrowser {
    Q_OBJECT
  public:
    // Largest width an image is shown at, in logical pixels.
    static constexpr int imageWidthLimit = 720;

    explicit NoteMarkdownView(NoteAssetLoader assets, QWidget *parent = nullptr);

    // A note file below `libraryRoot`: its local images load.
    void setNote(const QString &markdown, const QString &notePath, const QString &libraryRoot);
    // Text that is no note file: no image loads.
    void setMarkdownText(const QString &markdown);
    // The body font; set before the text, the text is laid out once.
    void setTextFont(const QFont &font);
    // Formulas shown typeset by `renderer`, as pictures set in the text (no
    // web page in the window: it would take the wheel and make the window
    // recreate its surface). Set before the text. Without it, formulas stay
    // as written.
    void typesetFormulas(MathImageRenderer &renderer) { formulaRenderer_ = &renderer; }

    // A long text is still being read on a worker (the text shown before
    // it stays until then).
    bool reading() const { return reading_; }

    // Where an allowed link goes (the desktop's handler unless replaced).
    std::function<void(const QUrl &)> openLink;

    QVariant loadResource(int type, const QUrl &name) override;
    // What a click on a link does; refused schemes do nothing.
    void activate(const QUrl &url);

  protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    void fitHeight();
    void replaceText(const QString &markdown);
    void layOut();
    static QString withFormulasPlaced(const QString &html, const QList<MathContent::Expression> &formulas);
    struct Shown {
        QString html;
        QList<MathContent::Expression> formulas; // "tessaron-block:formula/N" -> formula
    };
    // The HTML of `markdown`, its formulas set as pictures unless `failed`
    // says they cannot be typeset (none without it).
    static Shown shownOf(const QString &markdown, const std::function<bool(const QString &)> &failed);
    void adopt(QTextDocument *read, qint64 cost);
    void watchDocument();
    QImage formulaPicture(const MathContent::Expression &formula);

    NoteAssetLoader assets_;
    QString notePath_;
    QString libraryRoot_;
    bool settingText_ = false;
    bool adopting_ = false;
    MathImageRenderer *formulaRenderer_ = nullptr;
    QString markdown_;
    QList<MathContent::Expression> formulas_; // "tessaron-block:formula/N" -> formula
    // Render requests made for this text: pictures a full cache pushed out are
    // not asked for without end.
    int formulaRequests_ = 0;
    bool formulasAsked_ = false;
    QImage placeholder_; // the picture of a formula not typeset yet, for this text
    // Markdown longer than this is read on a worker; a text that costs more
    // to lay out (markdown/layout_cost.h) or a document of more blocks (each
    // table cell is one) than these is laid out a piece at a time, never
    // whole at once.
    static constexpr qsizetype wholeReadingLimit = 32'000;
    static constexpr qsizetype typesetReadingLimit = 4'000;
    static constexpr qint64 wholeLayoutCost = 64'000;
    static constexpr int wholeLayoutBlocks = 2'000;
    // What the tables of `markdown` add to its layout cost; a text whose
    // tables cost more than a whole layout is read on a worker however short.
    static qint64 tableCost(QStringView markdown);
    bool laidOutWhole() const;
    void atStart();
    qint64 cost_ = 0; // of the text shown
    qint64 generation_ = 0;
    bool reading_ = false;
    QSizeF laidOut_; // of the pieces laid out so far
};

} // namespace tessaron
