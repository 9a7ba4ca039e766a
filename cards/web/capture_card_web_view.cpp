#include "cards/web/capture_card_web_view.h"

#include "cards/web/capture_card_web_model.h"
#include "core/text.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString text(CaptureUIKey key, const QStringList &arguments = {}) {
    return L10n::capture(key, arguments);
}

// The body editor on the text background, in a rounded rectangle with 8 pt
// corners and 8 pt of padding inside.
class RoundedEditorFrame : public QWidget {
  public:
    explicit RoundedEditorFrame(QWidget *parent) : QWidget(parent) {}

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, palette().color(QPalette::Base));
    }
};

QPushButton *captionButton(const QString &label, QWidget *parent) {
    auto *button = new QPushButton(label, parent);
    button->setFont(AppFonts::Points::caption());
    button->setAutoDefault(false);
    return button;
}

} // namespace

CaptureCardWebView::CaptureCardWebView(std::function<void()> close, Generate generate, QWidget *parent)
    : QDialog(parent), model_(new CaptureCardWebModel(this)), close_(std::move(close)), generate_(std::move(generate)) {
    setObjectName(QStringLiteral("card.webSheet"));
    setWindowTitle(text(CaptureUIKey::card_webTitle));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(580);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, WorkspaceTheme::current(ThemeColor::surface));
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    palette.setColor(QPalette::Highlight, accent);
    setPalette(palette);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(22, 22, 22, 22);
    stack->setSpacing(14);
    stack->setSizeConstraint(QLayout::SetFixedSize);
    const QFont &caption = AppFonts::Points::caption();
    const LabelOptions secondary{.tone = TextTone::secondary, .wraps = true};

    // Header: title with the link symbol, Cancel (Escape) closes. Its width
    // holds the sheet at 580 pt with the padding.
    auto *headerRow = new QWidget(this);
    headerRow->setFixedWidth(580 - 2 * 22);
    auto *header = new QHBoxLayout(headerRow);
    header->setContentsMargins(0, 0, 0, 0);
    auto *symbol = new QLabel(headerRow);
    symbol->setPixmap(symbolIcon(QStringLiteral("link"), palette.color(QPalette::WindowText), 14).pixmap(14, 14));
    header->addWidget(symbol);
    header->addWidget(makeLabel(text(CaptureUIKey::card_webTitle), AppFonts::Points::heading(), headerRow));
    header->addStretch(1);
    cancel_ = new QPushButton(text(CaptureUIKey::card_cancel), headerRow);
    cancel_->setObjectName(QStringLiteral("card.webCancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &CaptureCardWebView::reject);
    header->addWidget(cancel_);
    stack->addWidget(headerRow);

    hint_ = makeLabel(text(CaptureUIKey::card_webHint), caption, this, secondary);
    stack->addWidget(hint_);

    addressRow_ = new QWidget(this);
    auto *addressRow = new QHBoxLayout(addressRow_);
    addressRow->setContentsMargins(0, 0, 0, 0);
    address_ = new QLineEdit(addressRow_);
    address_->setObjectName(QStringLiteral("card.webAddress"));
    address_->setPlaceholderText(text(CaptureUIKey::card_webAddressPlaceholder));
    connect(address_, &QLineEdit::textEdited, model_, &CaptureCardWebModel::setAddress);
    connect(address_, &QLineEdit::returnPressed, model_, &CaptureCardWebModel::read);
    addressRow->addWidget(address_, 1);
    readButton_ = new QPushButton(text(CaptureUIKey::card_webRead), addressRow_);
    readButton_->setObjectName(QStringLiteral("card.webRead"));
    readButton_->setAutoDefault(false);
    connect(readButton_, &QPushButton::clicked, model_, &CaptureCardWebModel::read);
    addressRow->addWidget(readButton_);
    stack->addWidget(addressRow_);

    progressRow_ = new QWidget(this);
    auto *progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar(progressRow_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 8);
    progress->addWidget(spinner);
    phaseText_ = makeLabel({}, caption, progressRow_, {});
    phaseText_->setObjectName(QStringLiteral("card.webPhase"));
    progress->addWidget(phaseText_);
    progress->addStretch(1);
    auto *stop = captionButton(text(CaptureUIKey::card_cancel), progressRow_);
    stop->setObjectName(QStringLiteral("card.webStop"));
    connect(stop, &QPushButton::clicked, model_, &CaptureCardWebModel::cancel);
    progress->addWidget(stop);
    stack->addWidget(progressRow_);

    errorLine_ =
        makeLabel({}, caption, this, {.wraps = true, .selectable = true, .ink = [] { return QColor(0xFF9500); }});
    errorLine_->setObjectName(QStringLiteral("card.webError"));
    stack->addWidget(errorLine_);

    pasteButton_ = captionButton(text(CaptureUIKey::card_webPaste), this);
    pasteButton_->setObjectName(QStringLiteral("card.webPaste"));
    connect(pasteButton_, &QPushButton::clicked, model_, &CaptureCardWebModel::usePastedText);
    stack->addWidget(pasteButton_, 0, Qt::AlignLeft);

    decisionRow_ = new QWidget(this);
    auto *decision = new QHBoxLayout(decisionRow_);
    decision->setContentsMargins(0, 0, 0, 0);
    decision->addWidget(makeLabel(text(CaptureUIKey::card_webEditedDraft), caption, decisionRow_, {.wraps = true}), 1);
    auto *keep = captionButton(text(CaptureUIKey::card_webKeepDraft), decisionRow_);
    keep->setObjectName(QStringLiteral("card.webKeepDraft"));
    connect(keep, &QPushButton::clicked, model_, &CaptureCardWebModel::keepDraft);
    decision->addWidget(keep);
    auto *replace = captionButton(text(CaptureUIKey::card_webReplaceDraft), decisionRow_);
    replace->setObjectName(QStringLiteral("card.webReplaceDraft"));
    connect(replace, &QPushButton::clicked, model_, &CaptureCardWebModel::applyReplacement);
    decision->addWidget(replace);
    stack->addWidget(decisionRow_);

    draft_ = new QWidget(this);
    auto *draft = new QVBoxLayout(draft_);
    draft->setContentsMargins(0, 0, 0, 0);
    draft->setSpacing(14);
    title_ = new QLineEdit(draft_);
    title_->setObjectName(QStringLiteral("card.webTitle"));
    title_->setPlaceholderText(text(CaptureUIKey::card_webEditTitle));
    connect(title_, &QLineEdit::textEdited, model_, &CaptureCardWebModel::setTitle);
    draft->addWidget(title_);
    sourceLine_ = makeLabel({}, caption, draft_, {.tone = TextTone::secondary, .selectable = true});
    sourceLine_->setObjectName(QStringLiteral("card.webSource"));
    sourceLine_->setWordWrap(true);
    sourceLine_->setMaximumHeight(QFontMetrics(caption).lineSpacing() * 2 + 2);
    draft->addWidget(sourceLine_);
    pasteHint_ = makeLabel(text(CaptureUIKey::card_webPasteHint), caption, draft_, secondary);
    draft->addWidget(pasteHint_);
    directoryNotice_ = makeLabel(text(CaptureUIKey::card_webDirectory), caption, draft_, secondary);
    draft->addWidget(directoryNotice_);
    reviewLine_ = makeLabel({}, caption, draft_, secondary);
    reviewLine_->setObjectName(QStringLiteral("card.webReview"));
    draft->addWidget(reviewLine_);
    auto *frame = new RoundedEditorFrame(draft_);
    frame->setFixedHeight(260);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(8, 8, 8, 8);
    body_ = new QPlainTextEdit(frame);
    body_->setObjectName(QStringLiteral("card.webBody"));
    body_->setFont(caption);
    body_->setFrameShape(QFrame::NoFrame);
    body_->viewport()->setAutoFillBackground(false);
    body_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    connect(body_, &QPlainTextEdit::textChanged, this, [this] { model_->setText(body_->toPlainText()); });
    frameLayout->addWidget(body_);
    draft->addWidget(frame);
    auto *footer = new QHBoxLayout;
    footer->addWidget(makeLabel(text(CaptureUIKey::card_webSendNotice), caption, draft_, secondary), 1);
    generateButton_ = new QPushButton(text(CaptureUIKey::card_webGenerate), draft_);
    generateButton_->setObjectName(QStringLiteral("card.webGenerate"));
    generateButton_->setDefault(false);
    generateButton_->setAutoDefault(false);
    QPalette prominent = generateButton_->palette();
    prominent.setColor(QPalette::Button, accent);
    prominent.setColor(QPalette::ButtonText, Qt::white);
    generateButton_->setPalette(prominent);
    connect(generateButton_, &QPushButton::clicked, this, &CaptureCardWebView::generateCard);
    footer->addWidget(generateButton_);
    draft->addLayout(footer);
    stack->addWidget(draft_);

    connect(model_, &CaptureCardWebModel::changed, this, &CaptureCardWebView::refresh);
    refresh();
}

CaptureCardWebView::~CaptureCardWebView() = default;

void CaptureCardWebView::refresh() {
    const CaptureCardWebModel &m = *model_;
    if (address_->text() != m.address()) address_->setText(m.address());
    readButton_->setEnabled(m.canRead());
    progressRow_->setVisible(m.loading());
    switch (m.phase()) {
    case CaptureCardWebReader::Phase::reading:
        phaseText_->setText(text(CaptureUIKey::card_webReading));
        break;
    case CaptureCardWebReader::Phase::rendering:
        phaseText_->setText(text(CaptureUIKey::card_webRendering));
        break;
    case CaptureCardWebReader::Phase::extracting:
        phaseText_->setText(text(CaptureUIKey::card_webExtracting));
        break;
    }
    errorLine_->setText(m.error());
    errorLine_->setVisible(!m.error().isEmpty());
    pasteButton_->setVisible(!m.loading());
    pasteButton_->setEnabled(m.canRead());
    decisionRow_->setVisible(m.replacement().has_value());
    draft_->setVisible(m.hasSource());
    if (title_->text() != m.title()) title_->setText(m.title());
    const auto source = m.sourceURL();
    sourceLine_->setText(source ? source->toString(QUrl::FullyEncoded) : QString());
    pasteHint_->setVisible(m.manual());
    directoryNotice_->setVisible(m.article() && m.article()->isDirectory);
    reviewLine_->setText(text(CaptureUIKey::card_webReview, {QString::number(core::graphemeCount(m.text()))}));
    if (body_->toPlainText() != m.text()) {
        const QSignalBlocker block(body_);
        body_->setPlainText(m.text());
    }
    generateButton_->setEnabled(m.canGenerate());
    keepOnScreenSoon(); // once the layout took the change
}

// The window manager may answer a resize or a move late, or place the
// sheet anew; each geometry it reports is checked again.
void CaptureCardWebView::keepOnScreenSoon() {
    if (placing_) return;
    placing_ = true;
    QTimer::singleShot(0, this, [this] {
        placing_ = false;
        keepOnScreen();
    });
}

void CaptureCardWebView::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    keepOnScreenSoon();
}

void CaptureCardWebView::moveEvent(QMoveEvent *event) {
    QDialog::moveEvent(event);
    keepOnScreenSoon();
}

// A sheet that grew past the bottom of the screen (the draft appeared)
// moves up just enough, even above its window's contents when the window
// sits low, so its buttons stay within reach.
void CaptureCardWebView::keepOnScreen() {
    const QScreen *screen = this->screen();
    if (!isVisible() || !screen) return;
    const QRect available = screen->availableGeometry();
    const QRect frame = frameGeometry();
    const int overflow = frame.bottom() - available.bottom();
    if (overflow <= 0) return;
    const int top = std::max(frame.top() - overflow, available.top());
    if (top < frame.top()) move(frame.left(), top);
}

void CaptureCardWebView::generateCard() {
    if (model_->generate(generate_) && close_) close_();
}

void CaptureCardWebView::reject() {
    model_->cancel();
    if (close_) close_();
    if (isVisible()) QDialog::reject();
}

void CaptureCardWebView::hideEvent(QHideEvent *event) {
    model_->cancel();
    QDialog::hideEvent(event);
}

} // namespace tessaron
