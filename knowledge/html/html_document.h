#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"
#include "knowledge/notes/vault_error.h"

#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tessaron {

// A failure of the HTML side: a document that cannot be parsed or a
// selector outside the supported subset.
class HtmlError : public Error, public LocalizedError {
  public:
    explicit HtmlError(const QString &message) : Error(QStringLiteral("html"), 1, message) {}
    std::optional<QString> errorDescription() const override;
};

struct HtmlNode {
    enum Kind { Document, Element, Text, Other };
    Kind kind = Other;
    QString tag; // lower case, elements only
    QList<std::pair<QString, QString>> attributes;
    QString text; // text nodes only, entities decoded
    HtmlNode *parent = nullptr;
    std::vector<HtmlNode *> children;

    bool isElement() const { return kind == Element; }
    bool hasAttribute(const QString &name) const;
    QString attribute(const QString &name) const; // empty when missing
    void setAttribute(const QString &name, const QString &value);
    bool hasClass(const QString &name) const;
    std::vector<HtmlNode *> elementChildren() const;
    // Descendant text, spaced at block boundaries, trimmed and collapsed.
    QString textContent() const;
};

// A parsed HTML document (gumbo underneath) that can be queried with a
// small CSS selector subset and pruned. Nodes live as long as the document;
// removal only detaches them, so earlier selections stay valid.
class HtmlDocument {
  public:
    // The parser's work can grow with the square of the page (it walks its
    // stack of open elements for most tags and characters), so any page
    // above `inProcessBytes` is parsed by the parser program, in the
    // sandbox of untrusted documents, under a CPU limit of a few seconds
    // and killed when `isCancelled` turns true (polled every 20 ms). A
    // smaller page is parsed here: its worst case is a fraction of a second.
    // A tree nesting elements deeper than `maximumNesting`, with more than
    // `maximumNodes` nodes or an element with more than `maximumAttributes`
    // attributes, and a page the parser could not finish within its limits,
    // fail with NoteDocumentError::tooLarge; a stop with OperationCancelled;
    // a parser that could not run with HtmlError.
    static constexpr qsizetype maximumNesting = 2'000;
    static constexpr qsizetype maximumNodes = 500'000;
    static constexpr qsizetype maximumAttributes = 256;
    static constexpr qsizetype inProcessBytes = 16'384;
    static HtmlDocument parse(const QString &html, const std::function<bool()> &isCancelled = {});
    // The parser program, where the application's resources hold it; empty
    // when they do not.
    static QString parserProgram();

    HtmlNode *root() const { return document_; }
    HtmlNode *body() const;
    // Text of the first "title" element, trimmed and collapsed.
    QString title() const;

    // Elements under `scope` (itself included) matching a selector group of
    // type, "#id", ".class", "[attr]", "[attr=value]" and ":not(...)"
    // compounds; document order. A selector outside that: HtmlError.
    static std::vector<HtmlNode *> select(const HtmlNode *scope, const QString &selectors);
    static void remove(HtmlNode *node);
    // The same for many nodes, each parent's children gone through once.
    static void remove(const std::vector<HtmlNode *> &nodes);
    // Collapsed text of several elements, joined with a space.
    static QString text(const std::vector<HtmlNode *> &elements);

  private:
    std::shared_ptr<std::deque<HtmlNode>> nodes_;
    HtmlNode *document_ = nullptr;
};

namespace html {
// ICU's \s: tab, line feed, form feed, carriage return and separators.
bool isSpace(QChar c);
QString collapsedWhitespace(const QString &text); // runs to one space, trimmed
} // namespace html

} // namespace tessaron
