#include "chat/window/chat_view.h"

#include "chat/answer/chat_answer_actions.h"
#include "chat/answer/chat_answer_view.h"
#include "chat/attachments/chat_image_input.h"
#include "chat/chat_model.h"
#include "chat/runs/chat_preparation_runs.h"
#include "chat/skills/chat_skill_picker.h"
#include "chat/skills/skill_library_model.h"
#include "chat/window/chat_input_editor.h"
#include "chat/window/chat_storage_notice.h"
#include "core/continuation.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "platform/settings_schema.h"
#include "appearance/shared_view_styles.h"
#include "ai/vision_question.h"
#include "workspace/home/workspace_controls.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QCheckBox>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <QDir>
#include <QFileDialog>
#include <QPropertyAnimation>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <numeric>

namespace tessaron {

namespace {

QString transcriptKey(const ChatConversation *c) {
    if (!c) return {};
    QString key = c->id.toString();
    for (const ChatTurn &t : c->turns)
        key += t.id.toString() + rawValue(t.state) + t.error + (t.partialRetry ? QStringLiteral("+") : QString());
    return key;
}

// The colours of the page's texts, by role; labels keep their role so a
// change of appearance can colour them again.
enum class Tone { primary, secondary, tertiary, accent, warning };

const char *const kToneProperty = "chatTone";

QColor toneColor(Tone tone) {
    switch (tone) {
    case Tone::primary:
        return QApplication::palette().color(QPalette::WindowText);
    case Tone::secondary:
        return WorkspaceTheme::current(ThemeColor::secondaryText);
    case Tone::tertiary: {
        // Fainter than the secondary tone, but still legible: on the light
        // canvas the secondary ink is half-transparent already.
        QColor color = WorkspaceTheme::current(ThemeColor::secondaryText);
        const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
        color.setAlphaF(color.alphaF() * (dark ? 0.65 : 0.9));
        return color;
    }
    case Tone::accent:
        return WorkspaceTheme::current(ThemeColor::accent);
    case Tone::warning:
        return QColor(0xE0, 0x70, 0x00);
    }
    return {};
}

// The widget, coloured in the tone (and coloured again on appearance changes).
template <typename Widget> Widget *applyTone(Widget *widget, Tone tone) {
    widget->setProperty(kToneProperty, int(tone));
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, toneColor(tone));
    widget->setPalette(palette);
    return widget;
}

// A button's or label's symbol in a tone, drawn again when the appearance changes.
const char *const kSymbolProperty = "chatSymbol";
const char *const kSymbolSizeProperty = "chatSymbolSize";

void applySymbol(QWidget *widget, const QString &name, int size, Tone tone) {
    widget->setProperty(kSymbolProperty, name);
    widget->setProperty(kSymbolSizeProperty, size);
    widget->setProperty(kToneProperty, int(tone));
    const QIcon icon = symbolIcon(name, toneColor(tone), size);
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        button->setIcon(icon);
    else if (auto *label = qobject_cast<QLabel *>(widget))
        label->setPixmap(icon.pixmap(size + size / 4, size + size / 4));
}

// The colours the page is drawn in, as one text to compare.
QString appearanceKey() {
    QString key;
    for (const Tone tone : {Tone::primary, Tone::secondary, Tone::accent}) key += toneColor(tone).name(QColor::HexArgb);
    return key + WorkspaceTheme::current(ThemeColor::surface).name(QColor::HexArgb);
}

// The dividers, in the hairline colour at 40 % opacity.
const char *const kHairlineProperty = "chatHairline";

// Searches over more characters than this run off the GUI thread.
constexpr qsizetype kSearchOnGUIThread = 1'000'000;
constexpr int kWideWidth = 880;

// One line of text, shortened in the middle when the row is too narrow.
class MiddleElidedLabel : public QLabel {
  public:
    MiddleElidedLabel(const QString &text, QWidget *parent) : QLabel(parent), full_(text) {
        setToolTip(text);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(text);
    }
    const QString &fullText() const { return full_; }

  protected:
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
    }

  private:
    QString full_;
};

// A history row: the title on at most two lines above the date in the
// caption font, a mark while the conversation's reply or recognition runs,
// the selected row on a tint of the accent colour.
constexpr int kRunningRole = Qt::UserRole + 1;

class HistoryRowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const int width = std::max(60, option.rect.width() > 0 ? option.rect.width() : 196);
        if (!index.data(Qt::UserRole).isValid()) return {width, QFontMetrics(AppFonts::caption()).height() + 24};
        const QRect title = titleRect(width, index);
        return {width, 7 + title.height() + 5 + QFontMetrics(AppFonts::caption()).height() + 7 + 4};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect row = option.rect.adjusted(0, 2, 0, -2);
        if (!index.data(Qt::UserRole).isValid()) {
            painter->setFont(AppFonts::caption());
            painter->setPen(toneColor(Tone::secondary));
            painter->drawText(row.adjusted(7, 0, -7, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
            painter->restore();
            return;
        }
        QColor fill;
        if (option.state & QStyle::State_Selected) {
            fill = toneColor(Tone::accent);
            fill.setAlphaF(0.16);
        } else if (option.state & QStyle::State_MouseOver) {
            fill = toneColor(Tone::primary);
            fill.setAlphaF(0.06);
        }
        if (fill.isValid()) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(row, 6, 6);
        }
        const QRect title = titleRect(row.width(), index).translated(row.left() + 7, row.top() + 7);
        painter->setFont(AppFonts::body());
        painter->setPen(toneColor(Tone::primary));
        painter->drawText(title, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                          elidedTitle(text.section(QLatin1Char('\n'), 0, 0), title.width()));
        painter->setFont(AppFonts::caption());
        painter->setPen(toneColor(Tone::secondary));
        painter->drawText(QRect(title.left(), title.bottom() + 1 + 5, title.width(), row.height()),
                          Qt::AlignLeft | Qt::AlignTop, text.section(QLatin1Char('\n'), 1));
        if (index.data(kRunningRole).toBool()) {
            // The smallest progress mark, at the row's trailing top.
            QPen pen(toneColor(Tone::secondary), 1.6);
            pen.setCapStyle(Qt::RoundCap);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            painter->drawArc(QRectF(row.right() - 7 - 11, row.top() + 8, 11, 11), 90 * 16, 270 * 16);
        }
        painter->restore();
    }

  private:
    static constexpr int kRunningWidth = 17;

    static QRect titleRect(int rowWidth, const QModelIndex &index) {
        const int width = std::max(20, rowWidth - 14 - kRunningWidth);
        const QFontMetrics metrics(AppFonts::body());
        const QString title = index.data(Qt::DisplayRole).toString().section(QLatin1Char('\n'), 0, 0);
        const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 10'000), Qt::TextWordWrap, title);
        return {0, 0, width, std::min(bounds.height(), 2 * metrics.lineSpacing())};
    }

    // At most two lines; the rest is cut with an ellipsis.
    static QString elidedTitle(const QString &title, int width) {
        const QFontMetrics metrics(AppFonts::body());
        QTextLayout layout(title, AppFonts::body());
        layout.beginLayout();
        QTextLine first = layout.createLine();
        if (!first.isValid()) return title;
        first.setLineWidth(width);
        QTextLine second = layout.createLine();
        if (!second.isValid()) {
            layout.endLayout();
            return title;
        }
        second.setLineWidth(width);
        layout.endLayout();
        const int start = second.textStart();
        return title.left(start) + metrics.elidedText(title.mid(start), Qt::ElideRight, width);
    }
};

// The small indeterminate indicator of work going on.
QProgressBar *smallSpinner(QWidget *parent) {
    auto *spinner = new QProgressBar(parent);
    spinner->setRange(0, 0);
    spinner->setFixedSize(48, 6);
    spinner->setTextVisible(false);
    return spinner;
}

