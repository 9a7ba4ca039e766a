#include "knowledge_pages/browser/knowledge_reading_view.h"

#include "core/continuation.h"
#include "core/json_coding.h"
#include "markdown/markdown_code_fence.h"
#include "knowledge/markdown/math_content.h"
#include "knowledge/markdown/note_page_layout.h"
#include "knowledge/notes/note_edit_recovery_journal.h"
#include "knowledge/notes/obsidian_link.h"
#include "knowledge/notes/note_presentation.h"
#include "localization/count_text.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "appearance/app_appearance.h"
#include "appearance/reading_typography.h"
#include "appearance/shared_view_styles.h"
#include "knowledge_pages/browser/knowledge_match_text.h"
#include "knowledge_pages/blocks/mermaid_block_view.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "knowledge_pages/browser/plain_reading_view.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>

namespace tessaron {

namespace {
const QString separator = QStringLiteral(" · ");

QWidget *panel(QWidget *parent, const QColor &tint) {
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("readingPanel"));
    box->setStyleSheet(QStringLiteral("#readingPanel { background: rgba(%1,%2,%3,0.06); border-radius: 8px; }")
                           .arg(tint.red())
                           .arg(tint.green())
                           .arg(tint.blue()));
    return box;
}

QColor orange() {
    return QColor(255, 149, 0);
}

bool isNoteFile(const KnowledgeDraft &d) {
    return d.noteFingerprint.has_value();
}

// Whether the desktop has a handler for Obsidian's links: asked off the main
// thread whenever a reader opens, read when its menu is built.
std::atomic_bool &obsidianHandler() {
    static std::atomic_bool installed{false};
    return installed;
}

QString withoutTrailingBreaks(QString text) {
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
    return text;
}

// Paragraphs (ending at a blank line) and whole code fences of a text run.
struct Unit {
    qsizetype start = 0;
    QString text;
    bool typeset = false;
};

void appendRun(QList<ReadingSegment> &out, const QList<Unit> &units) {
    if (units.isEmpty()) return;
    QString run;
    for (const Unit &u : units) run += u.text;
    QList<Unit> marked = units;
    // A formula marks every unit it touches, so one spanning a blank line stays whole.
    for (const MathContent::Expression &e : MathContent::expressions(run))
        for (Unit &u : marked)
            if (u.start < e.location + e.length && e.location < u.start + u.text.size()) u.typeset = true;
    for (const Unit &u : marked) {
        const ReadingSegment::Kind kind = u.typeset ? ReadingSegment::Kind::math : ReadingSegment::Kind::markdown;
        if (!out.isEmpty() && out.last().kind == kind && kind != ReadingSegment::Kind::mermaid)
            out.last().text += u.text;
        else
            out.append({kind, u.text});
    }
}
} // namespace

QList<ReadingSegment> KnowledgeReadingView::segments(const QString &markdown) {
    QList<ReadingSegment> out;
    QList<Unit> run;
    qsizetype runLength = 0;
    QString paragraph;
    const auto endParagraph = [&] {
        if (paragraph.isEmpty()) return;
        run.append({runLength, paragraph, false});
        runLength += paragraph.size();
        paragraph.clear();
    };
    const auto flushRun = [&] {
        endParagraph();
        appendRun(out, run);
        run.clear();
        runLength = 0;
    };
    QStringList lines = markdown.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i] + (i + 1 < lines.size() ? QStringLiteral("\n") : QString());
        if (const auto fence = MarkdownCodeFence::parse(lines[i])) {
            qsizetype close = i + 1;
            while (close < lines.size() && !fence->closes(lines[close])) ++close;
            if (close < lines.size()) {
                QStringList inner = lines.mid(i + 1, close - i - 1);
                const QString source = inner.join(QLatin1Char('\n'));
                QString block;
                for (qsizetype k = i; k <= close; ++k)
                    block += lines[k] + (k + 1 < lines.size() ? QStringLiteral("\n") : QString());
                i = close;
                if (fence->isMermaid() && !source.trimmed().isEmpty()) {
                    flushRun();
                    out.append({ReadingSegment::Kind::mermaid, source});
                } else if (MathContent::isMathFence(fence->language, source)) {
                    flushRun();
                    out.append(
                        {ReadingSegment::Kind::math, QStringLiteral("$$\n") + source + QStringLiteral("\n$$\n")});
                } else {
                    endParagraph();
                    paragraph = block;
                    endParagraph();
                }
                continue;
            }
        }
        paragraph += line;
        if (lines[i].trimmed().isEmpty()) endParagraph();
    }
    flushRun();
    // Runs of blank lines alone carry nothing to read.
    out.removeIf([](const ReadingSegment &s) { return s.text.trimmed().isEmpty(); });
    return out;
}

