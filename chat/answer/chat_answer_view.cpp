#include "chat/answer/chat_answer_view.h"

#include "chat/answer/chat_image_source.h"
#include "knowledge/markdown/math_content.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "workspace/blocks/math_block_view.h"
#include "workspace/blocks/mermaid_block_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QElapsedTimer>
#include <mutex>
#include <QtConcurrent/QtConcurrentRun>

namespace tessaron {

namespace {

QLabel *textLabel(const QString &html, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString &link) {
        const QUrl url(link);
        if (isOpenableChatLink(url)) QDesktopServices::openUrl(url);
    });
    return label;
}

QString escaped(const QString &text) {
    return text.toHtmlEscaped();
}

QLabel *mathSource(const QString &text, QWidget *parent) {
    QLabel *label = textLabel(QStringLiteral("<code>") + escaped(text) + QStringLiteral("</code>"), parent);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

bool isDark(const QWidget *widget) {
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

bool ChatAnswerView::richBlocksAvailable() {
    // Formulas and diagrams are drawn by the web engine, which needs shared
    // contexts set before the application starts.
    return QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts);
}

QString ChatAnswerView::renderInlineMarkdown(const QString &text) {
    QTextDocument document;
    document.setMarkdown(text, QTextDocument::MarkdownNoHTML);
    QString html = document.toHtml();
    // Images inside text (table cells) stay text; nothing is loaded behind the user's back.
    html.replace(QStringLiteral("<img "), QStringLiteral("<span "));
    return html;
}

// The parser, the blocks of its last text and the lock that keeps a worker's
// parse and a settling call on the GUI thread from using it at once.
struct ChatAnswerView::Parser {
    std::mutex lock;
    ChatMarkdown::IncrementalParser parser;
    QString text;
    QList<ChatMarkdown::Block> blocks;
    ParseResult update(const QString &next) {
        std::lock_guard guard(lock);
        ParseResult result{parser.update(next), text, {}};
        blocks.resize(result.change.kept);
        blocks += result.change.tail;
        text = next;
        result.all = blocks;
        return result;
    }
};

ChatAnswerView::ChatAnswerView(QWidget *parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)), parser_(std::make_shared<Parser>()) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
}

ChatAnswerView::~ChatAnswerView() = default;

void ChatAnswerView::setAnswer(const QString &text, bool streaming) {
    if (text == text_ && streaming == streaming_ && text == appliedText_ && !parsing_) return;
    text_ = text;
    streaming_ = streaming;
    if (!streaming) {
        // Settled now: a parse still running is overtaken (its result is
        // dropped by the generation check) and the final text applied.
        ++generation_;
        queued_.reset();
        parsing_ = false;
        if (text == appliedText_ && !appliedStreaming_) return;
        apply(parser_->update(text), false);
        appliedText_ = text;
        return;
    }
    if (parsing_) {
        queued_ = text;
        return;
    }
    startParse(text);
}

void ChatAnswerView::startParse(const QString &text) {
    parsing_ = true;
    const qint64 generation = ++generation_;
    std::shared_ptr<Parser> parser = parser_;
    QPointer<ChatAnswerView> self(this);
    (void)QtConcurrent::run([parser, text] {
        return parser->update(text);
    }).then(this, [self, generation, text](const ParseResult &result) {
        if (!self || generation != self->generation_) return;
        self->apply(result, true);
        self->appliedText_ = text;
        self->parsing_ = false;
        if (self->queued_) self->startParse(*std::exchange(self->queued_, std::nullopt));
    });
}

void ChatAnswerView::apply(const ParseResult &result, bool streaming) {
    QElapsedTimer clock;
    clock.start();
    // Blocks before `kept` are unchanged by construction when the parser's
    // previous text is the one shown; otherwise (a parse was overtaken) the
    // whole list is compared. Of the rest, widgets of equal blocks stay. When
    // the streaming mark goes away the last widget is made again (its code
    // block can be copied now).
    const QList<ChatMarkdown::Block> &all = result.all;
    qsizetype same = result.previous == appliedText_ ? std::min(result.change.kept, blocks_.size()) : 0;
    while (same < all.size() && same < blocks_.size() && all[same] == blocks_[same]) ++same;
    if (appliedStreaming_ && !streaming && same > 0 && same == blocks_.size()) --same;
    appliedStreaming_ = streaming;
    while (widgets_.size() > same) {
        QWidget *w = widgets_.takeLast();
        layout_->removeWidget(w);
        w->hide();
        w->deleteLater();
    }
    blocks_.resize(same);
    for (qsizetype i = same; i < all.size(); ++i) {
        QWidget *w = makeBlock(all[i], streaming && i + 1 == all.size());
        layout_->addWidget(w);
        widgets_.append(w);
        blocks_.append(all[i]);
    }
    lastApply_ = clock.nsecsElapsed();
}

