#include "selection/selection_panel.h"
#include "selection/selection_capture_model.h"
#include "selection/selection_capture_view.h"

#include "ai/ai_client.h"
#include "ai/translation/text_translation_model.h"
#include "ai/translation/translation_target.h"
#include "ai/ui/text_translation_window.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/wayland/windows_above.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace tessaron {

namespace {

const QColor &surfaceFill() {
    static const QColor fill = QColor::fromRgbF(0.13f, 0.14f, 0.16f);
    return fill;
}
const QColor foreground(double opacity) {
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}
QString ai(AIUIKey key, const QStringList &arguments = {}) {
    return L10n::ai(key, arguments);
}

// No background at rest, 12 % white under the pointer, 22 % while pressed.
const QString &buttonStyle() {
    static const QString style = QStringLiteral(
        "QToolButton { background: transparent; border: none; border-radius: 6px; color: rgba(255,255,255,235);"
        " padding: 0 5px; }"
        "QToolButton:hover { background: rgba(255,255,255,31); }"
        "QToolButton:pressed { background: rgba(255,255,255,56); }"
        "QToolButton:disabled { color: rgba(255,255,255,90); }"
        "QToolButton::menu-indicator { image: none; width: 0; }");
    return style;
}

QToolButton *surfaceButton(const QString &symbol, const QString &title, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setFont(AppFonts::points(12));
    if (!symbol.isEmpty()) button->setIcon(symbolIcon(symbol, foreground(0.92), 14));
    button->setText(title);
    button->setToolButtonStyle(symbol.isEmpty()  ? Qt::ToolButtonTextOnly
                               : title.isEmpty() ? Qt::ToolButtonIconOnly
                                                 : Qt::ToolButtonTextBesideIcon);
    button->setFixedHeight(30);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(buttonStyle());
    return button;
}

QLabel *surfaceLabel(const QString &text, double size, QWidget *parent, QColor ink = foreground(0.94)) {
    QLabel *label = makeLabel(text, AppFonts::points(size), parent, {.wraps = true, .ink = [ink] { return ink; }});
    return label;
}

} // namespace

QPointF selectionPanelOrigin(QPointF anchor, QSizeF size, const QRectF &visible, double span) {
    double x = anchor.x() - size.width() / 2;
    double y = anchor.y() + 14;
    if (y + size.height() > visible.bottom() - 8) y = anchor.y() - std::max(0.0, span) - 20 - size.height();
    x = std::max(x, visible.left() + 8);
    y = std::min(y, visible.bottom() - size.height() - 8);
    x = std::min(x, visible.right() - size.width() - 8);
    y = std::max(y, visible.top() + 8);
    return {x, y};
}

// ---- accessibility notice --------------------------------------------------

SelectionAccessibilityNotice::SelectionAccessibilityNotice(std::function<void()> turnOn, std::function<void()> later,
                                                           QWidget *parent)
    : SelectionSurface(12, parent) {
    setObjectName(QStringLiteral("Tovik.SelectionAccessibilityNotice"));
    setFixedWidth(340);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 10);
    layout->setSpacing(6);
    QLabel *title = surfaceLabel(ai(AIUIKey::selection_accessibilityOff), 13, this);
    title->setFont(AppFonts::points(13, QFont::DemiBold));
    title->setObjectName(QStringLiteral("selection.accessibility.title"));
    layout->addWidget(title);
    QLabel *how = surfaceLabel(ai(AIUIKey::selection_accessibilityHow), 12, this, foreground(0.78));
    how->setObjectName(QStringLiteral("selection.accessibility.how"));
    layout->addWidget(how);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    later_ = surfaceButton(QString(), ai(AIUIKey::selection_accessibilityLater), this);
    later_->setObjectName(QStringLiteral("selection.accessibility.later"));
    turnOn_ = surfaceButton(QString(), ai(AIUIKey::selection_accessibilityTurnOn), this);
    turnOn_->setObjectName(QStringLiteral("selection.accessibility.turnOn"));
    connect(later_, &QToolButton::clicked, this, [later] { later(); });
    connect(turnOn_, &QToolButton::clicked, this, [turnOn] { turnOn(); });
    buttons->addWidget(later_);
    buttons->addWidget(turnOn_);
    layout->addLayout(buttons);
}