QString KnowledgeReadingView::displayedText(const KnowledgeDraft &draft, bool fullText, bool legacyPreview) {
    QString text = draft.text;
    if (legacyPreview)
        if (const auto preview = NotePresentation::legacyAnswerPreview(draft.text)) text = *preview;
    if (!fullText) text = leadingCharacters(text, previewLimit);
    if (isNoteFile(draft) && text.startsWith(QLatin1String("# "))) {
        const int lineBreak = int(text.indexOf(QLatin1Char('\n')));
        if (lineBreak >= 0) {
            text = text.mid(lineBreak + 1);
            while (text.startsWith(QLatin1Char('\n')) || text.startsWith(QLatin1Char('\r'))) text.remove(0, 1);
            while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
        }
    }
    return text;
}

KnowledgeReadingView::KnowledgeReadingView(KnowledgeReadingInput input, NoteAssetLoader assets,
                                           const RichRenderers &renderers, MaterialImagePreviewOpener preview,
                                           QWidget *parent)
    : QScrollArea(parent), input_(std::move(input)), assets_(std::move(assets)), renderers_(renderers),
      preview_(std::move(preview)) {
    setObjectName(QStringLiteral("knowledge.reader"));
    setAccessibleName(QStringLiteral("knowledge.reader"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    build();
    readJournal();
    if (input_.openInObsidian && input_.draft.notePath)
        (void)QtConcurrent::run([] { obsidianHandler() = ObsidianLink::handlerInstalled(); });
}

void KnowledgeReadingView::readJournal() {
    if (!input_.draft.notePath || input_.recoveryFolder.isEmpty()) return;
    QPointer<KnowledgeReadingView> self(this);
    QtConcurrent::run([folder = input_.recoveryFolder, path = *input_.draft.notePath, shown = input_.draft.text] {
        return unsavedReadingBody(folder, path, shown);
    }) | core::then(this, [self](const std::optional<QString> &body) {
        if (!self || !body) return;
        self->input_.draft.text = *body;
        self->recovered_ = true;
        self->build();
    });
}

void KnowledgeReadingView::build() {
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("readingPage"));
    // The text background of the palette, so the page follows a change of appearance.
    page->setAutoFillBackground(true);
    page->setBackgroundRole(QPalette::Base);
    auto *outer = new QHBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget(page);
    const int width = int(NotePageLayout::readingWidthFor(displayedText(input_.draft, false, false)));
    content->setMaximumWidth(width);
    outer->addStretch(0);
    outer->addWidget(content, 1);
    outer->addStretch(0);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(14, 14, 14, 14);
    column_->setSpacing(14);
    const KnowledgeDraft &d = input_.draft;
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);

    if (input_.back) {
        auto *back = new QPushButton(symbolIcon(QStringLiteral("chevron.left"), accent),
                                     L10n::shell(ShellUIKey::reading_back), content);
        back->setFlat(true);
        back->setFont(AppFonts::body());
        back->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; border: none; text-align: left; }").arg(accent.name()));
        connect(back, &QPushButton::clicked, this, [this] { input_.back(); });
        column_->addWidget(back, 0, Qt::AlignLeft);
    }
    column_->addWidget(buildHeader());
    column_->addWidget(buildActionBar());
    if (!d.isTextOnly() && !isNoteFile(d))
        column_->addWidget(new KnowledgePictures(d, input_.pictures, preview_, content));
    if (d.imageRecognition) {
        const bool problems = std::any_of(d.imageRecognition->begin(), d.imageRecognition->end(), [](const auto &r) {
            return r.status != KnowledgeImageRecognition::Status::ready;
        });
        if (problems) column_->addWidget(buildRecognitionPanel());
    }
    if (!d.confirmedSummary.isEmpty()) {
        QWidget *box = panel(content, accent);
        auto *v = new QVBoxLayout(box);
        v->setContentsMargins(12, 12, 12, 12);
        v->setSpacing(7);
        QFont medium = AppFonts::body();
        medium.setWeight(QFont::Medium);
        v->addWidget(makeLabel(L10n::knowledge(KnowledgeUIKey::textAI_summary), medium, box, {.wraps = true}));
        auto *summary = new NoteMarkdownView(assets_, box);
        summary->setMarkdownText(d.confirmedSummary);
        v->addWidget(summary);
        column_->addWidget(box);
    }
    column_->addWidget(buildBody());
    if (!d.rawText.isEmpty() && d.rawText != d.text) column_->addWidget(buildOriginal());
    auto *line = new QFrame(content);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.4)"));
    column_->addWidget(line);
    column_->addWidget(buildDetails());
    if (input_.reuse)
        if (QWidget *reuse = input_.reuse(content)) column_->addWidget(reuse);
    related_ = buildRelated();
    column_->addWidget(related_);
    column_->addStretch(1);
    setWidget(page);
    applyInk();
}

