#include "share/share_pages.h"

#include "localization/generated/sharing_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "share/share_language.h"

#include <QCryptographicHash>

#include <cmath>

namespace tessaron::SharePages {

const char *const countdownScript =
    "(function(){var t=document.getElementById('share-countdown'),f=document.getElementById('share-expiry-"
    "fallback');if(!t||!f)return;var total=Number(t.getAttribute('data-remaining-ms'));if(!isFinite(total)||"
    "total<0)return;var wall=Date.now(),mono=performance.now(),elapsed=0,timer=null;function two(n){return n<10?"
    "'0'+n:String(n);}function update(){elapsed=Math.max(elapsed,Date.now()-wall,performance.now()-mono);var left="
    "Math.max(0,Math.ceil((total-elapsed)/1000));f.hidden=true;t.hidden=false;if(left<=0){t.setAttribute('role',"
    "'status');t.setAttribute('aria-live','polite');t.textContent=t.getAttribute('data-expired');if(timer!==null)"
    "{clearInterval(timer);timer=null;}return true;}t.textContent=t.getAttribute('data-template').replace('{minutes}"
    "',two(Math.floor(left/60))).replace('{seconds}',two(left%60));return false;}if(update())return;timer="
    "setInterval(update,1000);document.addEventListener('visibilitychange',update);window.addEventListener("
    "'pageshow',update);window.addEventListener('focus',update);})();";

const char *const sharePageStyle =
    ":root{color-scheme:light dark;--bg:#f5f6f4;--paper:#fff;--ink:#24342e;--muted:#68756e;--line:#dee4df;"
    "--accent:#416759;--count:#c62828}"
    "@media (prefers-color-scheme:dark){:root{--bg:#171c19;--paper:#202823;--ink:#e1e8e3;--muted:#a4b3aa;"
    "--line:#38443d;--accent:#527b67;--count:#ff8d8d}}"
    "*{box-sizing:border-box}"
    "body{margin:0;background:var(--bg);color:var(--ink);font:15px/1.6 system-ui,-apple-system,\"Segoe UI\","
    "Roboto,\"Noto Sans\",sans-serif}"
    "main{max-width:900px;margin:28px auto;padding:0 24px}"
    ".receiver main{max-width:1600px;margin:20px auto;padding:0 32px}"
    ".entry main{max-width:1120px;padding:0 32px}"
    ".page-header{margin-bottom:12px}"
    ".masthead{display:flex;flex-wrap:wrap;justify-content:space-between;align-items:center;gap:12px}"
    "h1{font-size:26px;letter-spacing:-.6px;margin:6px 0 0}"
    "small,.muted{color:var(--muted)}"
    "nav a{font-size:13px;color:var(--muted);text-decoration:none;padding:5px 4px}"
    "nav a:hover{text-decoration:underline}nav a[aria-current]{color:var(--accent)}"
    "a:focus-visible,button:focus-visible,input:focus-visible{outline:2px solid var(--accent);outline-offset:3px}"
    ".card h2{font-size:17px;margin:0;overflow-wrap:anywhere;word-break:break-word}"
    ".expiry{font-size:13px}"
    ".expiry-countdown{color:var(--count);font-weight:750;font-variant-numeric:tabular-nums;white-space:nowrap}"
    ".card{background:var(--paper);border:1px solid var(--line);border-radius:14px;padding:20px;margin:14px 0}"
    ".receiver .card{padding:14px;margin:12px 0}"
    ".row{display:flex;flex-wrap:wrap;align-items:center}"
    ".file-header{gap:8px}.file-info{flex:1 1 260px;min-width:0}"
    ".file-actions{flex:0 0 auto;justify-content:flex-end;gap:8px}"
    ".button,button{display:inline-block;background:var(--accent);color:#fff;border:0;border-radius:8px;"
    "padding:9px 16px;text-decoration:none;font:inherit;cursor:pointer}"
    ".file-actions .button{font-size:14px;white-space:nowrap}"
    "img.preview{display:block;max-width:100%;max-height:82vh;object-fit:contain;border-radius:8px;"
    "margin-top:14px}"
    "iframe{display:block;width:100%;height:78vh;height:calc(100vh - 240px);min-height:480px;margin-top:14px;"
    "border:1px solid var(--line);border-radius:8px;background:#fff}"
    "footer{font-size:12px;color:var(--muted);margin-top:20px}"
    ".error{color:#b34b35}.error:empty{display:none}"
    ".entry .page-header{text-align:center;margin-bottom:26px}"
    ".entry .masthead{justify-content:center;margin-bottom:64px}"
    ".entry h1{font-size:30px}"
    ".access-card{max-width:460px;margin:0 auto;padding:32px 36px;border-radius:20px;text-align:center;"
    "box-shadow:0 12px 40px rgba(0,0,0,.08)}"
    ".access-symbol{width:52px;height:52px;border-radius:16px;margin:0 auto 12px;display:flex;"
    "align-items:center;justify-content:center;color:var(--accent);background:var(--bg)}"
    ".access-symbol svg{width:28px;height:28px}"
    ".access-card form{display:flex;flex-direction:column;gap:10px;margin-top:16px}"
    ".access-card label{font-size:13px;color:var(--muted)}"
    "#code{width:100%;height:60px;text-align:center;font-size:28px;letter-spacing:12px;caret-color:"
    "var(--accent);border:1px solid var(--line);border-radius:10px;background:var(--paper);color:var(--ink)}"
    "#code:focus{outline:2px solid var(--accent);outline-offset:0}"
    "#code[aria-invalid=true]{border-color:#b34b35}"
    ".access-card button{width:100%;min-height:46px;border-radius:10px;display:flex;align-items:center;"
    "justify-content:center;gap:8px}"
    ".access-card button svg{width:18px;height:18px}"
    ".access-card button:hover{filter:brightness(1.1)}.access-card button:active{filter:brightness(.9)}"
    ".entry footer{text-align:center;max-width:460px;margin:20px auto 0}"
    "@media (max-width:600px){main,.receiver main{padding:0 12px;margin:12px auto}.entry main{padding:0 20px}"
    "h1{font-size:23px}.entry h1{font-size:27px}.card,.receiver .card{padding:12px;border-radius:12px}"
    ".file-info{flex-basis:100%}.file-actions{justify-content:flex-start}"
    "iframe{height:72vh;min-height:360px}}";

QString escapeHTML(const QString &text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    out.replace(QLatin1Char('\''), QLatin1String("&#39;"));
    return out;
}

QByteArray countdownScriptHashSource() {
    const QByteArray digest = QCryptographicHash::hash(QByteArray(countdownScript), QCryptographicHash::Sha256);
    return "'sha256-" + digest.toBase64() + "'";
}

namespace {
QString t(const ShareLanguage &language, SharingUIKey key, const QStringList &arguments = {}) {
    return escapeHTML(language.text(key, arguments));
}
} // namespace

QString sharePage(const ShareLanguage &language, const QString &bodyClass, const QString &navigation,
                  const QString &body) {
    const QString id = language.language().id;
    const QString title = t(language, SharingUIKey::title);
    QString page;
    page += QStringLiteral("<!doctype html><html lang=\"") + id +
            QStringLiteral("\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
                           "initial-scale=1\"><meta name=\"referrer\" content=\"same-origin\"><title>Tessaron · ") +
            title + QStringLiteral("</title>\n<style>") + QString::fromUtf8(sharePageStyle) +
            QStringLiteral("</style></head><body class=\"") + bodyClass + QStringLiteral("\"><main>\n");
    page += QStringLiteral("<header class=\"page-header\"><div class=\"masthead\"><small>Tessaron · ") + title +
            QStringLiteral("</small>") + navigation + QStringLiteral("</div><h1>") +
            t(language, SharingUIKey::web_heading) + QStringLiteral("</h1><p class=\"muted subtitle\">") +
            t(language, SharingUIKey::web_subtitle) + QStringLiteral("</p></header>\n");
    page += body + QStringLiteral("\n<footer>") + t(language, SharingUIKey::web_privacy) +
            QStringLiteral("</footer></main></body></html>");
    return page;
}

QString languageNavigation(const QString &prefix, const ShareLanguage &language) {
    QStringList links;
    for (const InterfaceLanguage &entry : L10n::registry().available(LanguageAvailability::released)) {
        QString link = QStringLiteral("<a href=\"") + escapeHTML(prefix) + QStringLiteral("/lang/") + entry.id +
                       QStringLiteral("\" lang=\"") + entry.id + QLatin1Char('"');
        if (entry.id == language.language().id)
            link += QStringLiteral(" aria-current=\"true\" style=\"font-weight:600\"");
        link += QLatin1Char('>') + escapeHTML(entry.nativeName) + QStringLiteral("</a>");
        links.append(link);
    }
    return QStringLiteral("<nav aria-label=\"Language\">") + links.join(QStringLiteral(" · ")) +
           QStringLiteral("</nav>");
}

QByteArray accessPage(const QString &prefix, const QString &error, const ShareLanguage &language) {
    QString body;
    body += QStringLiteral(
                "<section class=\"card access-card\" aria-labelledby=\"gate-title\">\n<div class=\"access-symbol\" "
                "aria-hidden=\"true\"><svg viewBox=\"0 0 32 32\" fill=\"none\" stroke=\"currentColor\" "
                "stroke-width=\"1.6\" stroke-linecap=\"round\" stroke-linejoin=\"round\"><path d=\"M16 5v14m-5-5 5 5 "
                "5-5M7 19v6a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2v-6\"/></svg></div>\n<h2 id=\"gate-title\">") +
            t(language, SharingUIKey::web_gate_title) +
            QStringLiteral("</h2><p class=\"muted access-hint\" id=\"code-hint\">") +
            t(language, SharingUIKey::web_gate_hint) + QStringLiteral("</p>\n");
    body += QStringLiteral("<form method=\"post\" action=\"") + prefix +
            QStringLiteral("/auth\">\n<label for=\"code\">") + t(language, SharingUIKey::code_label) +
            QStringLiteral("</label>\n");
    body += QStringLiteral("<input id=\"code\" name=\"code\" type=\"text\" inputmode=\"numeric\" pattern=\"[0-9]{6}\" "
                           "minlength=\"6\" maxlength=\"6\" autocomplete=\"off\" spellcheck=\"false\" "
                           "placeholder=\"······\" required autofocus aria-describedby=\"code-hint code-error\" "
                           "aria-invalid=\"") +
            (error.isEmpty() ? QStringLiteral("false") : QStringLiteral("true")) + QStringLiteral("\" aria-label=\"") +
            t(language, SharingUIKey::web_gate_code) + QStringLiteral("\">\n");
    body += QStringLiteral("<p class=\"error\" id=\"code-error\" role=\"alert\">") + escapeHTML(error) +
            QStringLiteral("</p>\n<button type=\"submit\">") + t(language, SharingUIKey::web_gate_open) +
            QStringLiteral("<svg aria-hidden=\"true\" viewBox=\"0 0 20 20\" fill=\"none\" stroke=\"currentColor\" "
                           "stroke-width=\"1.5\" stroke-linecap=\"round\" stroke-linejoin=\"round\"><path d=\"M4 "
                           "10h12m-5-5 5 5-5 5\"/></svg></button>\n</form></section>");
    const QString navigation = prefix.isEmpty() ? QString() : languageNavigation(prefix, language);
    return sharePage(language, QStringLiteral("access entry"), navigation, body).toUtf8();
}

QByteArray deniedPage(const QString &message, const QString &code, const ShareLanguage &language) {
    const QString body = QStringLiteral("<section class=\"card\"><h2>") + t(language, SharingUIKey::web_denied_title) +
                         QStringLiteral("</h2><p>") + escapeHTML(message) + QStringLiteral("</p><p class=\"muted\">") +
                         t(language, SharingUIKey::web_denied_hint) + QStringLiteral("</p><small>") + escapeHTML(code) +
                         QStringLiteral("</small></section>");
    return sharePage(language, QStringLiteral("access"), QString(), body).toUtf8();
}

QString itemCard(const ShareBundle::Item &item, const QString &prefix, const ShareLanguage &language) {
    const QString id = item.id.toString(QUuid::WithoutBraces).toUpper();
    const QString view = prefix + QStringLiteral("/view/") + id;
    const QString download = prefix + QStringLiteral("/file/") + id;
    QString preview;
    QString read;
    if (SharePreviews::isImage(item.preview)) {
        preview = QStringLiteral("<a href=\"") + view + QStringLiteral("\"><img class=\"preview\" src=\"") + view +
                  QStringLiteral("\" alt=\"") + t(language, SharingUIKey::web_image_open) + QStringLiteral("\"></a>");
    } else if (item.preview == SharePreview::html) {
        preview = QStringLiteral("<iframe sandbox=\"\" src=\"") + view + QStringLiteral("\" title=\"") +
                  t(language, SharingUIKey::web_note_layout) + QStringLiteral("\"></iframe>");
        read = QStringLiteral("<a class=\"button\" href=\"") + view + QStringLiteral("\">") +
               t(language, SharingUIKey::web_note_read) + QStringLiteral("</a>");
    }
    const QString size = PresentationFormatting::bytes(item.size, ByteCountStyle::file, language.language().id);
    return QStringLiteral("<section class=\"card\"><div class=\"row file-header\"><div class=\"file-info\"><h2>") +
           escapeHTML(item.name) + QStringLiteral("</h2><small>") + escapeHTML(size) +
           QStringLiteral("</small></div><div class=\"row file-actions\">") + read +
           QStringLiteral("<a class=\"button\" href=\"") + download + QStringLiteral("\" download>") +
           t(language, SharingUIKey::web_file_save) + QStringLiteral("</a></div></div>") + preview +
           QStringLiteral("</section>");
}

QByteArray receiverPage(const QString &prefix, const QList<ShareBundle::Item> &items, const QDateTime &expires,
                        double remaining, const ShareLanguage &language) {
    double milliseconds = 0;
    if (std::isfinite(remaining)) milliseconds = remaining < 3600 ? std::max(remaining, 0.0) * 1000 : 3600000;
    const QString id = language.language().id;
    const QString expiryTime = PresentationFormatting::date(expires, DateStyle::none, DateStyle::medium, id);
    QString body;
    body += QStringLiteral("<p class=\"muted expiry\">") +
            escapeHTML(language.count(SharingUIKey::web_fileCount, items.size())) + QStringLiteral(" ·\n");
    body += QStringLiteral("<strong class=\"expiry-countdown\"><span id=\"share-countdown\" role=\"timer\" "
                           "aria-live=\"off\" hidden data-remaining-ms=\"") +
            QString::number(static_cast<qint64>(milliseconds)) + QStringLiteral("\" data-template=\"") +
            t(language, SharingUIKey::web_countdown, {QStringLiteral("{minutes}"), QStringLiteral("{seconds}")}) +
            QStringLiteral("\" data-expired=\"") + t(language, SharingUIKey::web_expired) +
            QStringLiteral("\"></span><span id=\"share-expiry-fallback\">") +
            t(language, SharingUIKey::web_expiresAt, {expiryTime}) + QStringLiteral("</span></strong> ·\n") +
            t(language, SharingUIKey::web_expiryHint) + QStringLiteral("</p>\n");
    body += QStringLiteral("<script>") + QString::fromUtf8(countdownScript) + QStringLiteral("</script>");
    for (const ShareBundle::Item &item : items) body += itemCard(item, prefix, language);
    const QString navigation = prefix.isEmpty() ? QString() : languageNavigation(prefix, language);
    return sharePage(language, QStringLiteral("receiver"), navigation, body).toUtf8();
}

} // namespace tessaron::SharePages