// The history panel of a narrow page, floating over the page under the
// header's button; a press elsewhere or Escape asks the page to close it.
class HistoryPopover : public QFrame {
  public:
    HistoryPopover(QWidget *parent, QWidget *anchor, std::function<void()> dismiss)
        : QFrame(parent), anchor_(anchor), dismiss_(std::move(dismiss)) {
        setObjectName(QStringLiteral("chat.historyPopover"));
        setFrameShape(QFrame::StyledPanel);
        setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        setFixedSize(300, 400);
        hide();
        qApp->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (isHidden()) return false;
        if (event->type() == QEvent::MouseButtonPress) {
            auto *widget = qobject_cast<QWidget *>(watched);
            // Presses inside, on the button that toggles it, or in a menu opened from it keep it open.
            if (!widget || widget == this || isAncestorOf(widget) || qobject_cast<QMenu *>(widget->window()) ||
                (anchor_ && (widget == anchor_ || anchor_->isAncestorOf(widget))))
                return false;
            QTimer::singleShot(0, this, [this] { dismiss_(); });
        } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            dismiss_();
            return true;
        }
        return false;
    }

  private:
    QPointer<QWidget> anchor_;
    std::function<void()> dismiss_;
};

QString phaseText(ChatReplyPhase phase) {
    switch (phase) {
    case ChatReplyPhase::connecting:
        return L10n::ai(AIUIKey::chat_connecting);
    case ChatReplyPhase::replying:
        return L10n::ai(AIUIKey::chat_replying);
    case ChatReplyPhase::searchingWeb:
        return L10n::ai(AIUIKey::chat_searchingWeb);
    case ChatReplyPhase::organizingSearchResults:
        return L10n::ai(AIUIKey::chat_organizingSearchResults);
    }
    return {};
}

// Every term of the query (lower-cased, split at white space) occurs in the
// title, draft, questions or answers.
bool matchesHistoryQuery(const ChatConversation &c, const QString &query) {
    const QString trimmed = trimmedText(query);
    if (trimmed.isEmpty()) return true;
    QStringList parts{c.title, c.draft};
    for (const ChatTurn &t : c.turns) parts << t.question << t.answer;
    const QString haystack = parts.join(QLatin1Char(' ')).toLower();
    for (const QString &term : trimmed.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        if (!haystack.contains(term)) return false;
    return true;
}

} // namespace

