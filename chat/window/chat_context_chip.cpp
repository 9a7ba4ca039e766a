#include "chat/window/chat_context_chip.h"

#include "chat/attachments/chat_image_input.h"
#include "chat/skills/task_skill.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace ChatSourcePages {

int pageCount(const QString &source) {
    const int n = characterCount(source);
    return n == 0 ? 1 : (n + pageSize - 1) / pageSize;
}

QString page(const QString &source, int index) {
    // Boundaries fall between user-perceived characters only.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, source);
    const qint64 first = qint64(index) * pageSize;
    qint64 count = 0;
    qsizetype start = first == 0 ? 0 : -1, end = source.size();
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        ++count;
        if (count == first) start = at;
        if (count == first + pageSize) {
            end = at;
            break;
        }
    }
    if (start < 0) return {};
    return source.mid(start, end - start);
}

} // namespace ChatSourcePages

namespace {

QPixmap thumbnail(const ChatImageAttachment &image, QSize box) {
    const QImage decoded = decodeChatImage(image.data);
    if (decoded.isNull()) return {};
    return QPixmap::fromImage(decoded.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace

ChatContextChip::ChatContextChip(const ChatContext &item, ChatContextChipActions actions, QWidget *parent)
    : QFrame(parent), item_(item), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("chat.chip"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setMaximumWidth(250);
    new QHBoxLayout(this);
    rebuildLabel();
}

ChatContextChip::~ChatContextChip() {
    if (panel_) panel_->deleteLater();
}

void ChatContextChip::setContext(const ChatContext &item, ChatContextChipActions actions) {
    item_ = item;
    actions_ = std::move(actions);
    rebuildLabel();
    if (panel_) rebuildPanel();
}

bool ChatContextChip::visualMode() const {
    return item_.image && !item_.imageAsText.value_or(false);
}

QString ChatContextChip::kindText() const {
    if (item_.isSummary.value_or(false)) return L10n::ai(AIUIKey::content_summary);
    if (item_.sourceTruncated.value_or(false)) return L10n::ai(AIUIKey::content_excerpt);
    return L10n::ai(AIUIKey::content_full);
}

QString ChatContextChip::sourceText() const {
    return item_.retainedSource ? item_.retainedSource->text : item_.text;
}

int ChatContextChip::shownPage() const {
    return std::min(sourcePage_, ChatSourcePages::pageCount(sourceText()) - 1);
}

QString ChatContextChip::displayedText() const {
    return showOriginal_ ? ChatSourcePages::page(sourceText(), shownPage()) : item_.text;
}

void ChatContextChip::rebuildLabel() {
    auto *row = static_cast<QHBoxLayout *>(layout());
    while (QLayoutItem *child = row->takeAt(0)) {
        if (QWidget *w = child->widget()) w->deleteLater();
        if (QLayout *l = child->layout()) {
            while (QLayoutItem *inner = l->takeAt(0)) {
                if (inner->widget()) inner->widget()->deleteLater();
                delete inner;
            }
        }
        delete child;
    }
    row->setContentsMargins(6, 4, 8, 4);
    row->setSpacing(7);
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    auto *title = new QLabel(this);
    title->setFont(AppFonts::body());
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, accent);
    title->setPalette(palette);
    title->setText(fontMetrics().elidedText(item_.title, Qt::ElideRight, 190));
    if (item_.image) {
        auto *thumb = new QLabel(this);
        thumb->setFixedSize(44, 36);
        thumb->setAlignment(Qt::AlignCenter);
        thumb->setPixmap(thumbnail(*item_.image, QSize(44, 36)));
        row->addWidget(thumb);
        column->addWidget(title);
        column->addWidget(
            makeLabel(visualMode() ? L10n::ai(AIUIKey::chatImage_visual) : L10n::ai(AIUIKey::chatImage_textMode),
                      AppFonts::caption(), this, {.tone = TextTone::secondary}));
        setToolTip(L10n::ai(AIUIKey::chatImage_preview));
    } else {
        auto *line = new QHBoxLayout;
        line->setSpacing(4);
        auto *icon = new QLabel(this);
        icon->setPixmap(symbolPixmap(QStringLiteral("doc.text"), 12, accent, devicePixelRatioF()));
        line->addWidget(icon);
        line->addWidget(title, 1);
        column->addLayout(line);
        column->addWidget(makeLabel(kindText(), AppFonts::caption(), this, {.tone = TextTone::secondary}));
        setToolTip(L10n::ai(AIUIKey::chat_previewReference, {QString::number(characterCount(item_.text))}));
    }
    row->addLayout(column, 1);
    for (QLabel *label : findChildren<QLabel *>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("#chat\\.chip { border: 1px solid %1; border-radius: 6px; }")
                      .arg(WorkspaceTheme::current(ThemeColor::hairline).name(QColor::HexArgb)));
}

void ChatContextChip::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) setExpanded(!expanded());
    QFrame::mouseReleaseEvent(event);
}

