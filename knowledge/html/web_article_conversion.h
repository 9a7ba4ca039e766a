#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tessaron {

// The readable article of a web page.
struct WebArticle {
    QString title;
    QString markdown;
    QUrl url;
    qsizetype textCharacterCount = 0; // non-whitespace characters
    bool isDirectory = false;         // mostly link text
    bool requiresAuthentication = false;

    // Without a count, it is the non-whitespace characters of `markdown`.
    static WebArticle make(const QString &title, const QString &markdown, const QUrl &url,
                           std::optional<qsizetype> textCharacterCount, bool isDirectory, bool requiresAuthentication);
    bool isReadable() const { return textCharacterCount >= 40 && !markdown.isEmpty() && !requiresAuthentication; }
};

namespace WebArticleConversion {
// Picks the article element of a page, makes its links absolute and
// converts it to Markdown; a sign-in or bot-check page comes back with
// `requiresAuthentication`. Fails as the HTML conversion does.
WebArticle convert(const QString &html, const QUrl &url, const std::function<bool()> &isCancelled = {});
} // namespace WebArticleConversion

} // namespace tessaron