// ---- panel -----------------------------------------------------------------

SelectionPanel::SelectionPanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("Tovik.SelectionToolbar"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSizeConstraint(QLayout::SetFixedSize);
    // Beside the selection and without the keyboard, where the compositor needs to be asked for that.
    platform::keepAbove(this, platform::AboveKeyboard::none);
}

void SelectionPanel::setContent(QWidget *content) {
    if (content_) {
        layout_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = content;
    if (content_) {
        layout_->addWidget(content_);
        content_->show(); // at once, not on the layout's next turn
    }
    layout_->activate();
    adjustSize();
    updateMask();
}

void SelectionPanel::setTakesFocus(bool takes) {
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, !takes);
    setAttribute(Qt::WA_ShowWithoutActivating, !takes);
    platform::keepAbove(this, takes ? platform::AboveKeyboard::onClick : platform::AboveKeyboard::none);
}

bool SelectionPanel::event(QEvent *event) {
    // Its buttons work while another window of the program is modal (an
    // alert): Qt blocks no window that the modal one counts among its own.
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowBlocked) {
        QWindow *modal = QGuiApplication::modalWindow();
        QWindow *own = windowHandle();
        if (own && modal && modal != own && own->transientParent() != modal) own->setTransientParent(modal);
    }
    return QWidget::event(event);
}

void SelectionPanel::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    updateMask();
}

void SelectionPanel::updateMask() {
    QRegion region;
    for (QWidget *child : findChildren<QWidget *>()) {
        auto *surface = dynamic_cast<SelectionSurface *>(child);
        if (!surface || !surface->isVisibleTo(this) || dynamic_cast<SelectionSurface *>(surface->parentWidget()))
            continue;
        QPainterPath path;
        path.addRoundedRect(QRectF(QRect(surface->mapTo(this, QPoint(0, 0)), surface->size())), surface->radius(),
                            surface->radius());
        region += QRegion(path.toFillPolygon().toPolygon());
    }
    if (region.isEmpty())
        clearMask();
    else
        setMask(region);
}

void SelectionPanel::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        dismissSelection();
        return;
    }
    QWidget::keyPressEvent(event);
}

SelectionSurface::SelectionSurface(double radius, QWidget *parent) : QWidget(parent), radius_(radius) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void SelectionSurface::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    p.setPen(Qt::NoPen);
    p.setBrush(surfaceFill());
    p.drawRoundedRect(r, radius_, radius_);
    p.setPen(QPen(foreground(0.12), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, radius_, radius_);
}

// ---- toolbar ---------------------------------------------------------------

