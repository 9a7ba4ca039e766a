#pragma once

#include <QString>

namespace tessaron {

// How a document rendered as a self-contained HTML page is presented: the
// page template's article, or a plain reading copy of a text.
enum class DocumentPresentation { article, transcription };

// The stylesheet a presentation adds to the page (none for an article).
inline QString documentPresentationCSS(DocumentPresentation presentation) {
    if (presentation == DocumentPresentation::article) return {};
    return QStringLiteral(
        "body{background:#fff;color:#242729;font-family:-apple-system,BlinkMacSystemFont,'PingFang SC','Hiragino "
        "Sans',sans-serif;font-size:16px;line-height:1.8}\n"
        "article{max-width:900px;padding:28px 36px 40px;border:0!important}\n"
        "ul,ol{padding-left:1.65em;margin:14px 0 22px}li{padding-left:.3em;margin:8px 0}li::marker{color:#545b59}\n"
        "strong{font-weight:650}p{margin:0 0 16px}h2,h3{color:inherit;border:0;background:none;padding:0}\n"
        "@media(max-width:500px){article{padding:22px 20px 30px}}");
}

} // namespace tessaron
