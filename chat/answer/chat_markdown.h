#pragma once

// AI answers in Markdown, complete or cut off anywhere, as a flat list of
// blocks the answer view lays out one after another. A small line grammar of
// its own: display math is protected by placeholder lines, reference links
// are rewritten as inline links, images become blocks. Pure and thread-safe.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

namespace tessaron::ChatMarkdown {

struct Image {
    QString source;
    QString alt;
    std::optional<QString> title;
    bool operator==(const Image &) const = default;
};

enum class TableAlignment { left, center, right };

struct Paragraph {
    QString text;
    bool operator==(const Paragraph &) const = default;
};
struct Heading {
    int level = 1;
    QString text;
    bool operator==(const Heading &) const = default;
};
struct Quote {
    QString text;
    bool operator==(const Quote &) const = default;
};
struct Math {
    QString text;
    bool operator==(const Math &) const = default;
};
struct Item {
    QString marker;
    QString text;
    int level = 0;
    std::optional<bool> checked;
    bool operator==(const Item &) const = default;
};
struct Code {
    QString language;
    QString source;
    bool isComplete = false;
    bool operator==(const Code &) const = default;
};
struct Table {
    QList<QStringList> rows;
    QList<TableAlignment> alignments;
    bool operator==(const Table &) const = default;
};
struct ImageBlock {
    Image image;
    bool operator==(const ImageBlock &) const = default;
};
struct Divider {
    bool operator==(const Divider &) const = default;
};

using Block = std::variant<Paragraph, Heading, Quote, Math, Item, Code, Table, ImageBlock, Divider>;

QList<Block> parse(const QString &text);

// Where the last part of a long answer can be parsed on its own: the start of
// a heading or plain paragraph line after a blank line, outside code fences,
// at least `tail` characters before the end and at most four times that.
// -1 when there is none, or when reference definitions may reach across.
qsizetype tailStart(const QString &text, qsizetype tail);

// Streaming answers: each call gets the whole text so far. When the text only
// grew, the blocks before the last point where nothing later can change them
// are kept and only the rest is parsed; the result always equals parse(text).
class IncrementalParser {
  public:
    IncrementalParser();
    ~IncrementalParser();
    QList<Block> parse(const QString &text);
    // The same parse as a change: the first `kept` blocks equal those of the
    // previous call and are not repeated; `tail` holds every block after them.
    struct Update {
        qsizetype kept = 0;
        QList<Block> tail;
    };
    Update update(const QString &text);
    // Characters parsed again by the last call (for tests and benchmarks).
    qsizetype lastParsedLength() const { return lastParsed_; }

    struct State;

  private:
    std::unique_ptr<State> state_;
    QList<Block> last_;
    qsizetype lastParsed_ = 0;
};

// Character-level scanning (links, images, reference definitions).
struct ScanBudget {
    qint64 remaining = 0;
    static std::shared_ptr<ScanBudget> forText(qsizetype characters);
    bool charge(qint64 steps);
};

struct Destination {
    QString source;
    std::optional<QString> title;
    qsizetype end = 0;
};

using Definitions = QHash<QString, Destination>;

struct ScanIndex;
std::shared_ptr<ScanIndex> scanIndex(const QString &text);

QString unescape(const QString &text);
QString normalizedLabel(const QString &label);
// The text with definition lines blanked, and the definitions (first wins).
std::pair<QString, Definitions> extractDefinitions(const QString &text);

struct ImageMatch {
    Image image;
    qsizetype start = 0; // in characters
    qsizetype end = 0;
};
QList<ImageMatch> imageMatches(const ScanIndex &index, const Definitions &definitions, ScanBudget &budget);
QString resolveReferences(const QString &text, const Definitions &definitions, const ScanIndex *index = nullptr,
                          ScanBudget *budget = nullptr);

QString codeLanguage(const QString &info);
std::optional<QList<TableAlignment>> tableAlignments(const QString &header, const QString &delimiter);

} // namespace tessaron::ChatMarkdown