QWidget *KnowledgeReadingView::buildHeader() {
    const KnowledgeDraft &d = input_.draft;
    auto *box = new QWidget();
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    const KnowledgeTypography::Value typography = KnowledgeTypography().value();
    title_ = new QLabel(box);
    title_->setObjectName(QStringLiteral("readingTitle"));
    title_->setTextFormat(Qt::RichText);
    title_->setWordWrap(true);
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = NoteTypefaces::font(typography.typeface, std::min(24.0, typography.size + 4));
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    title_->setText(KnowledgeMatchText::html(d.title, input_.query, WorkspaceTheme::current(ThemeColor::accent)));
    v->addWidget(title_);
    QStringList meta;
    if (!d.project.isEmpty()) meta << d.project;
    const QString when =
        L10n::interfaceFormatted(core::fromReferenceSeconds(d.capturedAt), DateStyle::medium, DateStyle::shortStyle);
    if (!when.isEmpty()) meta << when;
    v->addWidget(
        makeLabel(meta.join(separator), AppFonts::caption(), box, {.tone = TextTone::placeholder, .wraps = true}));
    if (d.noteReadError) {
        auto *error = makeLabel(*d.noteReadError, AppFonts::caption(), box, {.wraps = true});
        error->setStyleSheet(QStringLiteral("color: %1").arg(orange().name()));
        v->addWidget(error);
    }
    return box;
}

QWidget *KnowledgeReadingView::buildActionBar() {
    const KnowledgeDraft &d = input_.draft;
    const bool archived = d.state == KnowledgeDraft::State::archived;
    const bool pending = d.recognition == KnowledgeDraft::Recognition::pending;
    auto *bar = new QWidget();
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto *edit = new QPushButton(L10n::shell(archived ? ShellUIKey::browser_edit : ShellUIKey::browser_organize), bar);
    edit->setObjectName(QStringLiteral("readingEdit"));
    // A note the scan could not read has nothing an editor could open.
    edit->setEnabled(!(d.notePath && !d.noteFingerprint && d.noteReadError));
    connect(edit, &QPushButton::clicked, this, [this] {
        if (input_.edit) input_.edit();
    });
    row->addWidget(edit);
    if (input_.processText) {
        const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
        const bool enabled = !pending && !(d.isTextOnly() && d.text.isEmpty());
        struct Button {
            KnowledgeUIKey label;
            const char *symbol;
            const char *identifier;
            KnowledgeTextAction action;
        };
        for (const Button &b : {Button{KnowledgeUIKey::textAI_organize, "text.alignleft", "knowledge.organizeText",
                                       KnowledgeTextAction::organize},
                                Button{KnowledgeUIKey::textAI_summarize, "sparkles", "knowledge.summarizeText",
                                       KnowledgeTextAction::summarize}}) {
            auto *button = new QToolButton(bar);
            button->setObjectName(QString::fromLatin1(b.identifier));
            button->setAccessibleName(QString::fromLatin1(b.identifier));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setAutoRaise(true);
            button->setIcon(symbolIcon(QString::fromLatin1(b.symbol), accent));
            button->setText(L10n::knowledge(b.label));
            button->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(accent.name()));
            button->setEnabled(enabled);
            const KnowledgeTextAction action = b.action;
            connect(button, &QToolButton::clicked, this, [this, action] { input_.processText(action); });
            row->addWidget(button);
        }
    }
    row->addStretch(1);
    auto *typography = new DocumentTypographyButton(
        KnowledgeTypography().value(), L10n::shell(ShellUIKey::shared_knowledge_editor_typographyScope), false, bar);
    connect(typography, &DocumentTypographyButton::valueChanged, this, [this](const KnowledgeTypography::Value &value) {
        KnowledgeTypography store;
        KnowledgeTypography::Value stored = store.value();
        stored.typeface = value.typeface;
        stored.size = value.size;
        store.setValue(stored);
        QFont font = NoteTypefaces::font(stored.typeface, std::min(24.0, stored.size + 4));
        font.setWeight(QFont::DemiBold);
        title_->setFont(font);
    });
    row->addWidget(typography);
    auto *more = new QToolButton(bar);
    more->setObjectName(QStringLiteral("readingMore"));
    more->setIcon(symbolIcon(QStringLiteral("ellipsis"), QPalette::ButtonText));
    more->setToolTip(L10n::shell(ShellUIKey::reading_more));
    more->setAccessibleName(L10n::shell(ShellUIKey::reading_more));
    more->setPopupMode(QToolButton::InstantPopup);
    more->setAutoRaise(true);
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    menu_ = new QMenu(more);
    connect(menu_, &QMenu::aboutToShow, this, &KnowledgeReadingView::rebuildMenu);
    more->setMenu(menu_);
    rebuildMenu();
    row->addWidget(more);
    return bar;
}