ChatView::ChatView(ChatModel &model, SkillLibraryModel &skills, const ChatImageLoader &images,
                   const RichRenderers &renderers, MaterialImagePreviewOpener preview, QWidget *parent)
    : QWidget(parent), model_(model), images_(images), renderers_(renderers), preview_(std::move(preview)),
      skills_(skills) {
    setObjectName(QStringLiteral("chat.page"));
    historyVisible_ = platform::Settings::chatHistoryVisible.read();
    reduceMotion_ = WorkspaceInputSurface::reduceMotion();
    root_ = new QHBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSpacing(0);

    // History panel: the wide page's sidebar, or the narrow page's popover.
    auto *side = new QWidget(this);
    side_ = side;
    side->setObjectName(QStringLiteral("chat.history"));
    side->setFixedWidth(220);
    side->setAutoFillBackground(true);
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(12, 12, 12, 12);
    sideLayout->setSpacing(12);
    auto *listHeader = new QHBoxLayout;
    listHeader->addWidget(
        applyTone(makeLabel(L10n::ai(AIUIKey::chat_listTitle), AppFonts::emphasis(), side), Tone::primary));
    listHeader->addStretch();
    historyCount_ = applyTone(makeLabel(QString(), AppFonts::caption(), side), Tone::secondary);
    listHeader->addWidget(historyCount_);
    sideLayout->addLayout(listHeader);
    storageWarning_ = applyTone(makeLabel(QString(), AppFonts::caption(), side), Tone::warning);
    storageWarning_->setWordWrap(true);
    sideLayout->addWidget(storageWarning_);
    historySearch_ = new QLineEdit(side);
    historySearch_->setObjectName(QStringLiteral("chat.historySearch"));
    historySearch_->setPlaceholderText(L10n::ai(AIUIKey::chat_search));
    historySearch_->setClearButtonEnabled(true);
    sideLayout->addWidget(historySearch_);
    history_ = new QListWidget(side);
    history_->setContextMenuPolicy(Qt::CustomContextMenu);
    history_->setFrameShape(QFrame::NoFrame);
    history_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    history_->setWordWrap(true);
    history_->setItemDelegate(new HistoryRowDelegate(history_));
    history_->setMouseTracking(true);
    history_->setSpacing(0);
    // The rows paint their own selection.
    history_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    sideLayout->addWidget(history_, 1);
    connect(historySearch_, &QLineEdit::textChanged, this, [this] { rebuildHistory(); });
    connect(history_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const QVariant id = item->data(Qt::UserRole);
        if (!id.isValid()) return;
        const QUuid chosen(id.toString());
        model_.select(chosen);
        // The popover closes only on a switch that happened.
        if (model_.selectedID() == chosen) closeHistoryPopover();
    });
    connect(history_, &QListWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QListWidgetItem *item = history_->itemAt(at);
        if (!item || !item->data(Qt::UserRole).isValid()) return;
        const QUuid id(item->data(Qt::UserRole).toString());
        QMenu menu(this);
        QAction *remove = menu.addAction(L10n::ai(AIUIKey::chat_deleteMenu), this, [this, id] {
            closeHistoryPopover();
            requestDelete(id);
        });
        remove->setEnabled(!model_.busy());
        menu.exec(history_->viewport()->mapToGlobal(at));
    });

    root_->addWidget(side);
    sideDivider_ = new QFrame(this);
    sideDivider_->setFrameShape(QFrame::VLine);
    sideDivider_->setFrameShadow(QFrame::Plain);
    sideDivider_->setProperty(kHairlineProperty, true);
    root_->addWidget(sideDivider_);

    // Main column: header, transcript, composer.
    auto *main = new QWidget(this);
    root_->addWidget(main, 1);
    auto *mainLayout = new QVBoxLayout(main);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    auto *header = new QWidget(main);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(14, 9, 14, 9);
    headerLayout->setSpacing(12);
    auto *titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(4);
    title_ = new QLabel(header);
    title_->setObjectName(QStringLiteral("chat.title"));
    QFont titleFont = AppFonts::body();
    titleFont.setPixelSize(13);
    title_->setFont(titleFont);
    subtitle_ = applyTone(makeLabel(QString(), AppFonts::caption(), header), Tone::secondary);
    titleBlock->addWidget(title_);
    titleBlock->addWidget(subtitle_);
    headerLayout->addLayout(titleBlock, 1);
    historyToggle_ = new QToolButton(header);
    historyToggle_->setObjectName(QStringLiteral("chat.historyToggle"));
    applySymbol(historyToggle_, QStringLiteral("sidebar.left"), 14, Tone::secondary);
    historyToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    historyToggle_->setAutoRaise(true);
    connect(historyToggle_, &QToolButton::clicked, this, [this] {
        if (isWide()) {
            historyVisible_ = !historyVisible_;
            platform::Settings::chatHistoryVisible.write(historyVisible_);
            applyLayout();
        } else if (historyPopoverShown()) {
            closeHistoryPopover();
        } else {
            showHistoryPopover();
        }
    });
    headerLayout->addWidget(historyToggle_);
    auto *newChat = new QToolButton(header);
    applySymbol(newChat, QStringLiteral("square.and.pencil"), 14, Tone::secondary);
    newChat->setText(L10n::ai(AIUIKey::chat_new));
    newChat->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    newChat->setToolTip(L10n::ai(AIUIKey::chat_newShortcut));
    newChat->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    newChat->setAutoRaise(true);
    connect(newChat, &QToolButton::clicked, this, [this] { model_.select(std::nullopt); });
    headerLayout->addWidget(newChat);
    actions_ = new QToolButton(header);
    actions_->setObjectName(QStringLiteral("chat.actions"));
    applySymbol(actions_, QStringLiteral("ellipsis"), 14, Tone::secondary);
    actions_->setToolTip(L10n::ai(AIUIKey::chat_actions));
    actions_->setAccessibleName(L10n::ai(AIUIKey::chat_actions));
    actions_->setPopupMode(QToolButton::InstantPopup);
    actions_->setAutoRaise(true);
    auto *menu = new QMenu(actions_);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        QAction *exporting = menu->addAction(L10n::ai(AIUIKey::chat_export), this, [this] { exportCurrent(); });
        exporting->setEnabled(model_.selectedConversation() != nullptr);
        if (model_.recoveryArchive()) {
            const QString folder = *model_.recoveryArchive();
            menu->addAction(L10n::ai(AIUIKey::chat_recoveryShowFiles), this,
                            [this, folder] { notice_->reveal(folder); });
        }
    });
    actions_->setMenu(menu);
    headerLayout->addWidget(actions_);
    mainLayout->addWidget(header);
    auto *divider = new QFrame(main);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setProperty(kHairlineProperty, true);
    mainLayout->addWidget(divider);

    scroll_ = new QScrollArea(main);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    transcript_ = new QWidget(scroll_);
    transcript_->setObjectName(QStringLiteral("chat.transcript"));
    transcriptLayout_ = new QVBoxLayout(transcript_);
    transcriptLayout_->setContentsMargins(14, 14, 14, 14);
    transcriptLayout_->setSpacing(12);
    transcriptLayout_->addStretch();
    scroll_->setWidget(transcript_);
    mainLayout->addWidget(scroll_, 1);
    jump_ = new QPushButton(L10n::ai(AIUIKey::chat_jumpLatest), scroll_);
    applySymbol(jump_, QStringLiteral("arrow.down"), 12, Tone::secondary);
    jump_->setObjectName(QStringLiteral("chat.jumpLatest"));
    jump_->hide();
    connect(jump_, &QPushButton::clicked, this, &ChatView::jumpToLatest);
    scroll_->installEventFilter(this);
    QScrollBar *scrollBar = scroll_->verticalScrollBar();
    connect(scrollBar, &QScrollBar::rangeChanged, this, [this, scrollBar](int, int max) {
        // Content that grows while the end is in view keeps the end in view.
        const bool turns = shownCount_.value_or(0) > 0;
        if (turns && nearBottom_ && !(jumping_ && jumping_->state() == QAbstractAnimation::Running))
            scrollBar->setValue(max);
        updateNearBottom();
    });
    connect(scrollBar, &QScrollBar::valueChanged, this, [this] { updateNearBottom(); });

    auto *composer = new QFrame(main);
    composer_ = composer;
    composer->setObjectName(QStringLiteral("chat.composer"));
    composer->setMaximumWidth(820);
    auto *composerLayout = new QVBoxLayout(composer);
    composerLayout->setContentsMargins(12, 12, 12, 12);
    composerLayout->setSpacing(8);
    notice_ = new ChatStorageNotice(model_, composer);
    composerLayout->addWidget(notice_);
    recognitionRow_ = new QWidget(composer);
    auto *recognitionLayout = new QHBoxLayout(recognitionRow_);
    recognitionLayout->setContentsMargins(0, 0, 0, 0);
    recognitionLayout->addWidget(smallSpinner(recognitionRow_));
    recognitionText_ = applyTone(makeLabel(QString(), AppFonts::caption(), recognitionRow_), Tone::secondary);
    recognitionLayout->addWidget(recognitionText_);
    recognitionLayout->addStretch();
    auto *cancelRecognition = new QPushButton(L10n::ai(AIUIKey::chat_cancel), recognitionRow_);
    cancelRecognition->setObjectName(QStringLiteral("chat.cancelRecognition"));
    connect(cancelRecognition, &QPushButton::clicked, this, [this] {
        if (const auto id = model_.selectedID()) ChatPreparationRuns::of(model_).cancelRecognition(*id, true);
    });
    recognitionLayout->addWidget(cancelRecognition);
    composerLayout->addWidget(recognitionRow_);
    statusRow_ = new QWidget(composer);
    auto *statusLayout = new QHBoxLayout(statusRow_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    status_ = applyTone(makeLabel(QString(), AppFonts::caption(), statusRow_), Tone::secondary);
    status_->setObjectName(QStringLiteral("chat.status"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLayout->addWidget(status_, 1);
    auto *dismiss = new QToolButton(statusRow_);
    applySymbol(dismiss, QStringLiteral("xmark"), 10, Tone::secondary);
    dismiss->setAutoRaise(true);
    dismiss->setToolTip(L10n::ai(AIUIKey::chat_dismiss));
    dismiss->setAccessibleName(L10n::ai(AIUIKey::chat_dismissLabel));
    connect(dismiss, &QToolButton::clicked, this, [this] { model_.setStatus(QString()); });
    statusLayout->addWidget(dismiss, 0, Qt::AlignTop);
    composerLayout->addWidget(statusRow_);
    truncated_ =
        applyTone(makeLabel(L10n::ai(AIUIKey::knowledge_truncated), AppFonts::caption(), composer), Tone::warning);
    truncated_->setWordWrap(true);
    composerLayout->addWidget(truncated_);
    chipsSummary_ = applyTone(makeLabel(QString(), AppFonts::caption(), composer), Tone::secondary);
    chipsSummary_->setObjectName(QStringLiteral("chat.contextSummary"));
    composerLayout->addWidget(chipsSummary_);
    chipsRow_ = new QWidget(composer);
    chips_ = new QHBoxLayout(chipsRow_);
    chips_->setContentsMargins(0, 0, 0, 0);
    chips_->setSpacing(8);
    chips_->addStretch();
    composerLayout->addWidget(chipsRow_);
    input_ = new ChatInputEditor(ChatModel::questionLimit, composer);
    input_->setPlaceholderText(L10n::ai(AIUIKey::chat_inputPlaceholder));
    input_->setAccessibleName(L10n::ai(AIUIKey::chat_inputLabel));
    input_->setFrameShape(QFrame::NoFrame);
    {
        // The question field lies on the composer's box in either appearance.
        QPalette clear = input_->palette();
        clear.setColor(QPalette::Base, Qt::transparent);
        input_->setPalette(clear);
    }
    input_->setFixedHeight(48);
    composerLayout->addWidget(input_);
    dropHint_ = new QWidget(composer);
    dropHint_->setObjectName(QStringLiteral("chat.dropHint"));
    auto *dropLayout = new QHBoxLayout(dropHint_);
    dropLayout->setContentsMargins(0, 0, 0, 0);
    dropLayout->setSpacing(4);
    auto *dropIcon = new QLabel(dropHint_);
    applySymbol(dropIcon, QStringLiteral("photo.badge.plus"), 10, Tone::accent);
    dropLayout->addWidget(dropIcon);
    dropLayout->addWidget(
        applyTone(makeLabel(L10n::ai(AIUIKey::chatImage_drop), AppFonts::caption(), dropHint_), Tone::accent));
    dropLayout->addStretch();
    dropHint_->hide();
    composerLayout->addWidget(dropHint_);

    // Images and the current service: what to do when it cannot see them.
    vision_ = new QWidget(composer);
    vision_->setObjectName(QStringLiteral("chat.visionNotice"));
    auto *visionLayout = new QVBoxLayout(vision_);
    visionLayout->setContentsMargins(0, 0, 0, 0);
    visionLayout->setSpacing(5);
    textOnly_ =
        applyTone(makeLabel(L10n::ai(AIUIKey::chatImage_textOnly), AppFonts::caption(), vision_), Tone::warning);
    textOnly_->setWordWrap(true);
    visionLayout->addWidget(textOnly_);
    visionAction_ = new QPushButton(vision_);
    visionAction_->setObjectName(QStringLiteral("chat.visionAction"));
    visionLayout->addWidget(visionAction_, 0, Qt::AlignLeft);
    connect(visionAction_, &QPushButton::clicked, this, [this] {
        if (model_.draftNeedsVision())
            ChatPreparationRuns::of(model_).recognizeImageItems();
        else if (configure)
            configure();
    });
    tryVision_ = new QCheckBox(L10n::ai(AIUIKey::chatImage_tryVision), vision_);
    tryVision_->setObjectName(QStringLiteral("chat.tryVision"));
    visionLayout->addWidget(tryVision_);
    connect(tryVision_, &QCheckBox::toggled, this, [this](bool on) {
        if (on == model_.imagesApprovedForService()) return;
        visionSnapshot_ = model_.snapshotClient ? model_.snapshotClient() : AIClientSnapshot();
        model_.setApprovedImageClient(on ? std::optional<QString>(visionSnapshot_->displayName()) : std::nullopt);
    });
    visionUnknown_ =
        applyTone(makeLabel(L10n::ai(AIUIKey::chatImage_unknown), AppFonts::caption(), vision_), Tone::secondary);
    visionUnknown_->setWordWrap(true);
    visionLayout->addWidget(visionUnknown_);
    composerLayout->addWidget(vision_);
    auto *bar = new QHBoxLayout;
    add_ = new QPushButton(composer);
    applySymbol(add_, QStringLiteral("plus"), 17, Tone::secondary);
    if (add_->icon().isNull()) add_->setText(QStringLiteral("+"));
    add_->setObjectName(QStringLiteral("chat.addContext"));
    add_->setToolTip(L10n::ai(AIUIKey::chat_addHelp));
    add_->setAccessibleName(L10n::ai(AIUIKey::attachment_title));
    add_->setFixedSize(30, 30);
    bar->addWidget(add_);
    skillMenu_ = new ChatSkillMenu(
        model_, skills_, [this] { showSkillPicker(); }, composer);
    bar->addWidget(skillMenu_);
    serviceButton_ = new QToolButton(composer);
    serviceButton_->setObjectName(QStringLiteral("chat.service"));
    serviceButton_->setAutoRaise(true);
    serviceButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    serviceButton_->setLayoutDirection(Qt::RightToLeft); // the symbol follows the name
    applySymbol(serviceButton_, QStringLiteral("slider.horizontal.3"), 10, Tone::secondary);
    serviceButton_->setFont(AppFonts::body());
    serviceButton_->setToolTip(L10n::ai(AIUIKey::chat_openSettings));
    serviceButton_->setMaximumWidth(240);
    connect(serviceButton_, &QToolButton::clicked, this, [this] {
        if (configure) configure();
    });
    bar->addWidget(serviceButton_);
    bar->addStretch();
    bar->addSpacing(5);
    send_ = new QPushButton(composer);
    send_->setObjectName(QStringLiteral("chat.send"));
    send_->setToolTip(L10n::ai(AIUIKey::chat_sendHelp));
    bar->addWidget(send_);
    composerLayout->addLayout(bar);
    destination_ = applyTone(makeLabel(QString(), AppFonts::caption(), composer), Tone::tertiary);
    destination_->setObjectName(QStringLiteral("chat.destination"));
    destination_->setWordWrap(true);
    // With no service set the notice says so and leads to where one is set up.
    auto *destinationRow = new QHBoxLayout;
    destinationRow->setContentsMargins(0, 0, 0, 0);
    destinationRow->addWidget(destination_, 1);
    setUp_ = new QPushButton(L10n::ai(AIUIKey::chat_setUp), composer);
    setUp_->setObjectName(QStringLiteral("chat.setUp"));
    connect(setUp_, &QPushButton::clicked, this, [this] {
        if (configure) configure();
    });
    destinationRow->addWidget(setUp_);
    composerLayout->addLayout(destinationRow);
    auto *composerRow = new QHBoxLayout;
    composerRow->setContentsMargins(14, 0, 14, 10);
    composerRow->addWidget(composer);
    mainLayout->addLayout(composerRow);

    input_->canSubmit = [this] { return model_.canSend(); };
    input_->onSubmit = [this] { model_.sendTurn(); };
    input_->onImages = [this](const QList<ChatImageInput> &inputs) {
        QList<ChatContext> items;
        try {
            for (const ChatImageInput &in : inputs) items.append(importChatImage(in));
        } catch (const std::exception &e) {
            model_.setStatus(L10n::describe(e));
            return;
        }
        model_.addContext(items);
    };
    input_->onAttachmentError = [this](const std::exception &e) { model_.setStatus(L10n::describe(e)); };
    input_->onImageHover = [this](bool hovering) { setImageHover(hovering); };
    connect(input_, &ChatInputEditor::pasteRefused, this,
            [this](qint64 characters) { model_.refusePaste(characters); });
    connect(input_, &QPlainTextEdit::textChanged, this, [this] {
        if (input_->toPlainText() != model_.draft()) model_.setDraft(input_->toPlainText());
    });
    connect(send_, &QPushButton::clicked, this, [this] {
        if (!model_.busy()) return model_.sendTurn();
        if (model_.runningID() == model_.selectedID()) return model_.stopReply();
        model_.select(model_.runningID());
    });
    connect(add_, &QPushButton::clicked, this, [this] {
        addFiles(
            QFileDialog::getOpenFileNames(this, L10n::ai(AIUIKey::chatImage_choose), QDir::homePath(),
                                          QStringLiteral("Images (*.png *.jpg *.jpeg *.tif *.tiff *.heic *.gif)")));
    });
    // A chip's send-mode actions go to the conversation's preparation runs.
    recognizeImage = [this](const QUuid &id) { ChatPreparationRuns::of(model_).recognizeImageItems(id); };
    useImagePixels = [this](const QUuid &id) { ChatPreparationRuns::of(model_).useImagePixels(id); };
    summarizeContext = [this](const QUuid &id) { ChatPreparationRuns::of(model_).summarizeContext(id); };
    useExcerpt = [this](const QUuid &id) { ChatPreparationRuns::of(model_).useExcerpt(id); };
    hasSummary = [this](const QUuid &id) {
        const auto *runs = model_.findChild<ChatPreparationRuns *>(QString(), Qt::FindDirectChildrenOnly);
        return runs && runs->hasSummary(id);
    };
    exportPath = [this] {
        return QFileDialog::getSaveFileName(this, L10n::ai(AIUIKey::chat_export),
                                            QDir::home().filePath(L10n::ai(AIUIKey::chat_exportFilename)),
                                            QStringLiteral("Markdown (*.md)"));
    };
    confirmDelete = [this] {
        QMessageBox box(QMessageBox::Warning, L10n::ai(AIUIKey::chat_deleteConfirm),
                        L10n::ai(AIUIKey::chat_deleteDetail), QMessageBox::NoButton, this);
        box.addButton(L10n::ai(AIUIKey::chat_cancel), QMessageBox::RejectRole);
        QPushButton *remove = box.addButton(L10n::ai(AIUIKey::chat_delete), QMessageBox::DestructiveRole);
        box.exec();
        return box.clickedButton() == remove;
    };
    connect(&model_, &ChatModel::changed, this, [this] {
        if (model_.attachmentSession() != session_) {
            session_ = model_.attachmentSession();
            setImageHover(false);
        }
        rebuildHistory();
        rebuildTranscript();
        rebuildComposer();
    });
    connect(&model_, &ChatModel::answerUpdated, this, &ChatView::updateAnswer);
    session_ = model_.attachmentSession();
    appearance_ = appearanceKey();
    refreshColors();
    setImageHover(false);
    applyLayout();
    rebuildHistory();
    rebuildTranscript();
    rebuildComposer();
}

void ChatView::addFiles(const QStringList &paths) {
    QList<ChatImageInput> inputs;
    for (const QString &p : paths) inputs.append({ChatImageInput::Kind::file, {}, {}, p, {}});
    if (!inputs.isEmpty()) input_->onImages(inputs);
}

void ChatView::exportCurrent() {
    if (!model_.selectedConversation() || !exportPath) return;
    const QString path = exportPath();
    if (!path.isEmpty()) model_.exportConversation(path);
}

void ChatView::showSkillPicker() {
    const std::optional<QString> active =
        model_.selectedSkill() ? std::optional<QString>(model_.selectedSkill()->id) : std::nullopt;
    // The picker closes only when the model took the skill.
    auto guard = std::make_shared<QPointer<ChatSkillPicker>>();
    auto *picker = new ChatSkillPicker(
        skills_, active,
        [this, guard](const TaskSkill &skill) {
            if (model_.selectSkill(skill) && *guard) (*guard)->accept();
        },
        this);
    *guard = picker;
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->open();
}

void ChatView::requestDelete(const QUuid &id) {
    if (confirmDelete && confirmDelete()) model_.deleteConversation(id);
}

bool ChatView::isWide() const {
    return width() >= kWideWidth;
}

bool ChatView::historyPopoverShown() const {
    return popover_ && !popover_->isHidden();
}

void ChatView::applyLayout() {
    const bool wide = isWide();
    if (wide) closeHistoryPopover();
    if (!historyPopoverShown()) {
        side_->setVisible(wide && historyVisible_);
        sideDivider_->setVisible(wide && historyVisible_);
    }
    historyToggle_->setText(L10n::ai(wide ? AIUIKey::chat_sessions : AIUIKey::chat_history));
    historyToggle_->setToolTip(L10n::ai(wide ? AIUIKey::chat_toggleHistory : AIUIKey::chat_viewHistory));
}

void ChatView::closeHistoryPopover() {
    if (!historyPopoverShown()) return;
    popover_->hide();
    // Back into the page, where a narrow layout keeps it hidden.
    side_->setParent(this);
    side_->setFixedWidth(220);
    root_->insertWidget(0, side_);
    applyLayout();
}

void ChatView::showHistoryPopover() {
    if (!popover_) popover_ = new HistoryPopover(this, historyToggle_, [this] { closeHistoryPopover(); });
    side_->setMinimumWidth(0);
    side_->setMaximumWidth(QWIDGETSIZE_MAX);
    popover_->layout()->addWidget(side_);
    side_->show();
    // Under the button, its trailing edge on the button's.
    const QPoint below = historyToggle_->mapTo(this, QPoint(historyToggle_->width(), historyToggle_->height()));
    popover_->move(std::max(0, below.x() - popover_->width()), below.y() + 2);
    rebuildHistory();
    popover_->show();
    popover_->raise();
}

void ChatView::updateNearBottom() {
    const QScrollBar *bar = scroll_->verticalScrollBar();
    nearBottom_ = bar->maximum() - bar->value() < 100;
    jump_->setVisible(!nearBottom_);
    if (!nearBottom_) jump_->raise();
}

void ChatView::scrollToEnd() {
    nearBottom_ = true;
    QScrollBar *bar = scroll_->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Rows just added are laid out on the next pass.
    QTimer::singleShot(0, this, [this] {
        QScrollBar *later = scroll_->verticalScrollBar();
        later->setValue(later->maximum());
    });
}

void ChatView::jumpToLatest() {
    QScrollBar *bar = scroll_->verticalScrollBar();
    if (reduceMotion_) return scrollToEnd();
    if (!jumping_) {
        jumping_ = new QPropertyAnimation(bar, "value", this);
        jumping_->setDuration(200);
        jumping_->setEasingCurve(QEasingCurve::OutCubic);
    }
    jumping_->stop();
    jumping_->setStartValue(bar->value());
    jumping_->setEndValue(bar->maximum());
    jumping_->start();
}

void ChatView::setImageHover(bool hovering) {
    imageHover_ = hovering;
    dropHint_->setVisible(hovering);
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.10);
    composer_->setStyleSheet(
        QStringLiteral("#chat\\.composer { background: %1; border: %2px solid %3; border-radius: 16px; }")
            .arg(WorkspaceTheme::current(ThemeColor::surface).name(QColor::HexArgb))
            .arg(hovering ? 2 : 1)
            .arg((hovering ? accent : line).name(QColor::HexArgb)));
}

void ChatView::refreshService() {
    snapshot_ = model_.snapshotClient ? model_.snapshotClient() : AIClientSnapshot();
    service_ = ChatModel::serviceLabel(snapshot_);
    serviceButton_->setText(fontMetrics().elidedText(service_, Qt::ElideMiddle, 200));
    serviceButton_->setToolTip(L10n::ai(AIUIKey::chat_openSettings));
    const bool remote = isCloud(snapshot_.provider) || snapshot_.provider == AIProviderKind::localCLI;
    const bool none = snapshot_.provider == AIProviderKind::off;
    destination_->setText(L10n::ai(none     ? AIUIKey::chat_noService
                                   : remote ? AIUIKey::chat_remoteNotice
                                            : AIUIKey::chat_localNotice));
    setUp_->setVisible(none);
    // The reminder to choose a service is stale once one is set.
    if (!none && model_.status() == L10n::ai(AIUIKey::chat_enableModel)) model_.setStatus(QString());
}

void ChatView::refreshVisionNotice() {
    if (!model_.needsVision()) {
        visionSnapshot_.reset();
        return vision_->hide();
    }
    // Judged against the service the next request would use, read when the
    // notice appears or the page is shown again: taking a snapshot reads the
    // provider's key, which must not happen on every keystroke.
    if (!visionSnapshot_) visionSnapshot_ = model_.snapshotClient ? model_.snapshotClient() : AIClientSnapshot();
    const AIClientSnapshot &snapshot = *visionSnapshot_;
    const VisionSupport verdict = isVisionCapableModel(snapshot.provider, modelNameForVision(snapshot));
    vision_->setVisible(verdict != VisionSupport::verified);
    const bool no = verdict == VisionSupport::noImageInput;
    textOnly_->setVisible(no);
    visionAction_->setVisible(no);
    tryVision_->setVisible(!no);
    visionUnknown_->setVisible(!no);
    if (no) {
        const bool convert = model_.draftNeedsVision();
        visionAction_->setText(L10n::ai(convert ? AIUIKey::chatImage_toOCR : AIUIKey::chat_openSettings));
        visionAction_->setEnabled(!convert || !model_.preparingContext());
    } else {
        const QSignalBlocker blocker(tryVision_);
        tryVision_->setChecked(model_.approvedImageClient() == snapshot.displayName());
    }
}

bool ChatView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == scroll_ && event->type() == QEvent::Resize) {
        jump_->adjustSize();
        const QRect area = scroll_->viewport()->geometry();
        jump_->move(area.right() - jump_->width() - 12, area.bottom() - jump_->height() - 12);
    }
    return QWidget::eventFilter(watched, event);
}

