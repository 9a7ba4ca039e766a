#include "knowledge_pages/blocks/math_block_view.h"
#include "markdown/reading_document.h"

#include "core/continuation.h"
#include "knowledge/markdown/math_content.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "localization/failure_sentence.h"
#include "platform/web_engine.h"
#include "appearance/symbol_icon.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace tessaron {

namespace {

QString knowledge(KnowledgeUIKey key) {
    return L10n::knowledge(key);
}

} // namespace

QString mathPageHTML(const QString &markdown, const MathRenderResult &rendered, const QString &styleSheet) {
    // Formulas become placeholders the Markdown conversion leaves alone.
    const auto expressions = MathContent::expressions(markdown);
    QString text;
    text.reserve(markdown.size());
    qsizetype at = 0;
    for (qsizetype i = 0; i < expressions.size(); ++i) {
        const auto &expression = expressions[i];
        const QString token = QStringLiteral("TOVIKMATH%1X").arg(i);
        text += QStringView(markdown).mid(at, expression.location - at);
        text += expression.display ? QStringLiteral("\n\n") + token + QStringLiteral("\n\n") : token;
        at = expression.location + expression.length;
    }
    text += QStringView(markdown).mid(at);
    QTextDocument document;
    markdown::setReadingMarkdown(document, text, QTextDocument::MarkdownDialectGitHub);
    const QString html = document.toHtml();
    qsizetype open = html.indexOf(QStringLiteral("<body")), close = html.lastIndexOf(QStringLiteral("</body>"));
    if (open >= 0 && close > open) {
        open = html.indexOf(u'>', open) + 1;
    } else {
        open = 0;
        close = html.size();
    }
    // Every token spliced in one pass, by position (the markup may hold
    // backslashes a pattern replacement would read). The paragraph that
    // holds only a display formula's token becomes its block: a block inside
    // a paragraph would leave an empty paragraph behind it.
    static const QRegularExpression token(QStringLiteral(R"((<p[^>]*>)?TOVIKMATH(\d+)X(</p>)?)"));
    QString body;
    body.reserve(close - open);
    at = open;
    for (auto it = token.globalMatch(html, open); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() >= close) break;
        const qsizetype index = m.captured(2).toLongLong();
        if (index >= expressions.size()) continue;
        const auto &expression = expressions[index];
        const QString markup = rendered.markup.value(expression.key(), expression.source.toHtmlEscaped());
        body += QStringView(html).mid(at, m.capturedStart() - at);
        at = m.capturedEnd();
        if (expression.display) {
            const bool alone = m.capturedLength(1) > 0 && m.capturedLength(3) > 0;
            if (!alone) body += m.captured(1);
            body += QStringLiteral("<div class=\"math-block\">") + markup + QStringLiteral("</div>");
            if (!alone) body += m.captured(3);
        } else {
            body += m.captured(1) + markup + m.captured(3);
        }
    }
    body += QStringView(html).mid(at, close - at);
    return QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\">"
                          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
                          "font-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">"
                          "<style>") +
           styleSheet +
           QStringLiteral("body{margin:0;background:transparent;font-family:sans-serif;font-size:14px}"
                          "article{padding:8px;max-width:none}.math-block{margin:0;padding:8px;overflow-x:auto}"
                          ".math-block .katex-display{margin:0}"
                          "</style></head><body><article>") +
           body + QStringLiteral("</article></body></html>");
}

struct MathBlockView::Page {
    std::unique_ptr<platform::WebPage> page; // none without the web engine
    QWidget *view = nullptr;
};

double MathBlockView::clampedHeight(double measured) {
    return std::min(std::max(measured + 4, 54.0), 800.0);
}

MathBlockView::MathBlockView(const QString &markdown, MathRenderer &renderer, QWidget *parent)
    : MathBlockView(markdown, &renderer, nullptr, parent) {}

MathBlockView::MathBlockView(const QString &markdown, QWidget *typeset, QWidget *parent)
    : MathBlockView(markdown, nullptr, typeset, parent) {}