void KnowledgeReadingView::rebuildMenu() {
    const KnowledgeDraft &d = input_.draft;
    const bool readError = d.noteReadError.has_value();
    const bool pending = d.recognition == KnowledgeDraft::Recognition::pending;
    const bool noText = d.text.isEmpty();
    const bool archived = d.state == KnowledgeDraft::State::archived;
    menu_->clear();
    const QPalette::ColorRole ink = QPalette::Text;
    QAction *card =
        menu_->addAction(symbolIcon(QStringLiteral("rectangle.stack"), ink), L10n::capture(CaptureUIKey::card_make));
    card->setObjectName(QStringLiteral("knowledge.makeCard"));
    card->setEnabled(input_.makeCard && !readError && !pending && !noText);
    connect(card, &QAction::triggered, this, [this] { input_.makeCard(input_.draft); });
    QAction *write =
        menu_->addAction(symbolIcon(QStringLiteral("square.and.pencil"), ink), L10n::shell(ShellUIKey::reading_write));
    write->setEnabled(input_.create && !readError && !(d.isTextOnly() && noText));
    connect(write, &QAction::triggered, this, [this] { input_.create(); });
    QAction *share = menu_->addAction(symbolIcon(QStringLiteral("doc.text.magnifyingglass"), ink),
                                      L10n::shell(ShellUIKey::shared_knowledge_preview_export));
    share->setEnabled(input_.sharePreview && !readError && !pending);
    connect(share, &QAction::triggered, this, [this] { input_.sharePreview(input_.draft); });
    if (input_.formatMarkdown) {
        QAction *format = menu_->addAction(L10n::knowledge(KnowledgeUIKey::md_format));
        format->setObjectName(QStringLiteral("knowledge.formatMarkdown"));
        format->setEnabled(!readError && !pending && !noText);
        connect(format, &QAction::triggered, this, [this] { input_.formatMarkdown(); });
    }
    QAction *reference = menu_->addAction(
        symbolIcon(input_.isIncluded ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("plus.circle"), ink),
        L10n::shell(input_.isIncluded ? ShellUIKey::reading_referenceAdded : ShellUIKey::reading_addReference));
    reference->setEnabled(input_.canInclude);
    connect(reference, &QAction::triggered, this, [this] {
        if (input_.include) input_.include();
    });
    menu_->addSeparator();
    QAction *copy = menu_->addAction(symbolIcon(QStringLiteral("doc.on.doc"), ink),
                                     L10n::shell(copied_ ? ShellUIKey::reading_copied : ShellUIKey::reading_copy));
    copy->setEnabled(!noText);
    connect(copy, &QAction::triggered, this, [this] {
        QApplication::clipboard()->clear();
        QApplication::clipboard()->setText(input_.draft.text);
        copied_ = true;
    });
    if (!archived) {
        QAction *state = menu_->addAction(L10n::shell(d.state == KnowledgeDraft::State::skipped
                                                          ? ShellUIKey::browser_returnInbox
                                                          : ShellUIKey::shared_knowledge_shared_shell_page_skipped));
        state->setEnabled(!pending);
        connect(state, &QAction::triggered, this, [this] {
            if (input_.changeState) input_.changeState();
        });
    }
    if (d.notePath) {
        menu_->addSeparator();
        QAction *show = menu_->addAction(L10n::shell(ShellUIKey::shared_knowledge_capture_showFile));
        const QString folder = QFileInfo(*d.notePath).absolutePath();
        // The file manager opens the folder holding the note; a portal-less desktop cannot select the file.
        connect(show, &QAction::triggered, this, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
        if (input_.openInObsidian && obsidianHandler().load()) {
            QAction *obsidian = menu_->addAction(L10n::shell(ShellUIKey::reading_obsidian));
            obsidian->setObjectName(QStringLiteral("readingObsidian"));
            connect(obsidian, &QAction::triggered, this, [this] {
                if (input_.openInObsidian) input_.openInObsidian();
            });
        }
    }
    menu_->addSeparator();
    const ShellUIKey deleteKey = input_.deletionMovesFile ? ShellUIKey::library_moveToTrash
                                 : archived               ? ShellUIKey::browser_hideEllipsis
                                                          : ShellUIKey::browser_deleteEllipsis;
    QAction *remove = menu_->addAction(L10n::shell(deleteKey));
    remove->setObjectName(QStringLiteral("readingDelete"));
    connect(remove, &QAction::triggered, this, [this] {
        if (input_.remove) input_.remove();
    });
}

QWidget *KnowledgeReadingView::buildRecognitionPanel() {
    const KnowledgeDraft &d = input_.draft;
    QWidget *box = panel(nullptr, orange());
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(6);
    const QString style = QStringLiteral("color: %1").arg(orange().name());
    auto *head = new QHBoxLayout();
    auto *icon = new QLabel(box);
    icon->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), 12, orange(), devicePixelRatioF()));
    head->addWidget(icon);
    auto *title = makeLabel(L10n::shell(ShellUIKey::recognition_partial), AppFonts::caption(), box, {.wraps = true});
    title->setStyleSheet(style);
    head->addWidget(title, 1);
    v->addLayout(head);
    for (const KnowledgeImageRecognition &r : *d.imageRecognition) {
        if (r.status == KnowledgeImageRecognition::Status::ready) continue;
        auto *row = new QHBoxLayout();
        auto *label = makeLabel(L10n::shell(r.status == KnowledgeImageRecognition::Status::noText
                                                ? ShellUIKey::recognition_noTextPage
                                                : ShellUIKey::recognition_failedPage,
                                            {QString::number(r.index + 1)}),
                                AppFonts::caption(), box, {.wraps = true});
        label->setStyleSheet(style);
        row->addWidget(label);
        row->addStretch(1);
        if (input_.retryImage && d.state == KnowledgeDraft::State::inbox) {
            auto *retry = new QPushButton(L10n::shell(ShellUIKey::recognition_retryPage), box);
            retry->setEnabled(d.recognition != KnowledgeDraft::Recognition::pending);
            const int index = int(r.index);
            connect(retry, &QPushButton::clicked, this, [this, index] { input_.retryImage(index); });
            row->addWidget(retry);
        }
        v->addLayout(row);
    }
    return box;
}

