#include "ai/ui/text_translation_window.h"

#include "ai/ai_connection_store.h"
#include "ai/ai_provider_kind.h"
#include "ai/translation/translation_target.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QList<TextTranslationWindow *> &registry() {
    static QList<TextTranslationWindow *> windows;
    return windows;
}

void frame(QWidget *widget) {
    widget->setStyleSheet(QStringLiteral("border-radius: 9px; border: 1px solid rgba(128,128,128,0.25);"));
}

} // namespace

TextTranslationView::TextTranslationView(TextTranslationModel &model, std::function<void()> openAISettings,
                                         QWidget *parent)
    : QWidget(parent), model_(model) {
    setFont(AppFonts::Points::body());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);

    auto *targetRow = new QHBoxLayout;
    targetRow->addWidget(
        makeLabel(L10n::ai(AIUIKey::translation_autoDetect), AppFonts::Points::caption(), this, {TextTone::secondary}));
    targetRow->addWidget(makeLabel(QStringLiteral("\u2192"), AppFonts::Points::body(), this, {TextTone::secondary}));
    target_ = new QComboBox(this);
    target_->setObjectName(QStringLiteral("translation.target"));
    target_->setAccessibleName(L10n::ai(AIUIKey::translation_target));
    target_->setMinimumWidth(190);
    target_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (TranslationLanguage language : allTranslationLanguages())
        target_->addItem(translationLanguageDisplayName(language), int(language));
    connect(target_, &QComboBox::activated, this,
            [this](int index) { model_.setTarget(TranslationLanguage(target_->itemData(index).toInt())); });
    targetRow->addWidget(target_);
    targetRow->addStretch();
    recognizeAgain_ = new QPushButton(L10n::ai(AIUIKey::translation_recognizeAgain), this);
    recognizeAgain_->setObjectName(QStringLiteral("translation.recognizeAgain"));
    connect(recognizeAgain_, &QPushButton::clicked, this, [this] { model_.recognizeImage(); });
    targetRow->addWidget(recognizeAgain_);
    layout->addLayout(targetRow);

    auto *panes = new QHBoxLayout;
    panes->setSpacing(12);
    auto *sourceColumn = new QVBoxLayout;
    sourceColumn->setSpacing(7);
    auto *sourceHeading = makeLabel(L10n::ai(AIUIKey::translation_source), AppFonts::Points::body(), this);
    sourceHeading->setFixedHeight(24);
    sourceColumn->addWidget(sourceHeading);
    source_ = new QPlainTextEdit(this);
    source_->setObjectName(QStringLiteral("translation.source"));
    source_->setAccessibleName(L10n::ai(AIUIKey::translation_sourceLabel));
    source_->setPlainText(model_.original());
    frame(source_);
    connect(source_, &QPlainTextEdit::textChanged, this, [this] {
        if (source_->toPlainText() != model_.original()) model_.setOriginal(source_->toPlainText());
    });
    sourceColumn->addWidget(source_, 1);
    panes->addLayout(sourceColumn, 1);

    auto *resultColumn = new QVBoxLayout;
    resultColumn->setSpacing(7);
    auto *resultHeader = new QHBoxLayout;
    resultHeading_ = makeLabel(L10n::ai(AIUIKey::translation_result), AppFonts::Points::body(), this);
    resultHeading_->setFixedHeight(24);
    resultHeader->addWidget(resultHeading_);
    resultHeader->addStretch();
    copy_ = new QPushButton(L10n::ai(AIUIKey::selection_copy), this);
    copy_->setObjectName(QStringLiteral("translation.copy"));
    connect(copy_, &QPushButton::clicked, this, [this] { model_.copyTranslation(); });
    resultHeader->addWidget(copy_);
    resultColumn->addLayout(resultHeader);
    result_ = new QTextBrowser(this);
    result_->setObjectName(QStringLiteral("translation.result"));
    result_->setAccessibleName(L10n::ai(AIUIKey::translation_resultLabel));
    result_->setOpenLinks(false);
    frame(result_);
    resultColumn->addWidget(result_, 1);
    panes->addLayout(resultColumn, 1);
    layout->addLayout(panes, 1);

    partialToggle_ = new QToolButton(this);
    partialToggle_->setText(L10n::ai(AIUIKey::retry_partial));
    partialToggle_->setCheckable(true);
    partialToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    partialToggle_->setArrowType(Qt::RightArrow);
    partialText_ = new QPlainTextEdit(this);
    partialText_->setReadOnly(true);
    partialText_->setMaximumHeight(120);
    partialText_->hide();
    connect(partialToggle_, &QToolButton::toggled, this, [this](bool open) {
        partialToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        partialText_->setVisible(open);
    });
    layout->addWidget(partialToggle_);
    layout->addWidget(partialText_);

    error_ = makeLabel(QString(), AppFonts::Points::caption(), this,
                       {TextTone::primary, true, true, true, [] { return QColor(Qt::red); }});
    error_->setObjectName(QStringLiteral("translation.error"));
    layout->addWidget(error_);

    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(12);
    auto *serviceColumn = new QVBoxLayout;
    serviceColumn->setSpacing(4);
    service_ = makeLabel(QString(), AppFonts::Points::body(), this, {TextTone::secondary});
    service_->setObjectName(QStringLiteral("translation.service"));
    notice_ = makeLabel(QString(), AppFonts::Points::body(), this, {TextTone::secondary});
    serviceColumn->addWidget(service_);
    serviceColumn->addWidget(notice_);
    bottom->addLayout(serviceColumn);
    bottom->addStretch();

    busyRow_ = new QWidget(this);
    auto *busyLayout = new QHBoxLayout(busyRow_);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar(busyRow_);
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(60);
    spinner->setTextVisible(false);
    busyLayout->addWidget(spinner);
    progress_ = makeLabel(QString(), AppFonts::Points::caption(), busyRow_);
    progress_->setObjectName(QStringLiteral("translation.progress"));
    busyLayout->addWidget(progress_);
    auto *cancel = new QPushButton(L10n::ai(AIUIKey::action_cancel), busyRow_);
    cancel->setObjectName(QStringLiteral("translation.cancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { model_.cancel(); });
    busyLayout->addWidget(cancel);
    bottom->addWidget(busyRow_);

    idleRow_ = new QWidget(this);
    auto *idleLayout = new QHBoxLayout(idleRow_);
    idleLayout->setContentsMargins(0, 0, 0, 0);
    auto *settings = new QPushButton(L10n::ai(AIUIKey::translation_settings), idleRow_);
    settings->setObjectName(QStringLiteral("translation.settings"));
    connect(settings, &QPushButton::clicked, this, [openAISettings = std::move(openAISettings)] {
        if (openAISettings) openAISettings();
    });
    idleLayout->addWidget(settings);
    translate_ = new QPushButton(L10n::ai(AIUIKey::selection_translate), idleRow_);
    translate_->setObjectName(QStringLiteral("translation.translate"));
    translate_->setDefault(true);
    connect(translate_, &QPushButton::clicked, this, [this] {
        serviceLabel_ = currentAIServiceLabel();
        model_.translate(model_.ai().settings());
    });
    idleLayout->addWidget(translate_);
    bottom->addWidget(idleRow_);
    layout->addLayout(bottom);

    connect(&model_, &TextTranslationModel::changed, this, &TextTranslationView::refresh);
    serviceLabel_ = currentAIServiceLabel();
    refresh();
}

bool TextTranslationView::event(QEvent *event) {
    // A change of AI settings made meanwhile shows when the window comes back,
    // but never relabels a running translation.
    if (event->type() == QEvent::WindowActivate && !model_.busy()) {
        serviceLabel_ = currentAIServiceLabel();
        refresh();
    }
    return QWidget::event(event);
}

void TextTranslationView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    serviceLabel_ = currentAIServiceLabel();
    refresh();
    if (model_.hasImage() && !model_.didRecognize() && !model_.recognizing() && model_.original().isEmpty())
        model_.recognizeImage();
}