MathBlockView::MathBlockView(const QString &markdown, MathRenderer *renderer, QWidget *typeset, QWidget *parent)
    : QWidget(parent), markdown_(markdown), renderer_(renderer), typeset_(typeset), page_(std::make_unique<Page>()) {
    setObjectName(QStringLiteral("knowledge.math.block"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    auto *row = new QHBoxLayout;
    auto *title = new QLabel(knowledge(KnowledgeUIKey::math_title), this);
    QFont small;
    small.setPointSizeF(10);
    title->setFont(small);
    title->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(title);
    row->addStretch();
    toggle_ = new QPushButton(this);
    toggle_->setFlat(true);
    connect(toggle_, &QPushButton::clicked, this, [this] { setSourceVisible(!sourceVisible_); });
    row->addWidget(toggle_);
    auto *copy = new QPushButton(symbolIcon(QStringLiteral("doc.on.doc"), palette().color(QPalette::ButtonText)),
                                 knowledge(KnowledgeUIKey::math_copy), this);
    copy->setFlat(true);
    connect(copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(markdown_); });
    row->addWidget(copy);
    column->addLayout(row);

    auto *sourcePage = new QWidget;
    sourcePage_ = sourcePage;
    auto *sourceColumn = new QVBoxLayout(sourcePage);
    sourceColumn->setContentsMargins(0, 0, 0, 0);
    errorLabel_ = new QLabel(sourcePage);
    errorLabel_->setFont(small);
    errorLabel_->setWordWrap(true);
    errorLabel_->setForegroundRole(QPalette::PlaceholderText);
    sourceColumn->addWidget(errorLabel_);
    auto *source = new QLabel(markdown_, sourcePage);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(12);
    source->setFont(mono);
    source->setTextInteractionFlags(Qt::TextSelectableByMouse);
    source->setWordWrap(true);
    sourceColumn->addWidget(source);
    if (typeset_) {
        // Shown one at a time in the column, so the card is as tall as what it shows.
        column->addWidget(sourcePage);
        column->addWidget(typeset_);
        updateBody();
        return;
    }
    body_ = new QStackedWidget(this);
    body_->addWidget(sourcePage);
    auto *progress = new QProgressBar;
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(54);
    body_->addWidget(progress);

    std::optional<LibraryLoadFailure> failure;
    if (platform::WebEngine *engine = platform::webEngine(&failure)) {
        page_->page = engine->profile()->page();
        page_->page->setBackgroundColor(Qt::transparent);
        page_->view = page_->page->view(body_);
    } else {
        unavailable_ =
            LocalizedFailure::joined(knowledge(KnowledgeUIKey::preview_loadFailed), L10n::libraryFailure(*failure));
        page_->view = new QWidget(body_);
    }
    // The page's height is measured; its view's own size hint would make every card 480 pixels tall.
    page_->view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    body_->addWidget(page_->view);
    column->addWidget(body_);
    if (platform::WebPage *page = page_->page.get()) {
        page->onLoadFinished([this, page](bool ok) {
            if (!ok) {
                error_ = knowledge(KnowledgeUIKey::preview_loadFailed);
                return updateBody();
            }
            // The content's own height: the document's scroll height is never less than the
            // view's, and the view has whatever height its layout gave it before measuring.
            page->runJavaScript(QStringLiteral("Math.ceil(document.body.getBoundingClientRect().height)"),
                                [this](const QVariant &value) {
                                    bool number = false;
                                    const double h = value.toDouble(&number);
                                    if (number) measured(h);
                                });
        });
        page->onRenderProcessTerminated([this] {
            error_ = knowledge(KnowledgeUIKey::preview_processStopped);
            updateBody();
        });
    }
    updateBody();
    render();
}

MathBlockView::~MathBlockView() = default;

void MathBlockView::setSourceVisible(bool on) {
    sourceVisible_ = on;
    updateBody();
}

void MathBlockView::setError(const QString &error) {
    error_ = error;
    updateBody();
}

void MathBlockView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.025);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

void MathBlockView::measured(double height) {
    height_ = clampedHeight(height);
    updateBody();
}

void MathBlockView::render() {
    const int generation = ++generation_;
    html_.clear();
    error_.clear();
    updateBody();
    QPointer<MathBlockView> self(this);
    renderer_->renderMath(markdown_) | core::then(this, [self, generation](QFuture<MathRenderResult> f) {
        if (!self || generation != self->generation_) return;
        try {
            const MathRenderResult result = f.result();
            if (result.failures > 0) {
                self->error_ = knowledge(KnowledgeUIKey::math_failed);
            } else if (!self->page_->page) {
                self->error_ = self->unavailable_;
            } else {
                // The page of a long text takes a while to write: on a worker.
                QtConcurrent::run([markdown = self->markdown_, result, sheet = self->renderer_->mathStyleSheet()] {
                    return mathPageHTML(markdown, result, sheet);
                }) | core::then(self, [self, generation](const QString &html) {
                    if (!self || generation != self->generation_) return;
                    self->html_ = html;
                    self->page_->page->setHtml(self->html_);
                    self->updateBody();
                });
            }
        } catch (const std::exception &error) {
            self->error_ = L10n::describe(error);
        }
        self->updateBody();
    });
}

void MathBlockView::updateBody() {
    toggle_->setText(sourceVisible_ ? knowledge(KnowledgeUIKey::math_rendered)
                                    : knowledge(KnowledgeUIKey::diagram_source));
    errorLabel_->setVisible(!error_.isEmpty());
    errorLabel_->setText(error_);
    if (typeset_) {
        const bool source = sourceVisible_ || !error_.isEmpty();
        sourcePage_->setVisible(source);
        typeset_->setVisible(!source);
        return;
    }
    if (sourceVisible_ || !error_.isEmpty()) {
        body_->setCurrentIndex(0);
    } else if (!html_.isEmpty()) {
        page_->view->setFixedHeight(int(height_));
        body_->setFixedHeight(int(height_));
        body_->setCurrentIndex(2);
        return;
    } else {
        body_->setCurrentIndex(1);
    }
    body_->setMinimumHeight(0);
    body_->setMaximumHeight(QWIDGETSIZE_MAX);
}

} // namespace tessaron