QWidget *KnowledgeReadingView::buildBody() {
    const KnowledgeDraft &d = input_.draft;
    auto *box = new QWidget();
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    auto *heading = new QHBoxLayout();
    heading->setSpacing(8);
    heading->addWidget(makeLabel(L10n::shell(ShellUIKey::reading_body), AppFonts::body(), box, {.wraps = true}));
    heading->addWidget(
        makeLabel(L10n::count(ShellUIKey::shared_knowledge_editor_characterCount, L10n::textLength(d.text)),
                  AppFonts::caption(), box, {.tone = TextTone::placeholder, .wraps = true}));
    heading->addStretch(1);
    v->addLayout(heading);
    if (NotePresentation::legacyAnswerPreview(d.text)) {
        QWidget *offer = panel(box, WorkspaceTheme::current(ThemeColor::accent));
        auto *row = new QHBoxLayout(offer);
        row->setContentsMargins(10, 10, 10, 10);
        row->addWidget(makeLabel(L10n::shell(ShellUIKey::reading_legacy), AppFonts::caption(), offer,
                                 {.tone = TextTone::placeholder, .wraps = true}),
                       1);
        legacyToggle_ = new QPushButton(L10n::shell(ShellUIKey::reading_preview), offer);
        connect(legacyToggle_, &QPushButton::clicked, this, [this] {
            previewLegacy_ = !previewLegacy_;
            legacyToggle_->setText(
                L10n::shell(previewLegacy_ ? ShellUIKey::reading_original : ShellUIKey::reading_preview));
            refreshBody();
        });
        row->addWidget(legacyToggle_, 0, Qt::AlignTop);
        v->addWidget(offer);
    }
    if (recovered_) {
        QLabel *unsaved = makeLabel(L10n::shell(ShellUIKey::reading_recovered), AppFonts::caption(), box,
                                    {.tone = TextTone::secondary, .wraps = true});
        unsaved->setObjectName(QStringLiteral("readingUnsaved"));
        v->addWidget(unsaved);
    }
    bodyNotice_ = makeLabel(QString(), AppFonts::caption(), box, {.tone = TextTone::placeholder, .wraps = true});
    v->addWidget(bodyNotice_);
    bodyView_ = new NoteMarkdownView(assets_, box);
    bodyView_->setObjectName(QStringLiteral("readingBody"));
    v->addWidget(bodyView_);
    bodyBlocks_ = new QWidget(box);
    auto *blocks = new QVBoxLayout(bodyBlocks_);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(10);
    v->addWidget(bodyBlocks_);
    if (const int more = userCharacterCount(d.text) - previewLimit; more > 0) {
        // Counts what the preview leaves out.
        showAll_ = new QPushButton(L10n::shell(ShellUIKey::reading_expandCount, {QString::number(more)}), box);
        showAll_->setObjectName(QStringLiteral("readingShowAll"));
        connect(showAll_, &QPushButton::clicked, this, [this] {
            fullText_ = true;
            showAll_->hide();
            refreshBody();
        });
        v->addWidget(showAll_, 0, Qt::AlignLeft);
    }
    refreshBody();
    return box;
}

