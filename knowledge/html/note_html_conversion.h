#pragma once

#include <QString>

#include <functional>

namespace tessaron {

struct HtmlNode;

struct NoteHTMLResult {
    QString title;
    QString markdown;
    bool degraded = false; // something had no Markdown form
};

// Turns an HTML document into a note body. Fails as HtmlDocument::parse
// does, with NoteDocumentError::tooLarge past 100 levels or 100,000 nodes,
// and OperationCancelled once `isCancelled` answers true.
namespace NoteHTMLConversion {
NoteHTMLResult convert(const QString &html, const std::function<bool()> &isCancelled = {});
// The same rendering of one element of an already parsed document.
QString render(const HtmlNode *element, bool &degraded, const std::function<bool()> &isCancelled = {});
} // namespace NoteHTMLConversion

} // namespace tessaron
