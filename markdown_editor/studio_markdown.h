#pragma once

// The studio text as a QTextDocument: the Markdown source character for
// character, except that each image reference the editor can show is one
// object character carrying the reference's exact token. Characters a text
// document cannot hold as text (carriage returns, paragraph and frame marks,
// a literal object mark) become invisible object characters carrying
// themselves, so serialising the document gives back the Markdown exactly.

#include "core/content_attachment.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTextFormat>

#include <utility>

class QTextBlock;
class QTextBlockFormat;
class QTextCursor;
class QTextDocument;

namespace tessaron {

namespace StudioText {

// The object type of the studio's inline characters and their properties.
constexpr int objectType = QTextFormat::UserObject + 47;
constexpr int tokenProperty = QTextFormat::UserProperty + 470;
constexpr int pictureProperty = QTextFormat::UserProperty + 471; // bool: a picture, not a kept character

// A line whose layout would cost more than `lineBudget` is held as several
// blocks, so that a keystroke, a blink of the caret or a paint lays out only
// the part it touches: a block whose format carries `continuationProperty`
// goes on with the line of the block before it, and the break before it is
// no character of the Markdown.
constexpr int continuationProperty = QTextFormat::UserProperty + 472;
// Estimated layout cost of a grapheme, in units of one ASCII letter (about a
// quarter of a microsecond with Qt's shaper): colour emoji and joined
// sequences cost a few hundred, combining marks, right-to-left and CJK a few.
int graphemeCost(QStringView grapheme);
// A budget of about ten milliseconds of layout for any script.
constexpr qint64 lineBudget = 40'000;
bool continuesLine(const QTextBlock &block);
// `format` as the first block of a line, or as a part that goes on with it.
QTextBlockFormat lineStart(QTextBlockFormat format);
QTextBlockFormat lineContinuation(QTextBlockFormat format);
// Offsets where `line` (no line feeds) is cut into parts costing at most
// `budget` each, after a space where there is one in a part's second half,
// else at a grapheme boundary. `spent` is what the line's text before it
// already cost and comes back as the cost of the last part. `growing`, when
// given, is the budget of the part being filled: it doubles at each cut, up
// to `budget`, and comes back as the budget of the last part.
QList<qsizetype> lineCuts(QStringView line, qint64 &spent, qint64 budget = lineBudget, qint64 *growing = nullptr);
// What a text put in shows first (the caret's part, the first paint) is laid
// out before anything else: its first part costs at most this, and the next
// ones double up to `lineBudget`.
constexpr qint64 openingBudget = lineBudget / 16;

// What decides whether an image reference becomes a picture.
struct Pictures {
    QList<ContentAttachment> media;
    // Images of the document that are not studio assets, by token or by path.
    QMap<QString, QByteArray> images;
    bool operator==(const Pictures &) const = default;
};

struct Segment {
    enum class Kind { text, picture, kept };
    Kind kind = Kind::text;
    QString text; // the source text, the token, or the kept character
    bool operator==(const Segment &) const = default;
};

// The source cut into text, pictures and kept characters. A "tovik-asset:"
// reference is always a picture (a missing asset shows a placeholder); other
// references only when `pictures.images` holds their data.
QList<Segment> segments(const QString &markdown, const Pictures &pictures);

// The image data of a reference token, or empty.
QByteArray pictureData(const QString &token, const Pictures &pictures, bool *sticker = nullptr);

// The format of one inline character.
QTextCharFormat objectFormat(const QString &token, bool picture);
// Inserts the segments at the cursor (one undoable insertion when the
// caller brackets it in an edit block). `objects`, when given, receives
// what markdown() would give for the inserted range: the position and
// Markdown length of every inline character and of every break between
// the parts of a line (length 0).
void insert(QTextCursor &cursor, const QList<Segment> &segments, const QTextCharFormat &base,
            QList<std::pair<int, qsizetype>> *objects = nullptr);
void insert(QTextCursor &cursor, const QString &markdown, const Pictures &pictures, const QTextCharFormat &base);

// The Markdown of document positions [from, to): pictures and kept
// characters as their tokens, other objects as the image placeholder text,
// block breaks as line feeds. `to` < 0: the end.
// `objects`, when given, receives the position and Markdown length of every
// inline character in the range.
QString markdown(const QTextDocument &document, int from = 0, int to = -1,
                 QList<std::pair<int, qsizetype>> *objects = nullptr);
// Whether the document holds exactly these segments.
QList<Segment> segments(const QTextDocument &document);

// The document's text as its lines read, for finding in it: the break before
// a part that goes on with its line is no character, every other block break
// is a line feed, an inline character is U+FFFC. Offsets of the text map to
// document positions and back.
class LineText {
  public:
    explicit LineText(const QTextDocument &document);
    const QString &text() const { return text_; }
    // The document range [first, second) of the text's [offset, offset + length).
    std::pair<int, int> range(qsizetype offset, qsizetype length) const;
    // The text offset of a document position (a break's own position maps after it).
    qsizetype offset(int position) const;

  private:
    QString text_;
    QList<qsizetype> breaks_; // text offsets where a part's break was left out
};

// Every match of `query` in the document's lines, case ignored, in order and
// not overlapping, as document ranges; a match may run across the break
// between two parts of a line.
QList<std::pair<int, int>> findAll(const QTextDocument &document, const QString &query);

} // namespace StudioText

} // namespace tessaron
