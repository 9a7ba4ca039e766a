#include "workspace/compact_document_row.h"

#include "controls/document_title_preview.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>

namespace tessaron {

namespace {
// One folded character per character of the text: case, width and marks dropped.
QString foldChar(QChar c) {
    QString s = QString(c).normalized(QString::NormalizationForm_KD);
    QString out;
    for (QChar d : s)
        if (d.category() != QChar::Mark_NonSpacing && d.category() != QChar::Mark_Enclosing) out += d.toCaseFolded();
    return out;
}

// The folded text and, for each folded position, the original index it came from.
QString fold(const QString &text, QVector<int> *origin) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QString f = foldChar(text[i]);
        out += f;
        if (origin)
            for (int k = 0; k < f.size(); ++k) origin->append(i);
    }
    return out;
}

QString highlighted(const QString &text, const QString &query, const QColor &mark) {
    const auto ranges = queryMatches(text, query);
    const QString bg = QStringLiteral("rgba(%1,%2,%3,0.16)").arg(mark.red()).arg(mark.green()).arg(mark.blue());
    QString html;
    int at = 0;
    for (const auto &[start, length] : ranges) {
        if (start < at) continue;
        html += text.mid(at, start - at).toHtmlEscaped();
        html += QStringLiteral("<span style=\"background:%1\">").arg(bg) + text.mid(start, length).toHtmlEscaped() +
                QStringLiteral("</span>");
        at = start + length;
    }
    html += text.mid(at).toHtmlEscaped();
    return html;
}
} // namespace

QVector<std::pair<int, int>> queryMatches(const QString &text, const QString &query) {
    QVector<std::pair<int, int>> ranges;
    QVector<int> origin;
    const QString folded = fold(text, &origin);
    for (const QString &raw : query.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        if (raw.startsWith(QLatin1Char('-'))) continue; // an excluded term marks nothing
        QString term = raw;
        if (term.size() > 1 && term.startsWith(QLatin1Char('"')) && term.endsWith(QLatin1Char('"')))
            term = term.mid(1, term.size() - 2);
        const QString needle = fold(term, nullptr);
        if (needle.isEmpty()) continue;
        for (int from = 0;;) {
            const int hit = folded.indexOf(needle, from);
            if (hit < 0) break;
            const int start = origin[hit];
            const int end = origin[hit + needle.size() - 1] + 1;
            ranges.append({start, end - start});
            from = hit + needle.size();
        }
    }
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

CompactDocumentRow::CompactDocumentRow(const QString &title, const QString &symbol, const QString &subtitle,
                                       const QString &detail, const QString &query, int subtitleLines, bool selected,
                                       bool processing, DocumentTitlePreview &titlePreview, QWidget *parent)
    : QWidget(parent), titleText_(title), symbol_(symbol), subtitleText_(subtitle), query_(query), selected_(selected),
      processing_(processing) {
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(32);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    row->addSpacing(15); // the icon's 15 x 17 frame, painted
    auto *column = new QVBoxLayout();
    column->setSpacing(3);
    title_ = new QLabel(this);
    title_->setFont(AppFonts::body());
    title_->setTextFormat(Qt::RichText);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    tracker_ = new DocumentTitleTracker(title_, titlePreview);
    tracker_->setTitle(title);
    column->addWidget(title_);
    auto *second = new QHBoxLayout();
    second->setSpacing(5);
    subtitle_ = new QLabel(this);
    subtitle_->setFont(AppFonts::small());
    subtitle_->setTextFormat(Qt::RichText);
    subtitle_->setWordWrap(subtitleLines > 1);
    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    subtitle_->setMaximumHeight(QFontMetrics(AppFonts::small()).lineSpacing() * std::max(1, subtitleLines) + 2);
    second->addWidget(subtitle_, 1);
    detail_ = new QLabel(detail, this);
    detail_->setFont(AppFonts::small());
    detail_->setTextFormat(Qt::PlainText);
    detail_->setVisible(!detail.isEmpty());
    detail_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    second->addWidget(detail_);
    column->addLayout(second);
    row->addLayout(column, 1);
    if (processing_) {
        auto *spin = new QTimer(this);
        connect(spin, &QTimer::timeout, this, [this] {
            spinnerPhase_ = (spinnerPhase_ + 1) % 12;
            update(QRect(0, 0, 16, 18));
        });
        spin->start(80);
    }
    refresh();
}

void CompactDocumentRow::setSelected(bool selected) {
    selected_ = selected;
    refresh();
}

void CompactDocumentRow::enterEvent(QEnterEvent *event) {
    hovered_ = true;
    refresh();
    QWidget::enterEvent(event);
}

void CompactDocumentRow::leaveEvent(QEvent *event) {
    hovered_ = false;
    refresh();
    QWidget::leaveEvent(event);
}

void CompactDocumentRow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    refresh();
}

void CompactDocumentRow::refresh() {
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    QColor titleColor = palette().color(QPalette::WindowText);
    titleColor.setAlphaF(0.78f);
    if (selected_ || hovered_) titleColor = accent;
    const QString elided =
        QFontMetrics(AppFonts::body()).elidedText(titleText_, Qt::ElideRight, std::max(20, title_->width()));
    // Elided titles mark the query in what is shown.
    title_->setText(QStringLiteral("<span style=\"color:%1\">").arg(titleColor.name(QColor::HexArgb)) +
                    highlighted(elided, query_, accent) + QStringLiteral("</span>"));
    const QColor secondary = WorkspaceTheme::current(ThemeColor::secondaryText);
    subtitle_->setText(QStringLiteral("<span style=\"color:%1\">").arg(secondary.name(QColor::HexArgb)) +
                       highlighted(subtitleText_, query_, accent) + QStringLiteral("</span>"));
    QPalette pal = detail_->palette();
    pal.setColor(QPalette::WindowText, secondary);
    detail_->setPalette(pal);
    update();
}

void CompactDocumentRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect frame(0, 0, 15, 17);
    if (processing_) {
        const QPointF c = QRectF(frame).center();
        for (int i = 0; i < 12; ++i) {
            QColor spoke = palette().color(QPalette::WindowText);
            spoke.setAlphaF(float(0.15 + 0.7 * ((i + spinnerPhase_) % 12) / 11.0));
            p.setPen(QPen(spoke, 1.2, Qt::SolidLine, Qt::RoundCap));
            p.save();
            p.translate(c);
            p.rotate(i * 30);
            p.drawLine(QPointF(0, 3), QPointF(0, 5.5));
            p.restore();
        }
        return;
    }
    const QColor color = (selected_ || hovered_) ? WorkspaceTheme::current(ThemeColor::accent)
                                                 : WorkspaceTheme::current(ThemeColor::secondaryText);
    const QPixmap pm = symbolPixmap(symbol_, 12, color, devicePixelRatioF());
    if (!pm.isNull()) p.drawPixmap(QPointF(1.5, 2.5), pm);
}

} // namespace tessaron
