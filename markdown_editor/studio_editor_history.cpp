#include "markdown_editor/studio_editor_history.h"

#include "core/continuation.h"
#include "knowledge/markdown/note_markdown_formatting.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "markdown_editor/studio_text_view.h"
#include "appearance/symbol_icon.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPromise>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QtConcurrent>

namespace tessaron {

namespace {
using K = KnowledgeUIKey;

QFuture<QString> ready(const QString &text) {
    QPromise<QString> promise;
    promise.start();
    promise.addResult(text);
    promise.finish();
    return promise.future();
}
} // namespace

StudioEditorHistory::StudioEditorHistory(QObject *parent)
    : QObject(parent), undoTitle_(L10n::knowledge(K::shared_capture_edit_undo)),
      redoTitle_(L10n::knowledge(K::shared_capture_edit_redo)) {}

void StudioEditorHistory::attach(StudioNativeTextView *view) {
    if (view != editor_) {
        if (editor_) editor_->historyControls = nullptr;
        editor_ = view;
        if (view) view->historyControls = this;
    }
    scheduleRefresh();
}

void StudioEditorHistory::detach(StudioNativeTextView *view) {
    if (!view || view != editor_) return;
    editor_ = nullptr;
    scheduleRefresh();
}

void StudioEditorHistory::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, &StudioEditorHistory::refresh);
}

void StudioEditorHistory::refresh() {
    StudioNativeTextView *view = editor_;
    const bool canFind = view && !view->isReadOnly() && !view->composing();
    const bool hasSelection = canFind && !selectedMarkdown().trimmed().isEmpty();
    const bool canUndo = canFind && view->document()->isUndoAvailable();
    const bool canRedo = canFind && view->document()->isRedoAvailable();
    QString undoTitle = L10n::knowledge(K::shared_capture_edit_undo);
    QString redoTitle = L10n::knowledge(K::shared_capture_edit_redo);
    if (view) {
        undoTitle += view->undoActionName();
        redoTitle += view->redoActionName();
    }
    const bool differs = canFind != canFind_ || hasSelection != hasSelection_ || canUndo != canUndo_ ||
                         canRedo != canRedo_ || undoTitle != undoTitle_ || redoTitle != redoTitle_;
    canFind_ = canFind;
    hasSelection_ = hasSelection;
    canUndo_ = canUndo;
    canRedo_ = canRedo;
    undoTitle_ = undoTitle;
    redoTitle_ = redoTitle;
    refreshPending_ = false;
    if (differs) emit changed();
}

QString StudioEditorHistory::selectedMarkdown() const {
    return editor_ ? editor_->selectionMarkdown() : QString();
}

QFuture<QString> StudioEditorHistory::beautify() {
    QPointer<StudioNativeTextView> view = editor_;
    if (!view || view->isReadOnly() || view->composing()) return ready(L10n::knowledge(K::md_conflict));
    const QUuid draft = view->draftID;
    const QString snapshot = view->markdown();
    QPointer<StudioEditorHistory> self(this);
    return QtConcurrent::run([snapshot] { return NoteMarkdownFormatting::beautify(snapshot); }) |
           core::then(this, [self, view, draft, snapshot](const QString &formatted) {
               if (!self || !view || self->editor_ != view || view->draftID != draft || view->isReadOnly() ||
                   view->composing() || view->markdown() != snapshot)
                   return L10n::knowledge(K::md_conflict);
               if (formatted == snapshot) return L10n::knowledge(K::md_unchanged);
               const QTextCursor old = view->textCursor();
               const int scroll = view->verticalScrollBar()->value();
               view->replace(0, view->document()->characterCount() - 1, formatted, L10n::knowledge(K::style_beautify));
               const int length = view->document()->characterCount() - 1;
               QTextCursor c(view->document());
               const int location = std::min(old.selectionStart(), length);
               c.setPosition(location);
               c.setPosition(location + std::min(length - location, old.selectionEnd() - old.selectionStart()),
                             QTextCursor::KeepAnchor);
               view->setTextCursor(c);
               view->verticalScrollBar()->setValue(scroll);
               return L10n::knowledge(K::style_beautified);
           });
}

bool StudioEditorHistory::applyFormatted(const QString &markdown, const QString &expected) {
    StudioNativeTextView *view = editor_;
    if (!view || view->isReadOnly() || view->composing()) return false;
    if (view->markdown() != expected) return false;
    view->replace(0, view->document()->characterCount() - 1, markdown, L10n::knowledge(K::md_format));
    scheduleRefresh();
    return true;
}

void StudioEditorHistory::pasteAsCodeBlock() {
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty() || !editor_) return;
    editor_->insertCodeBlock(std::nullopt, text);
}

void StudioEditorHistory::step(bool redo) {
    if (editor_) editor_->stepHistory(redo);
}

void StudioEditorHistory::showFind() {
    if (!editor_ || editor_->isReadOnly() || editor_->composing()) return;
    editor_->setFocus();
    emit findRequested();
}

StudioHistoryButtons::StudioHistoryButtons(StudioEditorHistory &history, QWidget *parent)
    : QWidget(parent), history_(history) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto make = [&](const QString &symbol, const QString &label, const QString &id) {
        auto *b = new QToolButton(this);
        b->setAutoRaise(true);
        b->setIcon(symbolIcon(symbol, palette().color(QPalette::ButtonText)));
        b->setIconSize(QSize(16, 16));
        b->setFixedSize(22, 22);
        b->setAccessibleName(label);
        b->setObjectName(id);
        row->addWidget(b);
        return b;
    };
    undo_ = make(QStringLiteral("arrow.uturn.backward"), L10n::knowledge(K::history_undo), QStringLiteral("note.undo"));
    redo_ = make(QStringLiteral("arrow.uturn.forward"), L10n::knowledge(K::history_redo), QStringLiteral("note.redo"));
    find_ = make(QStringLiteral("magnifyingglass"), L10n::knowledge(K::editor_find), QStringLiteral("note.find"));
    connect(undo_, &QToolButton::clicked, this, [this] { history_.step(false); });
    connect(redo_, &QToolButton::clicked, this, [this] { history_.step(true); });
    connect(find_, &QToolButton::clicked, this, [this] { history_.showFind(); });
    connect(&history_, &StudioEditorHistory::changed, this, &StudioHistoryButtons::update);
    update();
}

void StudioHistoryButtons::update() {
    const auto keys = [](QKeySequence::StandardKey key) {
        return QKeySequence(key).toString(QKeySequence::NativeText);
    };
    undo_->setEnabled(history_.canUndo());
    redo_->setEnabled(history_.canRedo());
    find_->setEnabled(history_.canFind());
    undo_->setToolTip(history_.undoTitle() + QStringLiteral(" · ") + keys(QKeySequence::Undo));
    redo_->setToolTip(history_.redoTitle() + QStringLiteral(" · ") + keys(QKeySequence::Redo));
    find_->setToolTip(L10n::knowledge(K::editor_find) + QStringLiteral(" · ") + keys(QKeySequence::Find));
}

} // namespace tessaron
