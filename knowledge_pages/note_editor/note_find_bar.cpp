#include "knowledge_pages/note_editor/note_find_bar.h"

#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "markdown_editor/studio_markdown.h"
#include "appearance/symbol_icon.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;

// Highlighting is for the eye; past this many matches it only costs time.
constexpr int kHighlightLimit = 2000;

// The first match starting at or after `position`, else matches.end().
QList<std::pair<int, int>>::const_iterator firstFrom(const QList<std::pair<int, int>> &matches, int position) {
    return std::lower_bound(matches.begin(), matches.end(), position,
                            [](const std::pair<int, int> &match, int at) { return match.first < at; });
}

void select(QPlainTextEdit *editor, const std::pair<int, int> &match) {
    QTextCursor cursor(editor->document());
    cursor.setPosition(match.first);
    cursor.setPosition(match.second, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    editor->ensureCursorVisible();
}

} // namespace

NoteFindBar::NoteFindBar(QPlainTextEdit *editor, QWidget *parent) : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("note.findBar"));
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(6);

    auto *findRow = new QHBoxLayout;
    findRow->setSpacing(6);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("note.findField"));
    field_->setPlaceholderText(L10n::knowledge(K::editor_find));
    field_->setClearButtonEnabled(true);
    field_->addAction(symbolIcon(QStringLiteral("magnifyingglass"), palette().color(QPalette::PlaceholderText)),
                      QLineEdit::LeadingPosition);
    previous_ = new QToolButton(this);
    previous_->setIcon(symbolIcon(QStringLiteral("chevron.left"), palette().color(QPalette::WindowText)));
    previous_->setToolTip(L10n::image(ImageUIKey::preview_previous) + QStringLiteral(" · Shift+Ctrl+G"));
    previous_->setAutoRaise(true);
    next_ = new QToolButton(this);
    next_->setIcon(symbolIcon(QStringLiteral("chevron.right"), palette().color(QPalette::WindowText)));
    next_->setToolTip(L10n::image(ImageUIKey::preview_next) + QStringLiteral(" · Ctrl+G"));
    next_->setAutoRaise(true);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("note.findCount"));
    count_->setForegroundRole(QPalette::PlaceholderText);
    auto *showReplace = new QCheckBox(L10n::knowledge(K::diagram_replace), this);
    auto *done = new QPushButton(L10n::knowledge(K::action_done), this);
    findRow->addWidget(field_, 1);
    findRow->addWidget(previous_);
    findRow->addWidget(next_);
    findRow->addWidget(count_);
    findRow->addWidget(showReplace);
    findRow->addWidget(done);
    column->addLayout(findRow);

    replaceRow_ = new QWidget(this);
    auto *replaceRow = new QHBoxLayout(replaceRow_);
    replaceRow->setContentsMargins(0, 0, 0, 0);
    replaceRow->setSpacing(6);
    replacement_ = new QLineEdit(replaceRow_);
    replacement_->setObjectName(QStringLiteral("note.replaceField"));
    replacement_->setPlaceholderText(L10n::knowledge(K::diagram_replace));
    replace_ = new QPushButton(L10n::knowledge(K::diagram_replace), replaceRow_);
    replaceAll_ = new QPushButton(L10n::knowledge(K::search_kindAll), replaceRow_);
    replaceRow->addWidget(replacement_, 1);
    replaceRow->addWidget(replace_);
    replaceRow->addWidget(replaceAll_);
    column->addWidget(replaceRow_);
    replaceRow_->hide();

    recountTimer_ = new QTimer(this);
    recountTimer_->setSingleShot(true);
    recountTimer_->setInterval(150);
    connect(recountTimer_, &QTimer::timeout, this, [this] {
        recount();
        showCount();
    });
    // The note changing under the bar moves or removes matches.
    connect(editor_->document(), &QTextDocument::contentsChanged, this, [this] {
        if (isVisible() && !query().isEmpty()) recountTimer_->start();
    });
    connect(editor_, &QPlainTextEdit::selectionChanged, this, [this] {
        if (isVisible()) showCount();
    });
    // Searching as the query is typed: the match at or after the caret.
    connect(field_, &QLineEdit::textEdited, this, [this] {
        recount();
        if (!matches_.isEmpty()) {
            const auto it = firstFrom(matches_, editor_->textCursor().selectionStart());
            select(editor_, it == matches_.end() ? matches_.first() : *it);
        }
        showCount();
    });
    connect(previous_, &QToolButton::clicked, this, &NoteFindBar::findPrevious);
    connect(next_, &QToolButton::clicked, this, &NoteFindBar::findNext);
    connect(done, &QPushButton::clicked, this, &NoteFindBar::dismiss);
    connect(showReplace, &QCheckBox::toggled, this, [this](bool on) {
        replaceRow_->setVisible(on);
        if (on) replacement_->setFocus();
    });
    connect(replace_, &QPushButton::clicked, this, &NoteFindBar::replaceCurrent);
    connect(replaceAll_, &QPushButton::clicked, this, &NoteFindBar::replaceAll);
    field_->installEventFilter(this);
    replacement_->installEventFilter(this);
    showReplace->setObjectName(QStringLiteral("note.replaceToggle"));
    hide();
}

QString NoteFindBar::query() const {
    return field_->text();
}