SelectionToolbar::SelectionToolbar(std::optional<QString> sourceAppName,
                                   std::function<void(SelectionToolbarAction)> perform, Offers offers, QWidget *parent)
    : SelectionSurface(10, parent), perform_(std::move(perform)) {
    setObjectName(QStringLiteral("selection.toolbar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(2);
    using A = SelectionToolbarAction;
    if (offers.collect)
        row->addWidget(addAction(A::collect, QStringLiteral("tray.and.arrow.down"), ai(AIUIKey::selection_collect),
                                 ai(AIUIKey::selection_collectHelp)));

    auto *more = surfaceButton(QStringLiteral("chevron.down"), QString(), this);
    more->setObjectName(QStringLiteral("selection.more"));
    more->setIconSize(QSize(12, 12));
    more->setFixedSize(16, 30);
    more->setToolTip(ai(AIUIKey::selection_more));
    more->setAccessibleName(ai(AIUIKey::selection_more));
    more->setPopupMode(QToolButton::InstantPopup);
    more_ = new QMenu(more);
    auto item = [this](const QString &symbol, const QString &title, A action) {
        QAction *a = symbol.isEmpty() ? more_->addAction(title)
                                      : more_->addAction(symbolIcon(symbol, palette().text().color()), title);
        a->setData(int(action));
        connect(a, &QAction::triggered, this, [this, action] { perform_(action); });
    };
    if (offers.append) {
        item(QStringLiteral("text.badge.plus"), ai(AIUIKey::selection_append), A::append);
        more_->addSeparator();
    }
    item(QStringLiteral("doc.on.doc"), ai(AIUIKey::selection_copySource), A::copySource);
    if (sourceAppName) {
        more_->addSeparator();
        item(QString(), ai(AIUIKey::selection_excludeApp, {*sourceAppName}), A::excludeApp);
    }
    item(QStringLiteral("slider.horizontal.3"), ai(AIUIKey::selection_preferences), A::settings);
    more->setMenu(more_);
    row->addWidget(more);

    auto *separator = new QWidget(this);
    separator->setFixedSize(7, 16); // 0.5 wide, 3 of inset on each side
    separator->setAttribute(Qt::WA_TranslucentBackground);
    separator->setStyleSheet(QStringLiteral("border: none; border-left: 3px solid transparent;"
                                            " border-right: 3px solid transparent; background: rgba(255,255,255,36);"));
    separator->setAttribute(Qt::WA_StyledBackground);
    row->addWidget(separator);

    row->addWidget(addAction(A::translate, QStringLiteral("character.bubble"), ai(AIUIKey::selection_translate),
                             ai(AIUIKey::selection_translateHelp)));
    row->addWidget(
        addAction(A::chat, QStringLiteral("sparkles"), ai(AIUIKey::selection_ask), ai(AIUIKey::selection_askHelp)));
    if (offers.card)
        row->addWidget(addAction(A::card, QStringLiteral("rectangle.stack"),
                                 L10n::capture(CaptureUIKey::card_shortName),
                                 L10n::capture(CaptureUIKey::card_makeSelection)));
    row->addWidget(
        addAction(A::copy, QStringLiteral("doc.on.doc"), ai(AIUIKey::selection_copy), ai(AIUIKey::selection_copyHelp)));
    QToolButton *close = addAction(A::close, QStringLiteral("xmark"), QString(), ai(AIUIKey::selection_close));
    close->setIconSize(QSize(10, 10));
    close->setFixedSize(24, 30);
    close->setAccessibleName(ai(AIUIKey::selection_close));
    row->addWidget(close);
}

QToolButton *SelectionToolbar::addAction(SelectionToolbarAction action, const QString &symbol, const QString &title,
                                         const QString &help) {
    QToolButton *button = surfaceButton(symbol, title, this);
    button->setObjectName(QStringLiteral("selection.action.%1").arg(int(action)));
    button->setToolTip(help);
    button->setAccessibleName(title);
    connect(button, &QToolButton::clicked, this, [this, action] { perform_(action); });
    return button;
}

QToolButton *SelectionToolbar::button(SelectionToolbarAction action) const {
    return findChild<QToolButton *>(QStringLiteral("selection.action.%1").arg(int(action)));
}

// ---- inline translation ----------------------------------------------------

SelectionTranslationView::SelectionTranslationView(TextTranslationModel &model, int width,
                                                   std::optional<QString> sourceAppName,
                                                   std::function<void(SelectionToolbarAction)> perform,
                                                   SelectionToolbar::Offers offers,
                                                   std::function<void()> openAISettings, QWidget *parent)
    : QWidget(parent), model_(model), perform_(std::move(perform)) {
    setObjectName(QStringLiteral("selection.translation"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMinimumWidth(width); // wider only when a language's texts need it
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    toolbar_ = new SelectionToolbar(sourceAppName, perform_, offers, this);
    column->addWidget(toolbar_, 0, Qt::AlignHCenter);

    auto *card = new SelectionSurface(12, this);
    auto *stack = new QVBoxLayout(card);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    auto *icon = new QLabel(card);
    icon->setPixmap(symbolPixmap(QStringLiteral("character.bubble"), 14, QColor(0, 199, 190), devicePixelRatioF()));
    header->addWidget(icon);
    language_ = surfaceButton(QString(), QString(), card);
    language_->setObjectName(QStringLiteral("selection.translation.language"));
    language_->setPopupMode(QToolButton::InstantPopup);
    language_->setToolTip(ai(AIUIKey::selection_directionHelp));
    languages_ = new QMenu(language_);
    for (TranslationLanguage language : allTranslationLanguages()) {
        QAction *a = languages_->addAction(translationLanguageDisplayName(language));
        a->setCheckable(true);
        a->setData(int(language));
        connect(a, &QAction::triggered, this, [this, language] { model_.translateInto(language); });
    }
    language_->setMenu(languages_);
    header->addWidget(language_);
    header->addStretch(1);
    auto *bar = new QProgressBar(card);
    bar->setRange(0, 0);
    bar->setFixedSize(40, 6);
    bar->setTextVisible(false);
    progress_ = bar;
    header->addWidget(progress_);
    cancel_ = surfaceButton(QString(), ai(AIUIKey::action_cancel), card);
    connect(cancel_, &QToolButton::clicked, this, [this] { model_.cancel(); });
    header->addWidget(cancel_);
    retry_ = surfaceButton(QString(), QString(), card);
    retry_->setObjectName(QStringLiteral("selection.translation.retry"));
    connect(retry_, &QToolButton::clicked, this, [this] { model_.translate(model_.ai().current()); });
    header->addWidget(retry_);
    copy_ = surfaceButton(QStringLiteral("doc.on.doc"), ai(AIUIKey::selection_copy), card);
    copy_->setObjectName(QStringLiteral("selection.translation.copy"));
    connect(copy_, &QToolButton::clicked, this, [this] { model_.copyTranslation(); });
    header->addWidget(copy_);
    stack->addLayout(header);

    auto *scroll = new QScrollArea(card);
    scroll->setFixedHeight(154);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *result = new QWidget();
    auto *lines = new QVBoxLayout(result);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(8);
    const QColor orange(255, 159, 10);
    error_ = surfaceLabel(QString(), 12, result, orange);
    error_->setObjectName(QStringLiteral("selection.translation.error"));
    lines->addWidget(error_);
    checkSettings_ = surfaceButton(QString(), ai(AIUIKey::selection_checkSettings), result);
    connect(checkSettings_, &QToolButton::clicked, this, [this, openAISettings = std::move(openAISettings)] {
        perform_(SelectionToolbarAction::close);
        if (openAISettings) openAISettings();
    });
    lines->addWidget(checkSettings_, 0, Qt::AlignLeft);
    // The partial text of an interrupted answer, behind a collapsed disclosure.
    partialToggle_ = surfaceButton(QString(), ai(AIUIKey::retry_partial), result);
    partialToggle_->setCheckable(true);
    partialToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    partialToggle_->setArrowType(Qt::RightArrow);
    connect(partialToggle_, &QToolButton::toggled, this, [this](bool open) {
        partialToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        refresh();
    });
    lines->addWidget(partialToggle_, 0, Qt::AlignLeft);
    partial_ = surfaceLabel(QString(), 12, result, foreground(0.6));
    lines->addWidget(partial_);
    status_ = surfaceLabel(QString(), 12, result, foreground(0.6));
    lines->addWidget(status_);
    incomplete_ = surfaceLabel(ai(AIUIKey::translation_incomplete), 12, result, orange);
    lines->addWidget(incomplete_);
    result_ = surfaceLabel(QString(), 12, result);
    result_->setObjectName(QStringLiteral("selection.translation.result"));
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(result_);
    lines->addStretch(1);
    scroll->setWidget(result);
    stack->addWidget(scroll);
    stack->addWidget(surfaceLabel(ai(AIUIKey::selection_footer), 10, card, foreground(0.6)));
    column->addWidget(card);

    connect(&model_, &TextTranslationModel::changed, this, &SelectionTranslationView::refresh);
    refresh();
}

void SelectionTranslationView::refresh() {
    const QString target = translationLanguageDisplayName(model_.target());
    const bool busy = model_.busy();
    const bool failed = !model_.error().isEmpty();
    language_->setText(ai(AIUIKey::selection_translationTitle, {target}));
    // The whole name, however long the language's is.
    language_->setMinimumWidth(language_->fontMetrics().horizontalAdvance(language_->text()) + 20);
    language_->setAccessibleName(ai(AIUIKey::selection_targetLabel, {target}));
    for (QAction *a : languages_->actions()) a->setChecked(a->data().toInt() == int(model_.target()));
    progress_->setVisible(busy);
    cancel_->setVisible(busy);
    // Only where another try can end otherwise: settings without a provider need the settings.
    retry_->setVisible(!busy && (!failed || model_.retryHelps()));
    retry_->setText(failed ? ai(AIUIKey::action_retry) : ai(AIUIKey::selection_retranslate));
    copy_->setVisible(!busy);
    copy_->setEnabled(!model_.translated().isEmpty());
    error_->setVisible(failed);
    error_->setText(model_.error());
    checkSettings_->setVisible(failed && !model_.isIncomplete());
    const bool partial = model_.partialRetry().has_value() && !busy;
    partialToggle_->setVisible(partial);
    partial_->setVisible(partial && partialToggle_->isChecked());
    partial_->setText(model_.partialRetry().value_or(QString()));
    const bool showResult = !busy && (!model_.translated().isEmpty() || !failed);
    status_->setVisible(busy);
    status_->setText(ai(AIUIKey::selection_translating, {target}));
    incomplete_->setVisible(showResult && model_.isIncomplete());
    result_->setVisible(showResult);
    result_->setText(model_.translated().isEmpty() ? ai(AIUIKey::selection_cancelled) : model_.translated());
}

void SelectionTranslationView::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        perform_(SelectionToolbarAction::close);
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- capture -----------------------------------------------------------------

SelectionCaptureView::SelectionCaptureView(SelectionCaptureModel &model, bool picking, std::function<void()> open,
                                           std::function<void()> close, QWidget *parent)
    : SelectionSurface(10, parent), model_(model), picking_(picking), open_(std::move(open)), close_(std::move(close)) {
    setObjectName(QStringLiteral("selection.capture"));
    setFixedWidth(380);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);

    auto *header = new QHBoxLayout;
    title_ = surfaceLabel(QString(), 12, this);
    title_->setWordWrap(false);
    header->addWidget(title_);
    header->addStretch(1);
    QToolButton *closeButton = surfaceButton(QStringLiteral("xmark"), QString(), this);
    closeButton->setObjectName(QStringLiteral("selection.capture.close"));
    closeButton->setToolTip(ai(AIUIKey::selection_close));
    closeButton->setIconSize(QSize(10, 10));
    closeButton->setFixedSize(24, 24);
    connect(closeButton, &QToolButton::clicked, this, [this] { close_(); });
    header->addWidget(closeButton);
    stack->addLayout(header);

    pickingArea_ = new QWidget(this);
    auto *picking_layout = new QVBoxLayout(pickingArea_);
    picking_layout->setContentsMargins(0, 0, 0, 0);
    picking_layout->setSpacing(12);
    auto *searchBox = new QWidget(pickingArea_);
    searchBox->setAttribute(Qt::WA_StyledBackground);
    searchBox->setStyleSheet(QStringLiteral("background: rgba(255,255,255,15); border-radius: 6px;"));
    auto *searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(8, 8, 8, 8);
    searchRow->setSpacing(7);
    auto *glass = new QLabel(searchBox);
    glass->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), 12, foreground(0.6), devicePixelRatioF()));
    searchRow->addWidget(glass);
    search_ = new QLineEdit(searchBox);
    search_->setObjectName(QStringLiteral("selection.capture.search"));
    search_->setPlaceholderText(ai(AIUIKey::selection_searchNotes));
    search_->setFrame(false);
    search_->setFont(AppFonts::points(12));
    search_->setStyleSheet(QStringLiteral("background: transparent; color: rgba(255,255,255,240);"));
    connect(search_, &QLineEdit::textChanged, this, [this](const QString &text) { model_.setQuery(text); });
    searchRow->addWidget(search_, 1);
    picking_layout->addWidget(searchBox);
    picking_layout->addWidget(surfaceLabel(ai(AIUIKey::selection_appendHint), 10, pickingArea_, foreground(0.6)));
    auto *scroll = new QScrollArea(pickingArea_);
    scroll->setFixedHeight(210);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    list_ = new QWidget();
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(2);
    empty_ = surfaceLabel(ai(AIUIKey::selection_noNotes), 10, list_, foreground(0.6));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(0, 20, 0, 20);
    listLayout_->addWidget(empty_);
    listLayout_->addStretch(1);
    scroll->setWidget(list_);
    picking_layout->addWidget(scroll);
    stack->addWidget(pickingArea_);

    progress_ = surfaceLabel(ai(AIUIKey::selection_processing), 10, this, foreground(0.6));
    stack->addWidget(progress_);
    error_ = surfaceLabel(QString(), 10, this, QColor(255, 159, 10));
    error_->setObjectName(QStringLiteral("selection.capture.error"));
    stack->addWidget(error_);
    retry_ = surfaceButton(QString(), ai(AIUIKey::action_retry), this);
    connect(retry_, &QToolButton::clicked, this, [this] {
        if (picking_)
            model_.load();
        else
            model_.collect();
    });
    stack->addWidget(retry_, 0, Qt::AlignLeft);

    savedRow_ = new QWidget(this);
    auto *saved = new QHBoxLayout(savedRow_);
    saved->setContentsMargins(0, 0, 0, 0);
    savedTitle_ = surfaceLabel(QString(), 10, savedRow_, foreground(0.6));
    saved->addWidget(savedTitle_, 1);
    QToolButton *openButton = surfaceButton(QString(), ai(AIUIKey::selection_open), savedRow_);
    openButton->setObjectName(QStringLiteral("selection.capture.open"));
    connect(openButton, &QToolButton::clicked, this, [this] { open_(); });
    saved->addWidget(openButton);
    stack->addWidget(savedRow_);

    connect(&model_, &SelectionCaptureModel::changed, this, &SelectionCaptureView::refresh);
    refresh();
}