QWidget *ChatAnswerView::makeBlock(const ChatMarkdown::Block &block, bool streaming) {
    using namespace ChatMarkdown;
    struct Maker {
        ChatAnswerView *self;
        bool streaming;
        bool rich;
        QWidget *operator()(const Paragraph &p) const {
            // The paragraph still arriving stays text; once settled, one with a formula is typeset.
            if (rich && !streaming && !MathContent::expressions(p.text).isEmpty())
                return new MathBlockView(p.text, MathRenderer::shared(), self);
            return textLabel(renderInlineMarkdown(p.text), self);
        }
        QWidget *operator()(const Heading &h) const {
            return textLabel(renderInlineMarkdown(QString(h.level, QLatin1Char('#')) + QLatin1Char(' ') + h.text),
                             self);
        }
        QWidget *operator()(const Quote &q) const {
            QLabel *label = textLabel(renderInlineMarkdown(q.text), self);
            label->setStyleSheet(QStringLiteral("QLabel { border-left: 3px solid palette(mid); padding-left: 8px; }"));
            return label;
        }
        QWidget *operator()(const Math &m) const {
            if (rich) return new MathBlockView(m.text, MathRenderer::shared(), self);
            return mathSource(m.text, self);
        }
        QWidget *operator()(const Item &i) const {
            const QString box =
                i.checked ? (*i.checked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 ")) : QString();
            QLabel *label =
                textLabel(QStringLiteral("<table><tr><td width=\"%1\"></td><td>%2&nbsp;</td><td>%3</td></tr></table>")
                              .arg(i.level * 18)
                              .arg(escaped(i.marker), escaped(box) + renderInlineMarkdown(i.text)),
                          self);
            return label;
        }
        QWidget *operator()(const Code &c) const {
            if (rich && c.isComplete && c.language == QLatin1String("mermaid")) {
                auto *diagram = new MermaidBlockView(c.source, self);
                diagram->setDark(isDark(self));
                return diagram;
            }
            if (rich && c.isComplete && MathContent::isMathFence(c.language, c.source))
                return new MathBlockView(QStringLiteral("$$\n") + c.source + QStringLiteral("\n$$"),
                                         MathRenderer::shared(), self);
            return new ChatCodeBlock(c.language, c.source, c.isComplete, streaming, self);
        }
        QWidget *operator()(const Table &t) const {
            QString html = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">");
            for (qsizetype r = 0; r < t.rows.size(); ++r) {
                html += QStringLiteral("<tr>");
                for (qsizetype c = 0; c < t.rows[r].size(); ++c) {
                    const auto a = t.alignments.value(c);
                    const char *align = a == TableAlignment::center  ? "center"
                                        : a == TableAlignment::right ? "right"
                                                                     : "left";
                    html += QStringLiteral("<%1 align=\"%2\">%3</%1>")
                                .arg(r == 0 ? "th" : "td", align, escaped(t.rows[r][c]));
                }
                html += QStringLiteral("</tr>");
            }
            return textLabel(html + QStringLiteral("</table>"), self);
        }
        QWidget *operator()(const ImageBlock &i) const { return new ChatImageBlock(i.image, self); }
        QWidget *operator()(const Divider &) const {
            auto *line = new QFrame(self);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            return line;
        }
    };
    return std::visit(Maker{this, streaming, richBlocksAvailable()}, block);
}

ChatImageBlock::ChatImageBlock(const ChatMarkdown::Image &image, QWidget *parent)
    : QWidget(parent), image_(image), picture_(new QLabel(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(picture_);
    picture_->setToolTip(image.alt);
    switch (chatImageSourceKind(image.source)) {
    case ChatImageSourceKind::inlineData:
    case ChatImageSourceKind::localFile:
        show(loadImmediateChatImage(image.source));
        break;
    case ChatImageSourceKind::remote: {
        const QUrl url(image.source);
        auto *load = new QPushButton(L10n::ai(AIUIKey::chatImage_loading) + QStringLiteral(" ") + url.host(), this);
        load->setText(QStringLiteral("%1 (%2)").arg(image.alt.isEmpty() ? url.fileName() : image.alt, url.host()));
        layout->addWidget(load);
        connect(load, &QPushButton::clicked, this, [this, load, url] {
            load->setEnabled(false);
            QPointer<ChatImageBlock> self(this);
            (void)QtConcurrent::run([self, url] {
                QImage result;
                try {
                    result = fetchRemoteChatImage(url);
                } catch (...) {
                }
                QMetaObject::invokeMethod(qApp, [self, result] {
                    if (self) self->show(result);
                });
            });
        });
        break;
    }
    case ChatImageSourceKind::unsupported:
        show({});
        break;
    }
}

void ChatImageBlock::show(const QImage &image) {
    if (image.isNull()) {
        picture_->setText(QStringLiteral("[%1]").arg(image_.alt.isEmpty() ? image_.source.left(80) : image_.alt));
        return;
    }
    const QImage scaled = image.width() > 520 ? image.scaledToWidth(520, Qt::SmoothTransformation) : image;
    picture_->setPixmap(QPixmap::fromImage(scaled));
    for (QPushButton *b : findChildren<QPushButton *>()) b->hide();
}

ChatCodeBlock::ChatCodeBlock(const QString &language, const QString &text, bool isComplete, bool isStreaming,
                             QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("chat.code"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 4, 4, 4);
    auto *name = new QLabel(language.isEmpty() ? QStringLiteral("text") : language, this);
    header->addWidget(name);
    header->addStretch();
    auto *copy = new QPushButton(L10n::ai(AIUIKey::chat_copy), this);
    copy->setFlat(true);
    copy->setEnabled(isComplete || !isStreaming);
    connect(copy, &QPushButton::clicked, this, [copy, text] {
        QApplication::clipboard()->setText(text);
        copy->setText(L10n::ai(AIUIKey::chat_copied));
        QTimer::singleShot(2000, copy, [copy] { copy->setText(L10n::ai(AIUIKey::chat_copy)); });
    });
    header->addWidget(copy);
    layout->addLayout(header);
    auto *code = new QLabel(this);
    code->setTextFormat(Qt::PlainText);
    code->setText(text);
    code->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code->setContentsMargins(10, 8, 10, 10);
    code->setWordWrap(false);
    layout->addWidget(code);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("#chat\\.code { background: palette(alternate-base); border-radius: 6px; }"));
}

} // namespace tessaron