void TextTranslationView::refresh() {
    const bool working = model_.busy() || model_.recognizing();
    target_->setCurrentIndex(target_->findData(int(model_.target())));
    recognizeAgain_->setVisible(model_.hasImage());
    recognizeAgain_->setEnabled(!working);
    if (source_->toPlainText() != model_.original()) {
        const QSignalBlocker block(source_);
        source_->setPlainText(model_.original());
    }
    source_->setEnabled(!model_.recognizing());
    resultHeading_->setText(
        L10n::ai(model_.isIncomplete() ? AIUIKey::translation_incomplete : AIUIKey::translation_result));
    copy_->setEnabled(!model_.translated().isEmpty() && !model_.busy());
    if (model_.translated().isEmpty()) {
        result_->setHtml(QString());
        result_->setPlaceholderText(L10n::ai(AIUIKey::translation_emptyHint));
    } else if (result_->toPlainText() != model_.translated()) {
        result_->setPlainText(model_.translated());
    }
    const bool showPartial = model_.partialRetry().has_value() && !model_.busy();
    partialToggle_->setVisible(showPartial);
    partialText_->setVisible(showPartial && partialToggle_->isChecked());
    if (showPartial) partialText_->setPlainText(*model_.partialRetry());
    error_->setText(model_.error());
    error_->setVisible(!model_.error().isEmpty());
    service_->setText(serviceLabel_);
    service_->setToolTip(serviceLabel_);
    const AIProviderKind provider = AIProvider::current();
    notice_->setText(L10n::ai(provider == AIProviderKind::localCLI || isCloud(provider)
                                  ? AIUIKey::translation_remoteNotice
                                  : AIUIKey::translation_localNotice));
    busyRow_->setVisible(working);
    progress_->setText(model_.progress());
    idleRow_->setVisible(!working);
    translate_->setEnabled(!model_.original().trimmed().isEmpty());
}

TextTranslationWindow::TextTranslationWindow(std::unique_ptr<TextTranslationModel> model,
                                             std::function<void()> openAISettings)
    : QWidget(nullptr, Qt::Window), model_(std::move(model)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(L10n::ai(AIUIKey::translation_windowTitle));
    setMinimumSize(760, 420);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new TextTranslationView(*model_, std::move(openAISettings), this);
    layout->addWidget(view_);
    resize(850, 540);
    registry().append(this);
}

TextTranslationWindow::~TextTranslationWindow() {
    model_->cancel();
    registry().removeAll(this);
}

const QList<TextTranslationWindow *> &TextTranslationWindow::openWindows() {
    return registry();
}

TextTranslationWindow *TextTranslationWindow::show(const QString &text, const QString &source, AIClientSource ai,
                                                   std::function<void()> openAISettings) {
    auto *window = new TextTranslationWindow(TextTranslationModel::forWindow(text, source, QImage(), std::move(ai)),
                                             std::move(openAISettings));
    if (QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->QWidget::show();
    window->raise();
    window->activateWindow();
    return window;
}

void TextTranslationWindow::closeEvent(QCloseEvent *event) {
    model_->cancel();
    registry().removeAll(this);
    QWidget::closeEvent(event);
}

} // namespace tessaron