QList<QToolButton *> SelectionCaptureView::rows() const {
    QList<QToolButton *> found;
    for (int i = 0; i < listLayout_->count(); ++i)
        if (auto *row = qobject_cast<QToolButton *>(listLayout_->itemAt(i)->widget())) found.append(row);
    return found;
}

void SelectionCaptureView::refresh() {
    const bool saved = model_.saved().has_value();
    const bool busy = model_.busy();
    title_->setText(saved      ? ai(AIUIKey::selection_saved)
                    : picking_ ? ai(AIUIKey::selection_append)
                               : ai(AIUIKey::selection_collect));
    pickingArea_->setVisible(picking_ && !saved);
    if (picking_ && !saved) {
        for (QToolButton *row : rows()) {
            listLayout_->removeWidget(row);
            row->deleteLater();
        }
        const QList<KnowledgeLibraryItem> items = model_.visibleItems();
        int index = 0;
        for (const KnowledgeLibraryItem &item : items) {
            const QString kind = item.work ? ai(AIUIKey::selection_draftTarget) : ai(AIUIKey::selection_fileTarget);
            QToolButton *row =
                surfaceButton(QStringLiteral("doc.text"), item.title() + QLatin1Char('\n') + kind, list_);
            row->setObjectName(QStringLiteral("selection.capture.row"));
            row->setFixedHeight(44);
            row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            row->setEnabled(!busy);
            connect(row, &QToolButton::clicked, this, [this, item] { model_.append(item); });
            listLayout_->insertWidget(index++, row);
        }
        empty_->setVisible(items.isEmpty() && !busy && model_.error().isEmpty());
    }
    progress_->setVisible(!saved && busy);
    error_->setVisible(!saved && !model_.error().isEmpty());
    error_->setText(model_.error());
    retry_->setVisible(!saved && !model_.error().isEmpty());
    retry_->setEnabled(!busy);
    savedRow_->setVisible(saved);
    savedTitle_->setText(model_.savedTitle());
    adjustSize();
}

void SelectionCaptureView::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        close_();
        return;
    }
    SelectionSurface::keyPressEvent(event);
}

void SelectionCaptureView::showEvent(QShowEvent *event) {
    SelectionSurface::showEvent(event);
    if (picking_) search_->setFocus();
}

} // namespace tessaron
