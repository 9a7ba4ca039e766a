#include "image/board/step_guide_export.h"

#include "image/render/image_composition.h"
#include "knowledge/notes/vault_writer.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "imaging/image_encoding.h"

namespace tessaron {

QString StepGuideExport::headingEscaped(const QString &text) {
    QString s = text;
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.remove(QLatin1Char('#'));
    s.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    s.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return s;
}

QString StepGuideExport::htmlEscaped(const QString &text) {
    QString s = text;
    s.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    s.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    s.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    s.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    s.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return s;
}

StepGuideExport StepGuideExport::build(const ImageDocument &d, const QHash<QUuid, QImage> &images) {
    if (!d.isValid()) throw ImageEditingError(ImageEditingError::invalid);
    StepGuideExport out;
    out.markdown = QStringLiteral("# ") + headingEscaped(d.title) + QStringLiteral("\n\n");
    QString sections;
    qint64 total = 0;
    for (size_t i = 0; i < d.pieces.size(); ++i) {
        const ImagePiece &piece = d.pieces[i];
        const auto it = images.constFind(piece.id);
        if (images.isEmpty() || it == images.constEnd() || it->isNull())
            throw ImageEditingError(ImageEditingError::missing);
        const QImage rendered = renderedImage(piece, *it, 0, true);
        if (rendered.isNull()) throw ImageEditingError(ImageEditingError::invalid);
        const QByteArray png = encodePNG(rendered);
        if (png.isEmpty()) throw ImageEditingError(ImageEditingError::invalid);
        out.images.insert(piece.id, png);
        total += png.size();
        if (total > imageByteLimit) throw ImageEditingError(ImageEditingError::limit);
        const QString label =
            L10n::image(ImageUIKey::shared_video_annotation_stepCount, {QString::number(qulonglong(i + 1))});
        const QString title = piece.stepTitle.value_or(QString()).trimmed();
        const QString suffix = title.isEmpty() ? QString() : QStringLiteral(" · ") + title;
        out.markdown += QStringLiteral("## ") + headingEscaped(label + suffix) + QStringLiteral("\n\n![](") +
                        VaultWriter::imageFilename(piece.id) + QStringLiteral(")\n\n") + piece.caption +
                        QStringLiteral("\n\n");
        QString caption = htmlEscaped(piece.caption);
        caption.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        sections +=
            QStringLiteral("<section><img alt=\"\" src=\"data:image/png;base64,") +
            QString::fromLatin1(png.toBase64()) + QStringLiteral("\"><div><h2><span style=\"color:#D9363E\">") +
            htmlEscaped(label) + QStringLiteral("</span>") + htmlEscaped(suffix) + QStringLiteral("</h2>") +
            // A step without a caption has no paragraph at all, not an empty one.
            (piece.caption.trimmed().isEmpty() ? QString() : QStringLiteral("<p>") + caption + QStringLiteral("</p>")) +
            QStringLiteral("</div></section>");
    }
    const StepGuideLayout layout = d.stepLayout.value_or(StepGuideLayout::vertical);
    QString style;
    switch (layout) {
    case StepGuideLayout::vertical:
        style = QStringLiteral("display:block");
        break;
    case StepGuideLayout::side:
        style =
            QStringLiteral("display:grid;grid-template-columns:minmax(0,1fr) minmax(0,1fr);gap:28px;align-items:start");
        break;
    case StepGuideLayout::compact:
        style = QStringLiteral(
            "display:grid;grid-template-columns:minmax(0,0.65fr) minmax(0,1.35fr);gap:28px;align-items:start");
        break;
    }
    const int margin = layout == StepGuideLayout::compact ? 24 : 40;
    out.html =
        QStringLiteral("<!doctype html><html lang=\"") + htmlEscaped(L10n::languageID()) +
        QStringLiteral("\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                       "content=\"width=device-width,initial-scale=1\"><meta http-equiv=\"Content-Security-Policy\" "
                       "content=\"default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; "
                       "form-action 'none'\"><title>") +
        htmlEscaped(d.title) +
        QStringLiteral(
            "</title>\n<style>body{margin:0;background:#f5f4f0;color:#333c3a;font:17px/1.7 "
            "'Noto Sans CJK SC','Noto Sans CJK',sans-serif}main{max-width:900px;margin:32px "
            "auto;padding:40px;box-sizing:border-box;background:white;border-radius:12px}h1{font-size:28px;line-height:"
            "1.4;margin:0 0 32px;overflow-wrap:anywhere}h2{font-size:19px;line-height:1.5;margin:0 0 "
            "12px}p{margin:0;overflow-wrap:anywhere}section{") +
        style + QStringLiteral(";margin-bottom:") + QString::number(margin) +
        QStringLiteral("px;break-inside:avoid}img{display:block;max-width:100%;height:auto;margin-bottom:16px}div{min-"
                       "width:0}@media(max-width:640px){main{margin:0;padding:20px;border-radius:0}section{display:"
                       "block}}@media print{body{background:white}main{margin:0;padding:0;max-width:none}}</style></"
                       "head><body><main><h1>") +
        htmlEscaped(d.title) + QStringLiteral("</h1>") + sections + QStringLiteral("</main></body></html>");
    return out;
}

} // namespace tessaron