void ChatView::refreshSendButton() {
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    if (!model_.busy()) {
        // The prominent send button: the arrow on the accent colour.
        send_->setText(QString());
        send_->setIcon(symbolIcon(QStringLiteral("arrow.up"), Qt::white, 14));
        send_->setIconSize(QSize(14, 14));
        send_->setAccessibleName(L10n::ai(AIUIKey::chat_send));
        send_->setToolTip(L10n::ai(AIUIKey::chat_sendHelp));
        send_->setEnabled(model_.canSend());
        QColor faded = accent;
        faded.setAlphaF(0.4);
        send_->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 6px; "
                                            "min-width: 30px; min-height: 24px; padding: 0; }"
                                            "QPushButton:disabled { background: %2; }"
                                            "QPushButton:pressed { background: %3; }")
                                 .arg(accent.name(), faded.name(QColor::HexArgb), accent.darker(120).name()));
        return;
    }
    send_->setStyleSheet(QString());
    send_->setEnabled(true);
    if (model_.runningID() == model_.selectedID()) {
        send_->setText(L10n::ai(AIUIKey::action_stop));
        send_->setIcon(symbolIcon(QStringLiteral("stop.fill"), toneColor(Tone::primary), 11));
        send_->setAccessibleName(L10n::ai(AIUIKey::action_stop));
        send_->setToolTip(QString());
    } else {
        // Another conversation's reply runs: the way there.
        send_->setText(L10n::ai(AIUIKey::chat_viewReplying));
        send_->setIcon(QIcon());
        send_->setAccessibleName(L10n::ai(AIUIKey::chat_viewReplying));
        send_->setToolTip(L10n::ai(AIUIKey::chat_otherBusy));
    }
}

