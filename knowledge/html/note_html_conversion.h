#pragma once

#include <QString>

#include <atomic>

namespace tessaron {

struct HtmlNode;

struct NoteHTMLResult {
    QString title;
    QString markdown;
    bool degraded = false; // something had no Markdown form
};

// Turns an HTML document into a note body. Pure; fails with HtmlError,
// NoteDocumentError::tooLarge past 100 levels or 100,000 nodes, and
// OperationCancelled when `cancelled` becomes true.
namespace NoteHTMLConversion {
NoteHTMLResult convert(const QString &html, const std::atomic_bool *cancelled = nullptr);
// The same rendering of one element of an already parsed document.
QString render(const HtmlNode *element, bool &degraded, const std::atomic_bool *cancelled = nullptr);
} // namespace NoteHTMLConversion

} // namespace tessaron
