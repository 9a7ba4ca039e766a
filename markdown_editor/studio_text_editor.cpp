#include "markdown_editor/studio_text_editor.h"

#include "core/text.h"

#include "localization/generated/image_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown_editor/content_paragraphs.h"
#include "markdown_editor/studio_editor_history.h"
#include "appearance/reading_typography.h"
#include "appearance/symbol_icon.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QShortcut>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace {
using K = KnowledgeUIKey;

// The body size: 12 for a value that is not finite, else 12...24.
double bodySize(double size) {
    return std::isfinite(size) ? std::clamp(size, 12.0, 24.0) : 12.0;
}

bool dark(const QWidget *w) {
    return w->palette().color(QPalette::Window).lightness() < 128;
}
} // namespace

StudioTextEditor::StudioTextEditor(MaterialImagePreviewOpener preview, QWidget *parent) : QWidget(parent) {
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    findBar_ = new QWidget(this);
    auto *row = new QHBoxLayout(findBar_);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    findField_ = new QLineEdit(findBar_);
    findField_->setPlaceholderText(L10n::knowledge(K::editor_find));
    findField_->setClearButtonEnabled(true);
    row->addWidget(findField_, 1);
    const QColor ink = palette().color(QPalette::ButtonText);
    auto button = [&](const QString &symbol, const QString &tip) {
        auto *b = new QToolButton(findBar_);
        b->setAutoRaise(true);
        b->setIcon(symbolIcon(symbol, ink));
        b->setToolTip(tip);
        row->addWidget(b);
        return b;
    };
    QToolButton *previous = button(QStringLiteral("chevron.up"), L10n::image(ImageUIKey::preview_previous));
    QToolButton *next = button(QStringLiteral("chevron.down"), L10n::image(ImageUIKey::preview_next));
    QToolButton *close = button(QStringLiteral("xmark"), L10n::knowledge(K::action_done));
    connect(previous, &QToolButton::clicked, this, [this] { find(true); });
    connect(next, &QToolButton::clicked, this, [this] { find(false); });
    connect(findField_, &QLineEdit::returnPressed, this, [this] { find(false); });
    connect(close, &QToolButton::clicked, this, [this] {
        findBar_->hide();
        view_->setFocus();
    });
    findBar_->hide();
    v->addWidget(findBar_);

    view_ = new StudioNativeTextView(std::move(preview), this);
    v->addWidget(view_, 1);
    connect(view_, &StudioNativeTextView::markdownEdited, this, [this](const QString &markdown) {
        parent_.text = markdown;
        emit textEdited(markdown);
    });
    auto *shortcut = new QShortcut(QKeySequence::Find, view_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(shortcut, &QShortcut::activated, this, &StudioTextEditor::showFind);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), findField_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, close, &QToolButton::click);
}

StudioTextEditor::~StudioTextEditor() {
    if (parent_.history) parent_.history->detach(view_);
}

void StudioTextEditor::showFind() {
    if (view_->isReadOnly() || view_->composing()) return;
    findBar_->show();
    const QString selected = view_->textCursor().selectedText();
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator)) findField_->setText(selected);
    findField_->setFocus();
    findField_->selectAll();
}

void StudioTextEditor::find(bool backward) {
    const QString query = findField_->text();
    if (query.isEmpty()) return;
    // In the text as its lines read: a match may run across the break
    // between two parts of a long line. Round the end of the text.
    const StudioText::LineText lines(*view_->document());
    const QString &text = lines.text();
    const QTextCursor current = view_->textCursor();
    qsizetype at = -1;
    if (backward) {
        const qsizetype before = lines.offset(current.selectionStart()) - 1;
        if (before >= 0) at = text.lastIndexOf(query, before, Qt::CaseInsensitive);
        if (at < 0) at = text.lastIndexOf(query, -1, Qt::CaseInsensitive);
    } else {
        at = text.indexOf(query, lines.offset(current.selectionEnd()), Qt::CaseInsensitive);
        if (at < 0) at = text.indexOf(query, 0, Qt::CaseInsensitive);
    }
    if (at < 0) return;
    const auto [from, to] = lines.range(at, query.size());
    QTextCursor found(view_->document());
    found.setPosition(from);
    found.setPosition(to, QTextCursor::KeepAnchor);
    view_->setTextCursor(found);
    view_->ensureCursorVisible();
}