void ChatView::refreshColors() {
    for (QWidget *widget : findChildren<QWidget *>()) {
        const QVariant tone = widget->property(kToneProperty);
        if (!tone.isValid()) {
            if (widget->property(kHairlineProperty).toBool()) {
                QColor line = WorkspaceTheme::current(ThemeColor::hairline);
                line.setAlphaF(line.alphaF() * 0.4);
                widget->setStyleSheet(QStringLiteral("color: %1;").arg(line.name(QColor::HexArgb)));
            }
            continue;
        }
        const QVariant symbol = widget->property(kSymbolProperty);
        if (symbol.isValid())
            applySymbol(widget, symbol.toString(), widget->property(kSymbolSizeProperty).toInt(), Tone(tone.toInt()));
        else
            applyTone(widget, Tone(tone.toInt()));
    }
}

void ChatView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Back from setting a service up in another window: the notice and the
    // reminder follow at once (only while no service is shown, so that the
    // key is not read at every activation).
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible() && !setUp_->isHidden())
        refreshService();
    if (event->type() != QEvent::ApplicationPaletteChange && event->type() != QEvent::PaletteChange) return;
    // After every child has taken the new palette (the page hears of it first).
    QTimer::singleShot(0, this, &ChatView::applyAppearance);
}

void ChatView::applyAppearance() {
    // Colours are worked out for the appearance they are drawn in: the page's
    // own pieces take the new ones, the transcript and the draft's chips are made again.
    const QString appearance = appearanceKey();
    if (appearance == appearance_) return;
    appearance_ = appearance;
    // The composer's style sheet first: setting it polishes its children again.
    setImageHover(imageHover_);
    refreshSendButton();
    refreshColors();
    transcriptKey_.clear();
    answers_.clear();
    for (ChatContextChip *chip : std::as_const(draftChips_)) {
        chip->parentWidget()->hide();
        chip->parentWidget()->deleteLater();
    }
    draftChips_.clear();
    chipStates_.clear();
    shownHistory_.reset();
    rebuildHistory();
    rebuildTranscript();
    rebuildComposer();
}