void NoteFindBar::setQuery(const QString &text) {
    field_->setText(text);
    recount();
    showCount();
}

void NoteFindBar::setReplacement(const QString &text) {
    replacement_->setText(text);
}

void NoteFindBar::open(bool withReplace) {
    const QString selected = editor_->textCursor().selectedText();
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator)) field_->setText(selected);
    if (withReplace) findChild<QCheckBox *>(QStringLiteral("note.replaceToggle"))->setChecked(true);
    show();
    recount();
    showCount();
    field_->setFocus();
    field_->selectAll();
}

void NoteFindBar::dismiss() {
    hide();
    recountTimer_->stop();
    editor_->setExtraSelections({});
    editor_->setFocus();
}

void NoteFindBar::findNext() {
    step(false);
}

void NoteFindBar::findPrevious() {
    step(true);
}

void NoteFindBar::step(bool backward) {
    if (recountTimer_->isActive() || matches_.isEmpty()) {
        recountTimer_->stop();
        recount();
    }
    if (matches_.isEmpty()) {
        showCount();
        return;
    }
    const QTextCursor current = editor_->textCursor();
    if (backward) {
        const auto it = firstFrom(matches_, current.selectionStart());
        select(editor_, it == matches_.begin() ? matches_.last() : *(it - 1));
    } else {
        // After the selected match, or at the caret when nothing matches there.
        const int from = selectionIsMatch() ? current.selectionStart() + 1 : current.selectionStart();
        const auto it = firstFrom(matches_, from);
        select(editor_, it == matches_.end() ? matches_.first() : *it);
    }
    showCount();
}

void NoteFindBar::replaceCurrent() {
    if (editor_->isReadOnly() || !editor_->isEnabled() || query().isEmpty()) return;
    if (recountTimer_->isActive()) {
        recountTimer_->stop();
        recount();
    }
    if (selectionIsMatch()) {
        QTextCursor cursor = editor_->textCursor();
        cursor.insertText(replacement_->text());
        editor_->setTextCursor(cursor);
        recountTimer_->stop();
        recount();
    }
    step(false);
}

int NoteFindBar::replaceAll() {
    if (editor_->isReadOnly() || !editor_->isEnabled() || query().isEmpty()) return 0;
    recountTimer_->stop();
    recount();
    if (matches_.isEmpty()) return 0;
    const QString replacement = replacement_->text();
    QTextCursor cursor(editor_->document());
    cursor.beginEditBlock();
    for (auto it = matches_.crbegin(); it != matches_.crend(); ++it) {
        cursor.setPosition(it->first);
        cursor.setPosition(it->second, QTextCursor::KeepAnchor);
        cursor.insertText(replacement);
    }
    cursor.endEditBlock();
    const int replaced = int(matches_.size());
    recountTimer_->stop();
    recount();
    showCount();
    return replaced;
}

int NoteFindBar::currentMatch() const {
    if (!selectionIsMatch()) return -1;
    const int start = editor_->textCursor().selectionStart();
    const auto it = firstFrom(matches_, start);
    return it != matches_.end() && it->first == start ? int(it - matches_.begin()) : -1;
}

bool NoteFindBar::selectionIsMatch() const {
    const QString q = query();
    const QTextCursor cursor = editor_->textCursor();
    if (q.isEmpty() || !cursor.hasSelection()) return false;
    // One of the matches, still holding the query (a part's break is no character).
    const auto it = firstFrom(matches_, cursor.selectionStart());
    if (it == matches_.end() || it->first != cursor.selectionStart() || it->second != cursor.selectionEnd())
        return false;
    return cursor.selectedText().remove(QChar::ParagraphSeparator).compare(q, Qt::CaseInsensitive) == 0;
}

void NoteFindBar::recount() {
    const QString q = query();
    matches_ = StudioText::findAll(*editor_->document(), q);
    QList<QTextEdit::ExtraSelection> marks;
    QTextCharFormat mark;
    mark.setBackground(QColor(255, 214, 10, 110));
    for (int i = 0; i < std::min<int>(int(matches_.size()), kHighlightLimit); ++i) {
        QTextCursor cursor(editor_->document());
        cursor.setPosition(matches_[i].first);
        cursor.setPosition(matches_[i].second, QTextCursor::KeepAnchor);
        marks.append({cursor, mark});
    }
    editor_->setExtraSelections(marks);
}

void NoteFindBar::showCount() {
    const bool any = !matches_.isEmpty();
    previous_->setEnabled(any);
    next_->setEnabled(any);
    const bool writable = !editor_->isReadOnly() && editor_->isEnabled();
    replace_->setEnabled(any && writable);
    replaceAll_->setEnabled(any && writable);
    if (query().isEmpty()) {
        count_->clear();
    } else if (!any) {
        count_->setText(L10n::image(ImageUIKey::library_noResults));
    } else {
        const int current = currentMatch();
        count_->setText(current >= 0 ? QStringLiteral("%1/%2").arg(current + 1).arg(matches_.size())
                                     : QString::number(matches_.size()));
    }
}

bool NoteFindBar::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (key->key() == Qt::Key_Escape || enter) {
            // Escape closes the bar here, not the editor behind it.
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();
                return false;
            }
            if (key->key() == Qt::Key_Escape)
                dismiss();
            else if (watched == replacement_)
                replaceCurrent();
            else
                step(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tessaron
