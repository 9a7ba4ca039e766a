#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"
#include "knowledge/notes/vault_error.h"

#include <QList>
#include <QString>

#include <deque>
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
    // Pages that would nest deeper are refused with NoteDocumentError::tooLarge
    // before parsing (the parser slows down with the square of the depth).
    static constexpr qsizetype maximumNesting = 2'000;
    static HtmlDocument parse(const QString &html);

    HtmlNode *root() const { return document_; }
    HtmlNode *body() const;
    // Text of the first "title" element, trimmed and collapsed.
    QString title() const;

    // Elements under `scope` (itself included) matching a selector group of
    // type, "#id", ".class", "[attr]", "[attr=value]" and ":not(...)"
    // compounds; document order. A selector outside that: HtmlError.
    static std::vector<HtmlNode *> select(const HtmlNode *scope, const QString &selectors);
    static void remove(HtmlNode *node);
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