void KnowledgeReadingView::refreshBody() {
    const KnowledgeDraft &d = input_.draft;
    if (d.recognition == KnowledgeDraft::Recognition::pending || d.text.isEmpty()) {
        bodyNotice_->setText(L10n::shell(d.recognition == KnowledgeDraft::Recognition::pending
                                             ? ShellUIKey::reading_recognizing
                                             : ShellUIKey::reading_noText));
        bodyNotice_->show();
        bodyView_->hide();
        bodyBlocks_->hide();
        ++bodyGeneration_;
        bodyPending_ = false;
        return;
    }
    bodyNotice_->hide();
    const QString shown = displayedText(d, fullText_, previewLegacy_);
    const qint64 generation = ++bodyGeneration_;
    bodyPending_ = shown.size() > nearbySegmentsLimit;
    if (!bodyPending_) return showBody(shownParts(shown));
    // Finding the formulas of a long text holds the window: it is done on a
    // worker, the body shown until then staying.
    QPointer<KnowledgeReadingView> self(this);
    QtConcurrent::run([shown] { return shownParts(shown); }) |
        core::then(this, [self, generation](const QList<ReadingSegment> &parts) {
            if (!self || generation != self->bodyGeneration_) return;
            self->bodyPending_ = false;
            self->showBody(parts);
        });
}

QList<ReadingSegment> KnowledgeReadingView::shownParts(const QString &text) {
    // Diagrams and formulas are drawn by their own views; past the limit they stay as text.
    QList<ReadingSegment> parts;
    int typeset = 0;
    for (ReadingSegment part : segments(text)) {
        if (part.kind != ReadingSegment::Kind::markdown && ++typeset > typesetLimit) {
            if (part.kind == ReadingSegment::Kind::mermaid)
                part.text = QStringLiteral("```mermaid\n") + part.text + QStringLiteral("\n```\n");
            part.kind = ReadingSegment::Kind::markdown;
        }
        if (!parts.isEmpty() && parts.last().kind == ReadingSegment::Kind::markdown &&
            part.kind == ReadingSegment::Kind::markdown)
            parts.last().text = withoutTrailingBreaks(parts.last().text) + QStringLiteral("\n\n") + part.text;
        else
            parts.append(part);
    }
    return parts;
}