void ChatView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    applyLayout();
}

void ChatView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    refreshService();
    visionSnapshot_.reset();
    refreshVisionNotice();
}

void ChatView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    closeHistoryPopover();
    setImageHover(false);
    model_.savePendingChanges();
}

bool ChatView::HistoryInputs::operator==(const HistoryInputs &other) const {
    // A list still shared with the model's is the model's list unchanged.
    return conversations.size() == other.conversations.size() &&
           conversations.constData() == other.conversations.constData() && query == other.query &&
           selected == other.selected && running == other.running && recognizing == other.recognizing &&
           nearLimit == other.nearLimit && bytes == other.bytes;
}

void ChatView::rebuildHistory() {
    const QList<ChatConversation> &all = model_.conversations();
    const auto *runs = model_.findChild<ChatPreparationRuns *>(QString(), Qt::FindDirectChildrenOnly);
    HistoryInputs inputs{all,
                         historySearch_->text(),
                         model_.selectedID(),
                         model_.runningID(),
                         {},
                         model_.storageNearLimit(),
                         model_.storageBytes() + model_.attachmentBytes()};
    if (runs)
        for (const ChatConversation &c : all)
            if (runs->hasRecognition(c.id)) inputs.recognizing.insert(c.id);
    // Most changes of the model (a keystroke in the composer, a phase of a
    // reply) leave the list as it is drawn; searching every answer again for
    // each of them would slow typing down with a large history.
    if (shownHistory_ && *shownHistory_ == inputs) return;
    shownHistory_ = std::move(inputs);
    historyCount_->setText(QString::number(all.size()));
    storageWarning_->setVisible(model_.storageNearLimit());
    if (model_.storageNearLimit())
        storageWarning_->setText(L10n::ai(AIUIKey::reliability_storageNearLimit,
                                          {L10n::bytes(model_.storageBytes() + model_.attachmentBytes())}));
    const quint64 generation = ++historyGeneration_;
    const QString query = shownHistory_->query;
    const QList<ChatConversation> list = shownHistory_->conversations;
    if (trimmedText(query).isEmpty()) {
        QList<int> everyone(list.size());
        std::iota(everyone.begin(), everyone.end(), 0);
        return fillHistory(everyone);
    }
    qsizetype searched = 0;
    for (const ChatConversation &c : list) {
        searched += c.title.size() + c.draft.size();
        for (const ChatTurn &t : c.turns) searched += t.question.size() + t.answer.size();
    }
    if (searched < kSearchOnGUIThread) return fillHistory(historyMatches(list, query));
    // A large history is searched on a worker thread; the list drawn stays
    // until the newest search has its answer.
    QPointer<ChatView> self(this);
    QtConcurrent::run([list, query] { return historyMatches(list, query); }) |
        core::then(this, [self, generation](const QList<int> &found) {
            if (self && self->historyGeneration_ == generation) self->fillHistory(found);
        });
}

QList<int> ChatView::historyMatches(const QList<ChatConversation> &conversations, const QString &query) {
    QList<int> found;
    for (int i = 0; i < conversations.size(); ++i)
        if (matchesHistoryQuery(conversations[i], query)) found.append(i);
    return found;
}

void ChatView::fillHistory(const QList<int> &matching) {
    const QList<ChatConversation> &list = shownHistory_->conversations;
    const QSignalBlocker blocker(history_);
    QList<const ChatConversation *> shown;
    for (const int i : matching) shown.append(&list[i]);
    std::stable_sort(shown.begin(), shown.end(),
                     [](const ChatConversation *a, const ChatConversation *b) { return a->updatedAt > b->updatedAt; });
    history_->clear();
    if (shown.isEmpty()) {
        auto *empty = new QListWidgetItem(shownHistory_->query.isEmpty() ? L10n::ai(AIUIKey::chat_noChats)
                                                                         : L10n::ai(AIUIKey::chat_noMatches),
                                          history_);
        empty->setFlags(Qt::NoItemFlags);
    }
    for (const ChatConversation *c : shown) {
        const QString label = c->title + QLatin1Char('\n') +
                              L10n::interfaceFormatted(c->updatedAt, DateStyle::medium, DateStyle::shortStyle);
        auto *item = new QListWidgetItem(label, history_);
        item->setData(Qt::UserRole, c->id.toString());
        item->setData(kRunningRole, shownHistory_->running == c->id || shownHistory_->recognizing.contains(c->id));
        if (shownHistory_->selected == c->id) {
            item->setSelected(true);
            history_->scrollToItem(item);
        }
    }
}