void StudioTextEditor::update(const Config &config) {
    StudioNativeTextView *view = view_;
    if (config.history && config.history != parent_.history) {
        connect(config.history, &StudioEditorHistory::findRequested, this, [this, history = config.history] {
            if (history && history->editor() == view_) showFind();
        });
    }
    if (parent_.history && parent_.history != config.history) parent_.history->detach(view);
    parent_ = config;
    // Another draft, or the text replaced from outside: no undo across it.
    if (view->draftID != config.draftID || (prepared_ && view->currentMarkdown() != config.text)) view->clearHistory();
    view->setReadOnly(!config.enabled || config.readOnly);
    view->draftID = config.draftID;
    view->media = config.media;
    if (config.history) config.history->attach(view);
    view->documentImages = config.documentImages;
    view->importImage = config.importImage;
    view->pasteFailure = config.pasteFailure;
    view->maxCharacters = config.maxCharacters;
    view->formatsPastedText = config.formatsParagraphs;
    const QFont font = NoteTypefaces::font(config.typeface, bodySize(config.fontSize));
    const QColor ink = NoteInks::color(config.textInk, dark(this));
    const double width = view->textWidth();
    if (!view->composing()) {
        const bool same = prepared_ && view->currentMarkdown() == config.text && renderedMedia_ == config.media &&
                          renderedImages_ == config.documentImages && renderedFont_ && *renderedFont_ == font &&
                          renderedInk_ && *renderedInk_ == config.textInk && std::abs(renderedWidth_ - width) <= 1;
        if (!same) {
            view->setBaseFormat(font, ink);
            view->renderAll(config.text);
            renderedMedia_ = config.media;
            renderedImages_ = config.documentImages;
            renderedFont_ = font;
            renderedInk_ = config.textInk;
            renderedWidth_ = width;
        }
    }
    view->setBaseFormat(font, ink);
    if (config.formatsParagraphs && (!prepared_ || lastFormattingRequest_ != config.formattingRequest)) {
        prepared_ = true;
        lastFormattingRequest_ = config.formattingRequest;
        QTimer::singleShot(0, this, &StudioTextEditor::cleanParagraphs);
    }
    prepared_ = true;
    if (config.insertion && config.insertion->draftID == config.draftID && config.insertion->id != lastInsertion_) {
        lastInsertion_ = config.insertion->id;
        QTimer::singleShot(0, this, [this, request = *config.insertion] { insert(request); });
    }
}

void StudioTextEditor::insert(const StudioTextInsertion &request) {
    if (view_->isReadOnly() || parent_.draftID != request.draftID) return;
    view_->setFocus();
    if (!view_->admits(request.text)) return;
    view_->insertMarkdown(request.text, L10n::knowledge(K::text_insert));
}

void StudioTextEditor::cleanParagraphs() {
    if (view_->isReadOnly()) return;
    const QString markdown = view_->markdown();
    const QString cleaned = ContentParagraphs::format(markdown);
    if (cleaned == markdown) return;
    if (parent_.maxCharacters > 0 && core::graphemeCount(cleaned) > parent_.maxCharacters &&
        core::graphemeCount(cleaned) > core::graphemeCount(markdown))
        return;
    view_->replace(0, view_->document()->characterCount() - 1, cleaned, L10n::knowledge(K::text_clean));
    QTextCursor start(view_->document());
    view_->setTextCursor(start);
    view_->ensureCursorVisible();
}

} // namespace tessaron