void KnowledgeReadingView::showBody(QList<ReadingSegment> parts) {
    const bool leadingText = !parts.isEmpty() && parts.first().kind == ReadingSegment::Kind::markdown;
    bodyView_->setVisible(leadingText || parts.isEmpty());
    showText(bodyView_, leadingText ? parts.takeFirst().text : QString());

    // Blocks are made again only when they changed (a diagram renders once per source).
    auto *layout = static_cast<QVBoxLayout *>(bodyBlocks_->layout());
    const bool dark = applicationIsDark();
    if (parts != shownBlocks_) {
        while (QLayoutItem *item = layout->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        for (const ReadingSegment &part : parts) {
            switch (part.kind) {
            case ReadingSegment::Kind::markdown:
                layout->addWidget(new NoteMarkdownView(assets_, bodyBlocks_));
                break;
            case ReadingSegment::Kind::mermaid: {
                auto *diagram = new MermaidBlockView(part.text, renderers_.diagrams, bodyBlocks_);
                diagram->setDark(dark);
                layout->addWidget(diagram);
                break;
            }
            case ReadingSegment::Kind::math: {
                auto *formulas = new NoteMarkdownView(assets_, bodyBlocks_);
                formulas->typesetFormulas(renderers_.mathImages);
                layout->addWidget(formulas);
                break;
            }
            }
        }
        shownBlocks_ = parts;
    }
    for (int i = 0; i < layout->count() && i < parts.size(); ++i) {
        QWidget *w = layout->itemAt(i)->widget();
        if (auto *text = qobject_cast<NoteMarkdownView *>(w))
            showText(text, parts[i].text);
        else if (auto *diagram = qobject_cast<MermaidBlockView *>(w))
            diagram->setDark(dark);
    }
    bodyBlocks_->setVisible(!parts.isEmpty());
    applyInk();
}

void KnowledgeReadingView::showText(NoteMarkdownView *view, const QString &markdown) {
    const KnowledgeDraft &d = input_.draft;
    const KnowledgeTypography::Value typography = KnowledgeTypography().value();
    view->setTextFont(NoteTypefaces::font(typography.typeface, typography.size));
    if (d.notePath && input_.libraryRoot && d.noteFingerprint)
        view->setNote(markdown, *d.notePath, *input_.libraryRoot);
    else
        view->setMarkdownText(markdown);
}

QList<QWidget *> KnowledgeReadingView::bodyBlocks() const {
    QList<QWidget *> list;
    if (!bodyBlocks_) return list;
    for (int i = 0; i < bodyBlocks_->layout()->count(); ++i)
        if (QWidget *w = bodyBlocks_->layout()->itemAt(i)->widget()) list << w;
    return list;
}

void KnowledgeReadingView::applyInk() {
    const QColor ink = NoteInks::color(KnowledgeTypography().value().ink, applicationIsDark());
    if (title_) title_->setStyleSheet(QStringLiteral("color: %1").arg(ink.name()));
    QList<NoteMarkdownView *> texts;
    if (bodyView_) texts << bodyView_;
    if (bodyBlocks_) texts << bodyBlocks_->findChildren<NoteMarkdownView *>(Qt::FindDirectChildrenOnly);
    for (NoteMarkdownView *view : texts) {
        QPalette p = view->palette();
        p.setColor(QPalette::Text, ink);
        view->setPalette(p);
    }
}

void KnowledgeReadingView::changeEvent(QEvent *event) {
    QScrollArea::changeEvent(event);
    // Links take the palette's link colour when the text is laid out again.
    if (event->type() == QEvent::PaletteChange && bodyView_) refreshBody();
}

QWidget *KnowledgeReadingView::buildOriginal() {
    const KnowledgeDraft &d = input_.draft;
    auto *content = new QWidget();
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(0, 8, 0, 0);
    v->setSpacing(8);
    // Laid out a bounded piece at a time: a label lays out the whole text at once.
    auto *text = new PlainReadingView(content);
    text->setObjectName(QStringLiteral("readingOriginal"));
    text->setFont(AppFonts::body());
    text->setTextMargin(0);
    text->setMaximumTextHeight(originalHeight);
    text->setText(fullOriginal_ ? d.rawText : leadingCharacters(d.rawText, previewLimit));
    v->addWidget(text);
    auto *row = new QHBoxLayout();
    auto *copy = new QPushButton(L10n::knowledge(KnowledgeUIKey::textAI_copyOriginal), content);
    const QString raw = d.rawText;
    connect(copy, &QPushButton::clicked, this, [raw] {
        QApplication::clipboard()->clear();
        QApplication::clipboard()->setText(raw);
    });
    row->addWidget(copy);
    if (const int more = userCharacterCount(d.rawText) - previewLimit; !fullOriginal_ && more > 0) {
        auto *all = new QPushButton(L10n::shell(ShellUIKey::reading_expandCount, {QString::number(more)}), content);
        all->setObjectName(QStringLiteral("readingOriginalMore"));
        connect(all, &QPushButton::clicked, this, [this, text, all] {
            fullOriginal_ = true;
            text->setText(input_.draft.rawText);
            all->hide();
        });
        row->addWidget(all);
    }
    row->addStretch(1);
    v->addLayout(row);
    return new FullRowDisclosure(L10n::knowledge(KnowledgeUIKey::textAI_original), content);
}

QWidget *KnowledgeReadingView::buildDetails() {
    const KnowledgeDraft &d = input_.draft;
    auto *content = new QWidget();
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(0, 10, 0, 0);
    v->setSpacing(14);
    if (!d.source.isEmpty()) {
        auto *source = makeLabel(L10n::shell(ShellUIKey::reading_sourcePrefix) + d.source, AppFonts::caption(), content,
                                 {.tone = TextTone::placeholder, .wraps = true});
        source->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->addWidget(source);
    }
    if (d.state == KnowledgeDraft::State::archived)
        v->addWidget(
            makeLabel(L10n::shell(isNoteFile(d) ? ShellUIKey::reading_originalLoaded : ShellUIKey::reading_snapshot),
                      AppFonts::caption(), content, {.tone = TextTone::placeholder, .wraps = true}));
    if (!d.intent.isEmpty()) {
        v->addWidget(makeLabel(L10n::shell(ShellUIKey::reading_intent), AppFonts::caption(), content,
                               {.tone = TextTone::placeholder, .wraps = true}));
        auto *intent = makeLabel(d.intent, AppFonts::body(), content, {.wraps = true});
        intent->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->addWidget(intent);
    }
    return new FullRowDisclosure(L10n::shell(ShellUIKey::reading_metadata), content);
}

void KnowledgeReadingView::setRelated(const QList<KnowledgeSearchIndex::Related> &related) {
    input_.related = related;
    if (!related_) return;
    const int at = column_->indexOf(related_);
    QWidget *fresh = buildRelated();
    column_->insertWidget(at, fresh);
    related_->deleteLater();
    related_ = fresh;
}

void KnowledgeReadingView::setQuery(const QString &query) {
    if (query == input_.query) return;
    input_.query = query;
    title_->setText(KnowledgeMatchText::html(input_.draft.title, query, WorkspaceTheme::current(ThemeColor::accent)));
}

QWidget *KnowledgeReadingView::buildRelated() {
    auto *content = new QWidget();
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(0, 8, 0, 0);
    v->setSpacing(10);
    if (input_.related.isEmpty())
        v->addWidget(makeLabel(L10n::shell(ShellUIKey::reading_noRelated), AppFonts::caption(), content,
                               {.tone = TextTone::placeholder, .wraps = true}));
    const QColor secondary = WorkspaceTheme::current(ThemeColor::secondaryText);
    for (const KnowledgeSearchIndex::Related &r : input_.related) {
        auto *button = new QPushButton(content);
        button->setObjectName(QStringLiteral("relatedRow"));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("#relatedRow { background: rgba(128,128,128,0.07); border: none; "
                                             "border-radius: 7px; text-align: left; }"));
        auto *row = new QHBoxLayout(button);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(8);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(4);
        auto *title = makeLabel(r.draft.title, AppFonts::body(), button, {.wraps = true});
        title->setMaximumHeight(QFontMetrics(AppFonts::body()).lineSpacing() * 2 + 2);
        texts->addWidget(title);
        texts->addWidget(makeLabel(r.reasons.join(separator), AppFonts::caption(), button,
                                   {.tone = TextTone::placeholder, .wraps = true}));
        row->addLayout(texts, 1);
        auto *chevron = new QLabel(button);
        chevron->setPixmap(symbolPixmap(QStringLiteral("chevron.right"), 10, secondary, devicePixelRatioF()));
        row->addWidget(chevron);
        button->setMinimumHeight(row->sizeHint().height());
        const KnowledgeDraft related = r.draft;
        connect(button, &QPushButton::clicked, this, [this, related] {
            if (input_.readRelated) input_.readRelated(related);
        });
        v->addWidget(button);
    }
    return new FullRowDisclosure(L10n::count(ShellUIKey::reading_relatedCount, input_.related.size()), content);
}

} // namespace tessaron