void ChatContextChip::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        setExpanded(!expanded());
        return;
    }
    QFrame::keyPressEvent(event);
}

void ChatContextChip::setExpanded(bool open) {
    if (open == expanded()) return;
    if (!open) {
        panel_->close();
        return;
    }
    panel_ = new QFrame(this, Qt::Popup);
    panel_->setObjectName(QStringLiteral("chat.chipPreview"));
    panel_->setAttribute(Qt::WA_DeleteOnClose);
    panel_->setFrameShape(QFrame::StyledPanel);
    new QVBoxLayout(panel_);
    rebuildPanel();
    panel_->adjustSize();
    panel_->move(mapToGlobal(QPoint(0, height() + 4)));
    panel_->show();
}

void ChatContextChip::setShowOriginal(bool on) {
    showOriginal_ = on;
    if (panel_) rebuildPanel();
}

void ChatContextChip::setSourcePage(int page) {
    sourcePage_ = std::clamp(page, 0, ChatSourcePages::pageCount(sourceText()) - 1);
    if (panel_) rebuildPanel();
}

void ChatContextChip::runAction(const std::function<void()> &action) {
    // Closing first: the item changes under the chip once the model has acted.
    setExpanded(false);
    if (action) action();
}

void ChatContextChip::rebuildPanel() {
    auto *column = static_cast<QVBoxLayout *>(panel_->layout());
    for (QWidget *w : panel_->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        w->hide();
        w->deleteLater();
    }
    while (QLayoutItem *child = column->takeAt(0)) delete child;
    column->setContentsMargins(12, 0, 12, 12);
    column->setSpacing(10);
    column->setAlignment(Qt::AlignHCenter);
    const QColor secondary = WorkspaceTheme::current(ThemeColor::secondaryText);
    auto button = [&](const QString &text, const QString &symbol, const std::function<void()> &onClick) {
        auto *b = new QPushButton(text, panel_);
        if (!symbol.isEmpty()) b->setIcon(symbolIcon(symbol, palette().color(QPalette::ButtonText), 12));
        connect(b, &QPushButton::clicked, panel_, onClick);
        return b;
    };
    auto add = [&](QWidget *w, int topPadding = 0) {
        if (topPadding) column->addSpacing(topPadding);
        column->addWidget(w, 0, Qt::AlignHCenter);
    };

    if (item_.image) {
        auto *picture = new QLabel(panel_);
        picture->setFixedSize(440, 280);
        picture->setAlignment(Qt::AlignCenter);
        picture->setPixmap(thumbnail(*item_.image, QSize(440, 280)));
        add(picture, 12);
        add(makeLabel(
            QStringLiteral("%1 \u00D7 %2 \u00B7 %3")
                .arg(item_.image->width)
                .arg(item_.image->height)
                .arg(visualMode() ? L10n::ai(AIUIKey::chatImage_visual) : L10n::ai(AIUIKey::chatImage_textMode)),
            AppFonts::caption(), panel_, {.tone = TextTone::secondary}));
        if (item_.image->firstFrameOnly)
            add(makeLabel(L10n::ai(AIUIKey::chatImage_firstFrame), AppFonts::caption(), panel_,
                          {.tone = TextTone::secondary}));
        if (item_.image->resized)
            add(makeLabel(L10n::ai(AIUIKey::chatImage_resized), AppFonts::caption(), panel_,
                          {.tone = TextTone::secondary}));
        if (actions_.editable) {
            if (visualMode() && actions_.convertToText)
                add(button(L10n::ai(AIUIKey::chatImage_toOCR), {}, [this] { runAction(actions_.convertToText); }));
            else if (actions_.usePixels)
                add(button(L10n::ai(AIUIKey::chatImage_toPixels), {}, [this] { runAction(actions_.usePixels); }));
        }
    }
    const auto wayBack = [&](const std::optional<QUuid> &id, const std::function<void(const QUuid &)> &open) {
        if (!id || !open) return;
        const QUuid target = *id;
        add(button(L10n::ai(AIUIKey::chat_returnSource), QStringLiteral("arrow.uturn.backward"),
                   [this, open, target] { runAction([open, target] { open(target); }); }),
            12);
        QLabel *note = makeLabel(L10n::ai(AIUIKey::chat_sourceSnapshot), AppFonts::caption(), panel_,
                                 {.tone = TextTone::secondary});
        note->setContentsMargins(12, 0, 12, 0);
        note->setWordWrap(true);
        add(note);
    };
    wayBack(item_.knowledgeID, actions_.openKnowledge);
    wayBack(item_.workID, actions_.openWorkSource);
    if (item_.imageReference) {
        const QUuid project(item_.imageReference->value(QStringLiteral("projectID")).toString());
        // The popover stays open: the editor opens beside it.
        add(button(L10n::ai(AIUIKey::chat_returnAnnotation), QStringLiteral("arrow.uturn.backward"),
                   [this, project] {
                       if (actions_.openAnnotation) actions_.openAnnotation(project);
                   }),
            12);
    }
    if (item_.conversionNotice) {
        QLabel *notice = makeLabel(*item_.conversionNotice, AppFonts::caption(), panel_, {.tone = TextTone::secondary});
        notice->setContentsMargins(12, 0, 12, 0);
        notice->setWordWrap(true);
        add(notice);
    }
    if (!item_.text.isEmpty()) {
        add(makeLabel(kindText(), AppFonts::caption(), panel_, {.tone = TextTone::secondary}), 8);
        if (item_.retainedSource) {
            auto *toggle = new QCheckBox(L10n::ai(AIUIKey::content_showOriginal), panel_);
            toggle->setObjectName(QStringLiteral("chat.showOriginal"));
            toggle->setFont(AppFonts::body());
            toggle->setChecked(showOriginal_);
            connect(toggle, &QCheckBox::toggled, this, [this](bool on) {
                // Rebuilding from inside the toggle's own signal would delete it under Qt's feet.
                QMetaObject::invokeMethod(
                    this, [this, on] { setShowOriginal(on); }, Qt::QueuedConnection);
            });
            add(toggle);
            QLabel *hint = makeLabel(L10n::ai(AIUIKey::content_summaryHint), AppFonts::caption(), panel_,
                                     {.tone = TextTone::secondary});
            hint->setContentsMargins(12, 0, 12, 0);
            hint->setWordWrap(true);
            add(hint);
            if (actions_.editable) {
                auto *row = new QWidget(panel_);
                auto *rowLayout = new QHBoxLayout(row);
                rowLayout->setContentsMargins(0, 0, 0, 0);
                if (actions_.summarize)
                    rowLayout->addWidget(button(actions_.resumeSummary ? L10n::ai(AIUIKey::reliability_resumeSummary)
                                                                       : L10n::ai(AIUIKey::content_summarize),
                                                {}, [this] { runAction(actions_.summarize); }));
                if (item_.isSummary.value_or(false) && actions_.useExcerpt)
                    rowLayout->addWidget(
                        button(L10n::ai(AIUIKey::content_useExcerpt), {}, [this] { runAction(actions_.useExcerpt); }));
                if (rowLayout->count() > 0)
                    add(row);
                else
                    row->deleteLater();
            }
        }
        const int pages = ChatSourcePages::pageCount(sourceText());
        if (showOriginal_ && pages > 1) {
            auto *pager = new QWidget(panel_);
            pager->setObjectName(QStringLiteral("chat.sourcePager"));
            auto *pagerLayout = new QHBoxLayout(pager);
            pagerLayout->setContentsMargins(0, 0, 0, 0);
            auto *previous = new QToolButton(pager);
            previous->setIcon(symbolIcon(QStringLiteral("chevron.left"), secondary, 12));
            previous->setAccessibleName(L10n::ai(AIUIKey::content_previous));
            previous->setEnabled(sourcePage_ > 0);
            auto *next = new QToolButton(pager);
            next->setIcon(symbolIcon(QStringLiteral("chevron.right"), secondary, 12));
            next->setAccessibleName(L10n::ai(AIUIKey::content_next));
            next->setEnabled(sourcePage_ + 1 < pages);
            QLabel *where = makeLabel(
                L10n::ai(AIUIKey::content_sourcePage, {QString::number(sourcePage_ + 1), QString::number(pages)}),
                AppFonts::caption(), pager, {.tone = TextTone::secondary});
            where->setFont(AppFonts::captionCode());
            connect(previous, &QToolButton::clicked, this, [this] {
                QMetaObject::invokeMethod(
                    this, [this] { setSourcePage(sourcePage_ - 1); }, Qt::QueuedConnection);
            });
            connect(next, &QToolButton::clicked, this, [this] {
                QMetaObject::invokeMethod(
                    this, [this] { setSourcePage(sourcePage_ + 1); }, Qt::QueuedConnection);
            });
            pagerLayout->addWidget(previous);
            pagerLayout->addWidget(where);
            pagerLayout->addWidget(next);
            add(pager);
        }
        auto *scroll = new QScrollArea(panel_);
        scroll->setFixedSize(440, item_.image ? 140 : 340);
        scroll->setWidgetResizable(true);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto *text = new QLabel(displayedText(), scroll);
        text->setObjectName(QStringLiteral("chat.chipText"));
        text->setTextFormat(Qt::PlainText);
        text->setFont(AppFonts::caption());
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setContentsMargins(18, 18, 18, 18);
        scroll->setWidget(text);
        add(scroll);
    }
    panel_->adjustSize();
}

} // namespace tessaron
