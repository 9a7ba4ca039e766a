#include "knowledge/html/web_article_conversion.h"

#include "knowledge/html/html_document.h"
#include "knowledge/html/note_html_conversion.h"

#include "knowledge/notes/vault_error.h"

#include <QRegularExpression>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
    qsizetype paragraphs = 0;
    qsizetype images = 0;
};

double score(const HtmlNode *e, const Statistics &s) {
    const qsizetype bonus = e->tag == u"article" ? std::min<qsizetype>(s.text / 4, 300) : 0;
    return double(s.text) - 0.75 * double(s.linkText) + 12.0 * double(std::min<qsizetype>(s.paragraphs, 15)) +
           double(bonus);
}

// The figures of every element under `top` in one pass from the leaves up,
// so that nested candidates cost no more than the page: the non-whitespace
// characters of its text, of the text of each link in it (a link inside a
// link counted again), its paragraphs, list items and preformatted blocks,
// and its images.
std::unordered_map<const HtmlNode *, Statistics> statistics(const HtmlNode *top) {
    std::unordered_map<const HtmlNode *, Statistics> figures;
    std::vector<std::pair<const HtmlNode *, bool>> stack{{top, false}};
    while (!stack.empty()) {
        const auto [node, leaving] = stack.back();
        stack.pop_back();
        if (!leaving) {
            stack.push_back({node, true});
            for (const HtmlNode *child : node->children)
                if (child->kind != HtmlNode::Text) stack.push_back({child, false});
            continue;
        }
        Statistics s;
        for (const HtmlNode *child : node->children) {
            if (child->kind == HtmlNode::Text) {
                s.text += nonWhitespace(child->text);
                continue;
            }
            const Statistics &c = figures[child];
            s.text += c.text;
            s.linkText += c.linkText;
            s.paragraphs += c.paragraphs;
            s.images += c.images;
        }
        if (node->isElement()) {
            if (node->tag == u"a") s.linkText += s.text;
            if (node->tag == u"p" || node->tag == u"pre" || node->tag == u"li") ++s.paragraphs;
            if (node->tag == u"img") ++s.images;
        }
        figures[node] = s;
    }
    return figures;
}

void checkCancellation(const std::function<bool()> &isCancelled) {
    if (isCancelled && isCancelled()) throw OperationCancelled();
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

WebArticle convert(const QString &html, const QUrl &url, const std::function<bool()> &isCancelled) {
    HtmlDocument document = HtmlDocument::parse(html, isCancelled);
    HtmlNode *top = document.root();
    HtmlDocument::remove(HtmlDocument::select(
        top, QStringLiteral("script,style,noscript,template,iframe,object,embed,svg,canvas,[hidden],"
                            "[aria-hidden=true],[inert]")));
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    std::vector<HtmlNode *> hidden;
    for (HtmlNode *e : HtmlDocument::select(top, QStringLiteral("[style]"))) {
        const QString style = e->attribute(QStringLiteral("style")).toLower().remove(space);
        if (style.contains(QStringLiteral("display:none")) || style.contains(QStringLiteral("visibility:hidden")))
            hidden.push_back(e);
    }
    HtmlDocument::remove(hidden);
    checkCancellation(isCancelled);
    QString title = document.title();
    const std::vector<HtmlNode *> passwords = HtmlDocument::select(top, QStringLiteral("input[type=password]"));
    const bool hasPassword = !passwords.empty();
    const bool hasChallenge =
        !HtmlDocument::select(top, QStringLiteral("#challenge-form,.g-recaptcha,.h-captcha")).empty();
    // Every form around a password field goes; each ancestor is looked at
    // once however many fields it holds.
    std::unordered_set<const HtmlNode *> seen;
    std::vector<HtmlNode *> signIn;
    for (HtmlNode *field : passwords)
        for (HtmlNode *up = field->parent; up && seen.insert(up).second; up = up->parent)
            if (up->isElement() && up->tag == u"form") signIn.push_back(up);
    HtmlDocument::remove(signIn);
    HtmlDocument::remove(HtmlDocument::select(top, QStringLiteral("nav,footer,[role=navigation],.sidebar,.toc,button,"
                                                                  "input:not([type=checkbox]),textarea,select")));
    checkCancellation(isCancelled);

    const std::unordered_map<const HtmlNode *, Statistics> figures = statistics(top);
    const auto figuresOf = [&](const HtmlNode *e) {
        const auto it = figures.find(e);
        return it == figures.end() ? Statistics{} : it->second;
    };
    HtmlNode *best = nullptr;
    double bestScore = 0;
    qsizetype bestText = 0;
    HtmlNode *strong = nullptr;
    double strongScore = 0;
    qsizetype strongText = 0;
    for (HtmlNode *candidate : HtmlDocument::select(
             top, QStringLiteral("article,main,[role=main],[itemprop=articleBody],.post-content,.entry-content"))) {
        const Statistics s = figuresOf(candidate);
        if (s.text < 40) continue;
        const double value = score(candidate, s);
        if (!best || value > bestScore) {
            best = candidate;
            bestScore = value;
            bestText = s.text;
        }
        const bool isStrong = candidate->tag == u"article" || candidate->hasAttribute(QStringLiteral("itemprop")) ||
                              candidate->hasClass(QStringLiteral("post-content")) ||
                              candidate->hasClass(QStringLiteral("entry-content"));
        if (isStrong && (!strong || value > strongScore)) {
            strong = candidate;
            strongScore = value;
            strongText = s.text;
        }
    }
    if (strong && double(strongText) >= 0.5 * double(bestText)) best = strong;

    if (hasChallenge || (hasPassword && !best)) return WebArticle::make(title, {}, url, 0, false, true);
    HtmlNode *root = best ? best : document.body();
    if (!root) return WebArticle::make(title, {}, url, 0, false, false);

    const std::vector<HtmlNode *> headings = HtmlDocument::select(root, QStringLiteral("h1,h2"));
    if (!headings.empty()) {
        const QString heading = headings.front()->textContent().trimmed();
        if (!heading.isEmpty()) title = heading;
    }
    const Statistics stats = figuresOf(root);
    for (HtmlNode *link : HtmlDocument::select(root, QStringLiteral("a[href]"))) {
        const QUrl resolved = url.resolved(QUrl(link->attribute(QStringLiteral("href"))));
        const QString scheme = resolved.scheme().toLower();
        if (resolved.isValid() && (scheme == u"http" || scheme == u"https"))
            link->setAttribute(QStringLiteral("href"), resolved.toString(QUrl::FullyEncoded));
    }
    // A list item without text or image is dropped; dropping one changes no
    // figure of an item around it.
    std::vector<HtmlNode *> emptyItems;
    for (HtmlNode *item : HtmlDocument::select(root, QStringLiteral("li"))) {
        const Statistics s = figuresOf(item);
        if (s.text == 0 && s.images == 0) emptyItems.push_back(item);
    }
    HtmlDocument::remove(emptyItems);
    checkCancellation(isCancelled);
    bool degraded = false;
    const QString markdown = NoteHTMLConversion::render(root, degraded, isCancelled);
    return WebArticle::make(title, markdown, url, stats.text, stats.text / 2 < stats.linkText, false);
}

} // namespace WebArticleConversion

} // namespace tessaron