QWidget *ChatView::turnRow(const ChatTurn &turn, bool last) {
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    auto *row = new QWidget(transcript_);
    row->setMaximumWidth(780);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *questionLine = new QHBoxLayout;
    questionLine->addSpacing(35);
    questionLine->addStretch();
    auto *bubble = new QFrame(row);
    bubble->setObjectName(QStringLiteral("chat.question"));
    QColor tint = accent;
    tint.setAlphaF(0.08);
    bubble->setStyleSheet(
        QStringLiteral("#chat\\.question { background: %1; border-radius: 12px; }").arg(tint.name(QColor::HexArgb)));
    auto *bubbleLayout = new QVBoxLayout(bubble);
    bubbleLayout->setContentsMargins(10, 10, 10, 10);
    bubbleLayout->setSpacing(8);
    if (turn.skill) {
        QLabel *skill = applyTone(makeLabel(turn.skill->displayName(), AppFonts::caption(), bubble), Tone::accent);
        skill->setToolTip(L10n::ai(AIUIKey::chat_skillPrefix) + turn.skill->revision().left(8));
        bubbleLayout->addWidget(skill);
    }
    auto *question = new QLabel(turn.question, bubble);
    question->setFont(AppFonts::body());
    question->setWordWrap(true);
    question->setTextFormat(Qt::PlainText);
    question->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bubbleLayout->addWidget(question);
    for (const ChatContext &item : turn.context) {
        ChatContextChipActions actions;
        actions.openKnowledge = openKnowledge;
        actions.openWorkSource = openWorkSource;
        actions.openAnnotation = openAnnotation;
        bubbleLayout->addWidget(new ChatContextChip(item, actions, bubble), 0, Qt::AlignLeft);
    }
    questionLine->addWidget(bubble);
    column->addLayout(questionLine);

    auto *answerColumn = new QVBoxLayout;
    answerColumn->setSpacing(9);
    answerColumn->addWidget(
        applyTone(makeLabel(QStringLiteral("\u2726 Tessaron"), AppFonts::caption(), row), Tone::accent));
    // A turn's answer view outlives the rows around it, so a finished stream
    // is not parsed and laid out again.
    ChatAnswerView *answer = reusable_.take(turn.id);
    if (answer)
        answer->setParent(row);
    else
        answer = new ChatAnswerView(images_, renderers_, preview_, row);
    answer->setAnswer(turn.answer, turn.state == ChatTurn::State::pending);
    answer->setVisible(!turn.answer.isEmpty());
    answers_.insert(turn.id, answer);
    answerColumn->addWidget(answer);
    if (turn.partialRetry && turn.state != ChatTurn::State::pending)
        answerColumn->addWidget(new PartialRetryView(*turn.partialRetry, row));
    switch (turn.state) {
    case ChatTurn::State::pending: {
        auto *waiting = new QHBoxLayout;
        waiting->setContentsMargins(0, 6, 0, 6);
        waiting->setSpacing(8);
        waiting->addWidget(smallSpinner(row));
        QLabel *phase = applyTone(makeLabel(phaseText(model_.replyPhase()), AppFonts::caption(), row), Tone::secondary);
        phase->setObjectName(QStringLiteral("chat.replyPhase"));
        phases_.insert(turn.id, phase);
        waiting->addWidget(phase);
        waiting->addStretch();
        answerColumn->addLayout(waiting);
        break;
    }
    case ChatTurn::State::complete: {
        answerColumn->addWidget(new ChatAnswerActions(turn, workspace, createFromAnswer, row));
        auto *service = new MiddleElidedLabel(turn.service, row);
        service->setFont(AppFonts::caption());
        applyTone(service, Tone::tertiary);
        answerColumn->addWidget(service);
        break;
    }
    case ChatTurn::State::failed:
    case ChatTurn::State::cancelled: {
        QLabel *error = applyTone(makeLabel(turn.error, AppFonts::caption(), row),
                                  turn.state == ChatTurn::State::failed ? Tone::warning : Tone::secondary);
        error->setObjectName(QStringLiteral("chat.turnError"));
        error->setWordWrap(true);
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        answerColumn->addWidget(error);
        auto *buttons = new QHBoxLayout;
        if (!turn.answer.isEmpty())
            buttons->addWidget(new ChatCopyButton(turn.answer, L10n::ai(AIUIKey::chat_copy), row));
        if (last && model_.canRegenerate(turn.id)) {
            auto *again = new QPushButton(L10n::ai(AIUIKey::chat_regenerate), row);
            again->setObjectName(QStringLiteral("chat.regenerate"));
            again->setEnabled(!model_.busy());
            connect(again, &QPushButton::clicked, this, [this] { model_.regenerate(); });
            regenerate_ = again;
            buttons->addWidget(again);
        }
        buttons->addStretch();
        answerColumn->addLayout(buttons);
        break;
    }
    }
    column->addLayout(answerColumn);
    return row;
}

void ChatView::rebuildTranscript() {
    const ChatConversation *c = model_.selectedConversation();
    const QString key = transcriptKey(c);
    if (key == transcriptKey_ && !key.isEmpty()) {
        if (c)
            for (const ChatTurn &t : c->turns) updateAnswer(c->id, t.id);
        for (QLabel *phase : std::as_const(phases_)) phase->setText(phaseText(model_.replyPhase()));
        // The rows stay, but the end of a reply makes the last turn's button usable again.
        if (regenerate_) regenerate_->setEnabled(!model_.busy());
        return;
    }
    transcriptKey_ = key;
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
        it.value()->setParent(nullptr);
        reusable_.insert(it.key(), it.value());
    }
    answers_.clear();
    phases_.clear();
    regenerate_ = nullptr;
    const auto discard = [](QLayoutItem *item) {
        if (item->widget()) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    };
    while (transcriptLayout_->count() > 1) {
        QLayoutItem *item = transcriptLayout_->takeAt(0);
        if (QLayout *line = item->layout())
            while (QLayoutItem *inner = line->takeAt(0)) discard(inner);
        discard(item);
    }
    // A new turn count or another conversation always shows the end; other
    // changes keep the end in view only while it was.
    const std::optional<qsizetype> count = c ? std::optional<qsizetype>(c->turns.size()) : std::nullopt;
    const bool moved = count != shownCount_ || model_.selectedID() != shownConversation_;
    shownCount_ = count;
    shownConversation_ = model_.selectedID();
    if (!c || c->turns.isEmpty()) {
        transcriptLayout_->insertWidget(0, welcomeView());
        for (ChatAnswerView *unused : std::exchange(reusable_, {})) unused->deleteLater();
        scroll_->verticalScrollBar()->setValue(0);
        return;
    }
    int at = 0;
    for (qsizetype i = 0; i < c->turns.size(); ++i) {
        // In a line of its own, so that the height of a turn narrower than
        // the page is asked at the width it is shown at: a vertical layout
        // asks its rows at its whole width, whatever their largest width.
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        line->addWidget(turnRow(c->turns[i], i + 1 == c->turns.size()), 1);
        line->addStretch(0);
        transcriptLayout_->insertLayout(at++, line);
    }
    for (ChatAnswerView *unused : std::exchange(reusable_, {})) unused->deleteLater();
    if (moved || nearBottom_) scrollToEnd();
}

