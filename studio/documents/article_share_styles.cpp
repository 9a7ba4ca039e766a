#include "studio/documents/article_share_styles.h"

#include "core/text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

namespace tessaron::ArticleShareStyles {

namespace {

using K = KnowledgeUIKey;

struct StyleInfo {
    ArticleShareStyle value;
    const char *raw;
    K title;
    K detail;
    const char *paper;
    const char *ink;
    const char *accent;
    bool dark;
    bool sections;
    bool images;
};

const std::vector<StyleInfo> &infos() {
    static const std::vector<StyleInfo> table = {
        {ArticleShareStyle::mint, "mint", K::shareStyle_mint, K::shareStyle_mintHint, "#f6f5eb", "#184e3f", "#188868",
         false, true, true},
        {ArticleShareStyle::handwritten, "handwritten", K::shareStyle_handwritten, K::shareStyle_handwrittenHint,
         "#fffaf0", "#3d4354", "#516ba5", false, true, false},
        {ArticleShareStyle::technology, "technology", K::shareStyle_technology, K::shareStyle_technologyHint, "#101b2d",
         "#dfebf8", "#7bcce5", true, true, false},
        {ArticleShareStyle::editorial, "editorial", K::shareStyle_editorial, K::shareStyle_editorialHint, "#faf8f4",
         "#30302f", "#a95339", false, true, true},
        {ArticleShareStyle::clean, "clean", K::shareStyle_clean, K::shareStyle_cleanHint, "#ffffff", "#343a37",
         "#526f64", false, false, false},
        {ArticleShareStyle::paper, "paper", K::shareStyle_paper, K::shareStyle_paperHint, "#faf5eb", "#343a37",
         "#846b4e", false, false, false},
        {ArticleShareStyle::midnight, "midnight", K::shareStyle_midnight, K::shareStyle_midnightHint, "#20282b",
         "#e7ece9", "#a4c7ba", true, false, false},
    };
    return table;
}

const StyleInfo &info(ArticleShareStyle s) {
    return infos()[size_t(s)];
}

QString commonSheet(ArticleShareStyle s) {
    const StyleInfo &i = info(s);
    const QString paper = QString::fromLatin1(i.paper), ink = QString::fromLatin1(i.ink),
                  accent = QString::fromLatin1(i.accent);
    const QString muted = i.dark ? QStringLiteral("#b0bdb6") : QStringLiteral("#727970");
    const QString rule = i.dark ? QStringLiteral("#44514e") : QStringLiteral("#dcded5");
    const QString soft = i.dark ? QStringLiteral("#2a3437") : QStringLiteral("#88888809");
    const QString b = QStringLiteral("body[data-share]");
    QString css;
    css += QStringLiteral("html{background:") + paper + u'}';
    css += b + QStringLiteral("{background:") + paper + QStringLiteral(";color:") + ink +
           QStringLiteral(";font-size:16px;line-height:1.95;-webkit-print-color-adjust:exact}\n");
    css += b + QStringLiteral(" article{max-width:760px;padding:48px 48px 56px;border:0}");
    css +=
        b + QStringLiteral(" header{border:0;padding:0 0 26px;margin:0 0 30px;border-bottom:1px solid ") + rule + u'}';
    css += b + QStringLiteral(" header:before{content:'';display:block;width:32px;height:3px;background:") + accent +
           QStringLiteral(";margin-bottom:22px;border-radius:2px}\n");
    css += b + QStringLiteral(" .eyebrow{display:none}");
    css += b + QStringLiteral(" h1{font-size:2em;line-height:1.45;letter-spacing:-.02em}");
    css += b + QStringLiteral(" h2{font-family:inherit;font-size:1.3em;line-height:1.55;color:") + accent +
           QStringLiteral(";border:0;background:none;padding:0;margin:30px 0 12px}\n");
    css += b + QStringLiteral(" h3{font-size:1.12em;margin:24px 0 10px}");
    css += b + QStringLiteral(" p{margin-bottom:18px}");
    css += b + QStringLiteral(" blockquote{color:") + muted + QStringLiteral(";border-left:2px solid ") + accent +
           QStringLiteral(";background:") + soft + QStringLiteral(";padding:14px 18px;border-radius:0 8px 8px 0}\n");
    css += b + QStringLiteral(" pre{background:") + soft + QStringLiteral(";border:1px solid ") + rule +
           QStringLiteral(";color:") + ink + QStringLiteral(";font-size:13px}");
    css += b + QStringLiteral(" td{border-color:") + rule + u'}';
    css += b + QStringLiteral(" hr{border-color:") + rule + QStringLiteral("}\n");
    css += b + QStringLiteral(" figcaption{color:") + muted + QStringLiteral(";text-align:center}");
    css += b + QStringLiteral(" .diagram{background:white;padding:12px;border-radius:10px}");
    css += b + QStringLiteral(" .diagram figcaption{display:none}");
    css += b + QStringLiteral(" figure{margin:26px 0}");
    css += b + QStringLiteral(" a{color:") + accent + QStringLiteral("}\n");
    css += b + QStringLiteral(" .missing{color:") + muted + QStringLiteral(";border-color:") + rule + u'}';
    css += b + QStringLiteral(" .share-section{min-width:0}");
    css += b + QStringLiteral(" .share-gallery{display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:16px;"
                              "align-items:start;margin:24px 0}");
    css += b + QStringLiteral(" .share-gallery figure{margin:0;min-width:0}");
    css += b + QStringLiteral(" .share-gallery figure:first-child:nth-last-child(3){grid-column:1/-1}");
    css += b + QStringLiteral(" .share-gallery img{max-width:100%;height:auto}\n");
    css += QStringLiteral("@media(max-width:500px){") + b + QStringLiteral(" article{padding:30px 24px 38px}") + b +
           QStringLiteral(" h1{font-size:1.65em}}");
    return css;
}

QString ownBlock(ArticleShareStyle s) {
    const QString p = QStringLiteral("body[data-share=\"") + rawValue(s) + QStringLiteral("\"]");
    auto rule = [&](const QString &selector, const QString &declarations) {
        return p + (selector.isEmpty() ? QString() : u' ' + selector) + u'{' + declarations + u'}';
    };
    QString css = QStringLiteral("\n");
    switch (s) {
    case ArticleShareStyle::mint:
        css += rule({}, "line-height:1.9");
        css += rule("article", "padding:42px 32px 48px;counter-reset:chapter");
        css += rule("header", "padding:8px 10px 30px;border:0;margin-bottom:0");
        css += rule("header:before", "width:52px;height:5px;background:#188868;margin-bottom:22px");
        css += rule("h1", "font-size:2.7em;font-weight:800;letter-spacing:-.045em;line-height:1.3;text-wrap:balance");
        css += rule(".share-intro", "padding:4px 10px 18px;font-size:1.1em;color:#406755");
        css += rule(".share-section", "padding:26px 28px;margin:18px 0;background:linear-gradient(145deg,#e5f4e9,"
                                      "#f3faf3);border:1px solid #d1e7d6;border-radius:22px;box-shadow:0 8px 24px "
                                      "#194c3510");
        css += rule(".share-section h2", "margin:0 0 18px;font-weight:750;display:flex;align-items:baseline;gap:10px");
        css += rule(".share-section h2:before",
                    "counter-increment:chapter;content:counter(chapter,decimal-leading-zero);font-size:12px;font-"
                    "weight:650;padding:2px 8px;background:#cde6d5;border-radius:20px;color:#226347;flex-shrink:0");
        css += rule("strong", "color:#117654");
        css += rule("blockquote", "background:#ffffff99;border-left:3px solid #79b49b;color:#395b4c");
        css += rule("figure img", "border-radius:14px");
        css += rule(".share-section>:last-child", "margin-bottom:0");
        css += QStringLiteral("@media(max-width:500px){") + rule("article", "padding:28px 16px 32px") +
               rule("h1", "font-size:2.1em") + rule(".share-section", "padding:20px;border-radius:18px") + u'}';
        break;
    case ArticleShareStyle::handwritten:
        css += rule({}, "font-size:19px;line-height:2.05");
        css += rule("article", "position:relative;padding:48px 48px 48px 66px");
        css += rule("article:before", "content:'';position:absolute;top:0;bottom:0;left:39px;width:1px;background:"
                                      "#e9c4bc;pointer-events:none");
        css += rule("header", "border-bottom:1px dashed #bfb395;padding-bottom:24px");
        css += rule("header:before", "width:70px;height:18px;margin-bottom:18px;border-radius:2px;background:"
                                     "#e6cfa873;transform:rotate(-4deg)");
        css += rule("h1", "font-size:2.2em;font-weight:500;line-height:1.5;color:#3c526c");
        css += rule("h2", "font-weight:500;color:#485d7e;display:table;background:linear-gradient(#fffaf0 62%,#f7e49b "
                          "62%,#f7e49b 90%,#fffaf0 90%);padding:0 7px;margin-left:-7px");
        css += rule("strong", "font-weight:600;background:#f8e8ac;border-radius:2px;box-decoration-break:clone;-"
                              "webkit-box-decoration-break:clone");
        css += rule("blockquote", "position:relative;background:#fff2c9;border:0;border-radius:4px 14px 14px "
                                  "5px;color:#685339;padding:20px 24px;box-shadow:2px 4px 0 #dbcda329");
        css += rule("blockquote:before", "content:'';position:absolute;top:-7px;left:24px;width:54px;height:14px;"
                                         "background:#d3dcc9a6;transform:rotate(-3deg)");
        css += rule("figure.photo", "padding:10px;background:#fffdf8;border:1px solid #e3dccb;box-shadow:0 5px 12px "
                                    "#70572d0b;border-radius:4px");
        css += rule("figure.photo img", "border-radius:2px");
        css += rule("pre", "background:#f5f0e6");
        css += QStringLiteral("@media(max-width:500px){") + rule("article", "padding:32px 22px 32px 40px") +
               rule("article:before", "left:25px") + rule("h1", "font-size:1.8em") + u'}';
        break;
    case ArticleShareStyle::technology:
        css += rule({}, "line-height:1.9;background-image:linear-gradient(#a0c4ea08 1px,transparent 1px),linear-"
                        "gradient(90deg,#a0c4ea08 1px,transparent 1px);background-size:28px 28px");
        css += rule("article", "counter-reset:chapter;padding:42px 36px 48px");
        css += rule("header", "border:1px solid #365470;background:linear-gradient(130deg,#1b3651,#152339);border-"
                              "radius:16px;padding:28px;margin-bottom:24px");
        css += rule("header:before", "height:3px;width:52px;background:#7bcce5;box-shadow:0 0 16px #71c4e02e");
        css += rule("h1", "font-size:2.25em;font-weight:750;line-height:1.4;letter-spacing:-.03em;text-wrap:balance;"
                          "color:#eef6ff");
        css += rule(".share-intro", "color:#b6c8db;padding:0 6px");
        css += rule(".share-section", "border-top:1px solid #36506c;padding-top:24px;margin-top:28px");
        css += rule(".share-section h2", "margin-top:0;display:flex;gap:14px;align-items:baseline;font-weight:650");
        css += rule(".share-section h2:before", "counter-increment:chapter;content:counter(chapter,decimal-leading-"
                                                "zero) ' /';font:12px Menlo,monospace;color:#91a9c4;flex-shrink:0");
        css += rule("strong", "color:#a9e3f1");
        css += rule("blockquote", "border-left:2px solid #7bcce5;background:#192c42;color:#c8dced");
        css += rule("pre", "background:#0c1524;border:1px solid #35506b;box-shadow:inset 0 3px 0 "
                           "#426080;color:#dbedf8;border-radius:10px");
        css += p + QStringLiteral(" td,") + p + QStringLiteral(" hr{border-color:#36506c}");
        css += rule("tr:first-child", "background:#20364c");
        css += rule("figcaption", "color:#a8bed2");
        css += QStringLiteral("@media(max-width:500px){") + rule("article", "padding:24px 20px 32px") +
               rule("header", "padding:22px") + rule("h1", "font-size:1.8em") + u'}';
        break;
    case ArticleShareStyle::editorial:
        css += rule("article", "padding:48px 46px 56px;counter-reset:chapter");
        css += rule("header", "border-top:4px solid #a95339;border-bottom:1px solid #cfc5ba;padding:26px 0 "
                              "30px;margin-bottom:28px");
        css += rule("header:before", "display:none");
        css += rule("h1", "font-size:2.65em;font-weight:600;line-height:1.4;letter-spacing:-.04em;text-wrap:balance");
        css += rule(".share-intro", "font-size:1.12em;color:#6c625b;line-height:1.95");
        css += rule(".share-section", "margin-top:30px");
        css += rule(".share-section h2", "border-bottom:1px solid "
                                         "#ddd2c6;padding-bottom:12px;display:flex;align-items:baseline;gap:14px;font-"
                                         "size:1.4em");
        css += rule(".share-section h2:before", "counter-increment:chapter;content:counter(chapter,decimal-leading-"
                                                "zero);font:italic 24px Georgia,serif;color:#a95339;flex-shrink:0");
        css += rule("blockquote", "background:transparent;border:0;border-top:1px solid #d7c9bc;border-bottom:1px "
                                  "solid #d7c9bc;border-radius:0;padding:20px 8px;font-size:1.12em;color:#805343");
        css += rule("figure img", "border-radius:3px");
        css += rule("figcaption", "text-align:left;font-size:11px;padding-left:10px;border-left:2px solid #a95339");
        css += QStringLiteral("@media(max-width:500px){") + rule("article", "padding:28px 24px 36px") +
               rule("h1", "font-size:2em") + u'}';
        break;
    default:
        return {};
    }
    return css;
}

bool isForbidden(char32_t c) {
    switch (c) {
    case '/':
    case '\\':
    case ':':
    case '?':
    case '*':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default: {
        const auto category = QChar::category(c);
        return category == QChar::Other_Control || category == QChar::Other_Format;
    }
    }
}

} // namespace

const std::vector<ArticleShareStyle> &allCases() {
    static const std::vector<ArticleShareStyle> cases = {ArticleShareStyle::mint,       ArticleShareStyle::handwritten,
                                                         ArticleShareStyle::technology, ArticleShareStyle::editorial,
                                                         ArticleShareStyle::clean,      ArticleShareStyle::paper,
                                                         ArticleShareStyle::midnight};
    return cases;
}

QString rawValue(ArticleShareStyle s) {
    return QString::fromLatin1(info(s).raw);
}

std::optional<ArticleShareStyle> fromRawValue(const QString &raw) {
    for (const StyleInfo &i : infos())
        if (raw == QLatin1String(i.raw)) return i.value;
    return std::nullopt;
}

QString title(ArticleShareStyle s) {
    return L10n::knowledge(info(s).title);
}
QString detail(ArticleShareStyle s) {
    return L10n::knowledge(info(s).detail);
}
QString paper(ArticleShareStyle s) {
    return QString::fromLatin1(info(s).paper);
}
QString ink(ArticleShareStyle s) {
    return QString::fromLatin1(info(s).ink);
}
QString accent(ArticleShareStyle s) {
    return QString::fromLatin1(info(s).accent);
}
bool isDark(ArticleShareStyle s) {
    return info(s).dark;
}
bool groupsSections(ArticleShareStyle s) {
    return info(s).sections;
}
bool groupsImages(ArticleShareStyle s) {
    return info(s).images;
}

NoteTypeface typeface(ArticleShareStyle s, NoteTypeface draftTypeface) {
    switch (s) {
    case ArticleShareStyle::mint:
    case ArticleShareStyle::technology:
        return NoteTypeface::system;
    case ArticleShareStyle::handwritten:
        return NoteTypeface::lorvanite;
    case ArticleShareStyle::editorial:
        return NoteTypeface::song;
    default:
        return draftTypeface;
    }
}

QString css(ArticleShareStyle s) {
    return commonSheet(s) + ownBlock(s) +
           QStringLiteral("\n@media(max-width:500px){body[data-share] .share-gallery{grid-template-columns:1fr}}");
}

QString filename(const QString &title) {
    QStringList pieces;
    QString piece;
    for (char32_t c : title.toUcs4()) {
        if (isForbidden(c)) {
            if (!piece.isEmpty()) pieces.append(piece);
            piece.clear();
        } else {
            piece += QString::fromUcs4(&c, 1);
        }
    }
    if (!piece.isEmpty()) pieces.append(piece);
    QString joined = pieces.join(u' ');
    auto trimmable = [](QChar c) { return c.isSpace() || c == u'.'; };
    qsizetype start = 0, end = joined.size();
    while (start < end && trimmable(joined[start])) ++start;
    while (end > start && trimmable(joined[end - 1])) --end;
    joined = joined.mid(start, end - start);
    if (joined.isEmpty()) return L10n::knowledge(K::share_defaultTitle);
    const QStringList chars = core::graphemes(joined);
    return chars.size() <= 72 ? joined : chars.mid(0, 72).join(QString());
}

} // namespace tessaron::ArticleShareStyles
