#include "knowledge_pages/note_editor/note_formatting_queue.h"

#include "core/continuation.h"
#include "knowledge/notes/vault_error.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "knowledge_pages/note_editor/note_editor_model.h"

#include <QDir>
#include <QPointer>

#include <algorithm>

namespace tessaron {

namespace {
constexpr int pruneAbove = 24;
}

NoteFormattingQueue::NoteFormattingQueue(QObject *parent) : QObject(parent) {}
NoteFormattingQueue::~NoteFormattingQueue() {
    if (activeCancel_) activeCancel_->store(true);
}

QString NoteFormattingQueue::key(const QString &url) {
    return QDir::cleanPath(url);
}

bool NoteFormattingQueue::enqueue(const std::shared_ptr<NoteEditorModel> &editor) {
    if (!editor) return false;
    const QString path = key(editor->document().url);
    if (const Entry *existing = entry(path); existing && !existing->isFinal()) return false;
    if (editor->formattingMarkdown() || editor->formattingQueued() || editor->saving || editor->recoveryBlocked() ||
        editor->external())
        return false;
    editor->markFormattingQueued();
    entries_.insert(path, Entry{editor, QUuid::createUuid(), Phase::queued});
    pending_.append(path);
    prune();
    emit changed();
    startNext();
    return true;
}

const NoteFormattingQueue::Entry *NoteFormattingQueue::entry(const QString &path) const {
    if (path.isEmpty()) return nullptr;
    auto it = entries_.find(key(path));
    return it == entries_.end() ? nullptr : &*it;
}

std::shared_ptr<NoteEditorModel> NoteFormattingQueue::editor(const QString &url) const {
    const Entry *e = entry(url);
    if (!e) return nullptr;
    if (!e->isFinal() || e->editor->hasUnsavedChanges() || e->editor->formattingCandidate()) return e->editor;
    return nullptr;
}

QString NoteFormattingQueue::statusText(const Entry &e) const {
    using K = KnowledgeUIKey;
    switch (e.phase) {
    case Phase::queued:
        return L10n::knowledge(K::md_queued);
    case Phase::running:
        return e.editor->formattingStep().isEmpty() ? L10n::knowledge(K::md_running) : e.editor->formattingStep();
    case Phase::completed:
        return L10n::knowledge(K::md_doneShort);
    case Phase::failed:
        return L10n::knowledge(K::md_retry);
    case Phase::cancelled:
        return L10n::knowledge(K::md_cancelled);
    }
    return {};
}

void NoteFormattingQueue::prune() {
    if (entries_.size() <= pruneAbove) return;
    QStringList paths = entries_.keys();
    std::sort(paths.begin(), paths.end());
    for (const QString &path : paths) {
        if (entries_.size() <= pruneAbove) break;
        const Entry &e = entries_[path];
        if (e.isFinal() && !e.editor->hasUnsavedChanges() && !e.editor->formattingCandidate()) entries_.remove(path);
    }
}

void NoteFormattingQueue::startNext() {
    while (activePath_.isEmpty() && !pending_.isEmpty()) {
        const QString path = pending_.takeFirst();
        auto it = entries_.find(path);
        if (it == entries_.end()) continue;
        activePath_ = path;
        it->phase = Phase::running;
        emit changed();
        auto cancelled = std::make_shared<std::atomic_bool>(false);
        activeCancel_ = cancelled;
        std::shared_ptr<NoteEditorModel> editor = it->editor;
        QPointer<NoteFormattingQueue> self(this);
        auto conclude = [self, path](Phase phase) {
            if (self) self->finish(path, phase);
        };
        auto format = [editor, cancelled, conclude] {
            if (cancelled->load()) {
                conclude(editor->formattingSucceeded() ? Phase::completed : Phase::cancelled);
                return;
            }
            editor->setFormattingQueued(false);
            editor->formatMarkdown(cancelled) | core::then(editor.get(), [editor, cancelled, conclude](bool ok) {
                conclude(ok && editor->formattingSucceeded() ? Phase::completed
                         : cancelled->load()                 ? Phase::cancelled
                                                             : Phase::failed);
            });
        };
        if (editor->hasUnsavedChanges()) {
            editor->save() | core::then(editor.get(), [editor, cancelled, conclude, format](bool saved) {
                if (!saved) {
                    conclude(cancelled->load() ? Phase::cancelled : Phase::failed);
                    return;
                }
                format();
            });
        } else {
            format();
        }
        return;
    }
}

void NoteFormattingQueue::finish(const QString &path, Phase phase) {
    auto it = entries_.find(path);
    if (it != entries_.end()) {
        it->phase = phase;
        it->editor->setFormattingQueued(false);
        if (phase == Phase::cancelled) it->editor->report(L10n::knowledge(KnowledgeUIKey::md_cancelled));
    }
    if (path == activePath_) {
        activePath_.clear();
        activeCancel_.reset();
    }
    emit changed();
    if (completed) completed();
    startNext();
}

void NoteFormattingQueue::cancel(const QString &path) {
    const QString k = key(path);
    auto it = entries_.find(k);
    if (it == entries_.end() || it->isFinal()) return;
    if (k == activePath_) {
        if (!it->editor->saving && activeCancel_) activeCancel_->store(true);
        return;
    }
    pending_.removeAll(k);
    finish(k, Phase::cancelled);
}

} // namespace tessaron
