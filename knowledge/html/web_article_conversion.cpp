#include "knowledge/html/web_article_conversion.h"

#include "knowledge/html/html_document.h"
#include "knowledge/html/note_html_conversion.h"

#include <QRegularExpression>

namespace tessaron {

namespace {

qsizetype nonWhitespace(const QString &text) {
    qsizetype count = 0;
    for (QChar c : text)
        if (!c.isSpace()) ++count;
    return count;
}

struct Statistics {
    qsizetype text = 0;
    qsizetype linkText = 0;
    double score = 0;
};

Statistics statistics(const HtmlNode *e) {
    Statistics s;
    s.text = nonWhitespace(e->textContent());
    for (const HtmlNode *link : HtmlDocument::select(e, QStringLiteral("a")))
        s.linkText += nonWhitespace(link->textContent());
    const qsizetype paragraphs = qsizetype(HtmlDocument::select(e, QStringLiteral("p,pre,li")).size());
    const qsizetype bonus = e->tag == u"article" ? std::min<qsizetype>(s.text / 4, 300) : 0;
    s.score =
        double(s.text) - 0.75 * double(s.linkText) + 12.0 * double(std::min<qsizetype>(paragraphs, 15)) + double(bonus);
    return s;
}

} // namespace

WebArticle WebArticle::make(const QString &title, const QString &markdown, const QUrl &url,
                            std::optional<qsizetype> textCharacterCount, bool isDirectory,
                            bool requiresAuthentication) {
    return WebArticle{title,       markdown,
                      url,         textCharacterCount.value_or(nonWhitespace(markdown)),
                      isDirectory, requiresAuthentication};
}

namespace WebArticleConversion {

WebArticle convert(const QString &html, const QUrl &url, const std::atomic_bool *cancelled) {
    HtmlDocument document = HtmlDocument::parse(html);
    HtmlNode *top = document.root();
    for (HtmlNode *e : HtmlDocument::select(
             top, QStringLiteral("script,style,noscript,template,iframe,object,embed,svg,canvas,[hidden],"
                                 "[aria-hidden=true],[inert]")))
        HtmlDocument::remove(e);
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    for (HtmlNode *e : HtmlDocument::select(top, QStringLiteral("[style]"))) {
        const QString style = e->attribute(QStringLiteral("style")).toLower().remove(space);
        if (style.contains(QStringLiteral("display:none")) || style.contains(QStringLiteral("visibility:hidden")))
            HtmlDocument::remove(e);
    }
    QString title = document.title();
    const bool hasPassword = !HtmlDocument::select(top, QStringLiteral("input[type=password]")).empty();
    const bool hasChallenge =
        !HtmlDocument::select(top, QStringLiteral("#challenge-form,.g-recaptcha,.h-captcha")).empty();
    for (HtmlNode *form : HtmlDocument::select(top, QStringLiteral("form")))
        if (!HtmlDocument::select(form, QStringLiteral("input[type=password]")).empty()) HtmlDocument::remove(form);
    for (HtmlNode *e : HtmlDocument::select(top, QStringLiteral("nav,footer,[role=navigation],.sidebar,.toc,button,"
                                                                "input:not([type=checkbox]),textarea,select")))
        HtmlDocument::remove(e);

    HtmlNode *best = nullptr;
    Statistics bestStats;
    HtmlNode *strong = nullptr;
    Statistics strongStats;
    for (HtmlNode *candidate : HtmlDocument::select(
             top, QStringLiteral("article,main,[role=main],[itemprop=articleBody],.post-content,.entry-content"))) {
        const Statistics s = statistics(candidate);
        if (s.text < 40) continue;
        if (!best || s.score > bestStats.score) {
            best = candidate;
            bestStats = s;
        }
        const bool isStrong = candidate->tag == u"article" || candidate->hasAttribute(QStringLiteral("itemprop")) ||
                              candidate->hasClass(QStringLiteral("post-content")) ||
                              candidate->hasClass(QStringLiteral("entry-content"));
        if (isStrong && (!strong || s.score > strongStats.score)) {
            strong = candidate;
            strongStats = s;
        }
    }
    if (strong && double(strongStats.text) >= 0.5 * double(bestStats.text)) best = strong;

    if (hasChallenge || (hasPassword && !best)) return WebArticle::make(title, {}, url, 0, false, true);
    HtmlNode *root = best ? best : document.body();
    if (!root) return WebArticle::make(title, {}, url, 0, false, false);

    const std::vector<HtmlNode *> headings = HtmlDocument::select(root, QStringLiteral("h1,h2"));
    if (!headings.empty()) {
        const QString heading = headings.front()->textContent().trimmed();
        if (!heading.isEmpty()) title = heading;
    }
    const Statistics stats = statistics(root);
    for (HtmlNode *link : HtmlDocument::select(root, QStringLiteral("a[href]"))) {
        const QUrl resolved = url.resolved(QUrl(link->attribute(QStringLiteral("href"))));
        const QString scheme = resolved.scheme().toLower();
        if (resolved.isValid() && (scheme == u"http" || scheme == u"https"))
            link->setAttribute(QStringLiteral("href"), resolved.toString(QUrl::FullyEncoded));
    }
    for (HtmlNode *item : HtmlDocument::select(root, QStringLiteral("li")))
        if (item->textContent().trimmed().isEmpty() && HtmlDocument::select(item, QStringLiteral("img")).empty())
            HtmlDocument::remove(item);
    bool degraded = false;
    const QString markdown = NoteHTMLConversion::render(root, degraded, cancelled);
    return WebArticle::make(title, markdown, url, stats.text, stats.text / 2 < stats.linkText, false);
}

} // namespace WebArticleConversion

} // namespace tessaron