QWidget *ChatView::welcomeView() {
    auto *welcome = new QWidget(transcript_);
    welcome->setObjectName(QStringLiteral("chat.welcome"));
    auto *column = new QVBoxLayout(welcome);
    column->setContentsMargins(0, 20, 0, 20);
    column->setSpacing(14);
    auto *symbol = new QLabel(welcome);
    applySymbol(symbol, QStringLiteral("bubble.left.and.bubble.right"), 27, Tone::accent);
    column->addWidget(symbol);
    column->addWidget(
        applyTone(makeLabel(L10n::ai(AIUIKey::chat_welcome), AppFonts::sectionTitle(), welcome), Tone::primary));
    QLabel *detail =
        applyTone(makeLabel(L10n::ai(AIUIKey::chat_welcomeDetail), AppFonts::caption(), welcome), Tone::secondary);
    detail->setWordWrap(true);
    column->addWidget(detail);
    auto *buttons = new QHBoxLayout;
    auto *idea = new QPushButton(L10n::ai(AIUIKey::chat_ideaAction), welcome);
    idea->setObjectName(QStringLiteral("chat.ideaAction"));
    connect(idea, &QPushButton::clicked, this, [this] { model_.setDraft(L10n::ai(AIUIKey::chat_ideaStarter)); });
    buttons->addWidget(idea);
    auto *attach = new QPushButton(L10n::ai(AIUIKey::attachment_title), welcome);
    attach->setObjectName(QStringLiteral("chat.welcomeAdd"));
    // Opens the composer's add menu, as its own button does.
    connect(attach, &QPushButton::clicked, this, [this] {
        if (add_->isEnabled()) add_->click();
    });
    buttons->addWidget(attach);
    buttons->addStretch();
    column->addLayout(buttons);
    QLabel *capabilities =
        applyTone(makeLabel(L10n::ai(AIUIKey::chat_capabilities), AppFonts::caption(), welcome), Tone::tertiary);
    capabilities->setWordWrap(true);
    column->addWidget(capabilities);
    return welcome;
}

void ChatView::updateAnswer(const QUuid &conversation, const QUuid &turnID) {
    const ChatConversation *c = model_.selectedConversation();
    if (!c || c->id != conversation) return;
    ChatAnswerView *view = answers_.value(turnID);
    if (!view) return;
    for (const ChatTurn &t : c->turns)
        if (t.id == turnID) {
            view->setAnswer(t.answer, t.state == ChatTurn::State::pending);
            view->setVisible(!t.answer.isEmpty());
        }
    if (nearBottom_) scrollToEnd();
}

ChatContextChipActions ChatView::draftActions(const QUuid &id) const {
    ChatContextChipActions actions;
    actions.openKnowledge = openKnowledge;
    actions.openWorkSource = openWorkSource;
    actions.openAnnotation = openAnnotation;
    auto bind = [id](const std::function<void(const QUuid &)> &action) -> std::function<void()> {
        if (!action) return {};
        return [action, id] { action(id); };
    };
    actions.convertToText = bind(recognizeImage);
    actions.usePixels = bind(useImagePixels);
    actions.summarize = bind(summarizeContext);
    actions.useExcerpt = bind(useExcerpt);
    actions.resumeSummary = hasSummary && hasSummary(id);
    actions.editable = !model_.readOnly() && !model_.preparingContext();
    return actions;
}

void ChatView::rebuildComposer() {
    if (input_->toPlainText() != model_.draft()) input_->setDraftText(model_.draft());
    input_->setReadOnly(model_.readOnly());
    const int lines = int(model_.draft().count(QLatin1Char('\n'))) + 1;
    input_->setFixedHeight(std::clamp(lines * 18, 48, 120));
    notice_->refresh();

    const ChatConversation *current = model_.selectedConversation();
    title_->setText(current ? current->title : L10n::ai(AIUIKey::chat_title));
    subtitle_->setText(model_.savingDraft() ? L10n::ai(AIUIKey::chat_saving) : L10n::ai(AIUIKey::chat_local));

    // Chips keep their panel's state while their item stays in the draft.
    const QList<ChatContext> &items = model_.context();
    QSet<QUuid> present;
    for (const ChatContext &item : items) present.insert(item.id);
    for (auto it = draftChips_.begin(); it != draftChips_.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        QWidget *cell = it.value()->parentWidget();
        cell->hide();
        cell->deleteLater();
        chipStates_.remove(it.key());
        it = draftChips_.erase(it);
    }
    int position = 0;
    int images = 0, characters = 0;
    for (const ChatContext &item : items) {
        if (item.image) ++images;
        characters += characterCount(item.text);
        ChatContextChip *chip = draftChips_.value(item.id);
        if (chip) {
            // Actions follow the runs too: editing pauses while one works, a kept summary can resume.
            const ChatContextChipActions actions = draftActions(item.id);
            const QPair<bool, bool> state{actions.editable, actions.resumeSummary};
            if (!(chip->context() == item) || chipStates_.value(item.id) != state) chip->setContext(item, actions);
            chipStates_.insert(item.id, state);
        } else {
            auto *cell = new QWidget(chipsRow_);
            auto *cellLayout = new QHBoxLayout(cell);
            cellLayout->setContentsMargins(0, 0, 0, 0);
            // The remove button keeps close to the chip it removes.
            cellLayout->setSpacing(0);
            const ChatContextChipActions actions = draftActions(item.id);
            chipStates_.insert(item.id, {actions.editable, actions.resumeSummary});
            chip = new ChatContextChip(item, actions, cell);
            cellLayout->addWidget(chip);
            auto *remove = new QToolButton(cell);
            applySymbol(remove, QStringLiteral("xmark"), 10, Tone::secondary);
            remove->setAutoRaise(true);
            remove->setToolTip(L10n::ai(AIUIKey::chat_removeReference));
            remove->setAccessibleName(L10n::ai(AIUIKey::chat_removeReference));
            remove->setObjectName(QStringLiteral("chat.removeContext"));
            const QUuid id = item.id;
            connect(remove, &QToolButton::clicked, this, [this, id] { model_.removeContext(id); });
            cellLayout->addWidget(remove);
            draftChips_.insert(item.id, chip);
        }
        QWidget *cell = chip->parentWidget();
        chips_->removeWidget(cell);
        chips_->insertWidget(position++, cell);
    }
    truncated_->setVisible(std::any_of(items.cbegin(), items.cend(),
                                       [](const ChatContext &item) { return item.sourceTruncated.value_or(false); }));
    chipsRow_->setVisible(!items.isEmpty());
    chipsSummary_->setVisible(!items.isEmpty());
    // Each count through its own singular or plural form.
    const auto count = [](qsizetype n, AIUIKey one, AIUIKey other) {
        return L10n::ai(n == 1 ? one : other, {QString::number(n)});
    };
    chipsSummary_->setText(
        count(items.size(), AIUIKey::chat_referenceCount_one, AIUIKey::chat_referenceCount_other) +
        QStringLiteral(" \u00B7 ") +
        (images > 0 ? count(images, AIUIKey::chatImage_imageCount_one, AIUIKey::chatImage_imageCount_other)
                    : count(characters, AIUIKey::chat_characterCount_one, AIUIKey::chat_characterCount_other)));

    refreshSendButton();
    add_->setEnabled(!model_.readOnly() && items.size() < 3 && !model_.preparingContext());
    skillMenu_->refresh();
    refreshVisionNotice();
    const bool preparing = model_.preparingContext();
    const auto *runs = model_.findChild<ChatPreparationRuns *>(QString(), Qt::FindDirectChildrenOnly);
    const QString recognition = runs ? runs->recognitionStatus() : QString();
    recognitionRow_->setVisible(preparing);
    recognitionText_->setText(recognition);
    status_->setText(model_.status());
    statusRow_->setVisible(!model_.status().isEmpty() && !(preparing && model_.status() == recognition));
}

} // namespace tessaron
