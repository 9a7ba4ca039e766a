#include "ai/ui/screenshot_action_window.h"
#include "markdown/reading_document.h"

#include "ai/translation/translation_target.h"
#include "core/text.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace tessaron {

namespace {

std::map<QUuid, ScreenshotActionWindow *> &registry() {
    static std::map<QUuid, ScreenshotActionWindow *> windows;
    return windows;
}

QColor orange() {
    return QColor(230, 126, 34);
}

bool askToDiscard(QWidget *window) {
    QMessageBox box(window);
    box.setIcon(QMessageBox::Warning);
    box.setText(L10n::ai(AIUIKey::scene_unsaved));
    box.setInformativeText(L10n::ai(AIUIKey::scene_discardNotice));
    QPushButton *keep = box.addButton(L10n::ai(AIUIKey::scene_keepEditing), QMessageBox::RejectRole);
    QPushButton *discard = box.addButton(L10n::ai(AIUIKey::scene_discard), QMessageBox::DestructiveRole);
    box.setDefaultButton(keep);
    box.exec();
    return box.clickedButton() == discard;
}

} // namespace

ScreenshotActionWindow::ScreenshotActionWindow(std::unique_ptr<ScreenshotActionModel> model)
    : QWidget(nullptr, Qt::Window), id_(QUuid::createUuid()), model_(std::move(model)), shownScene_(model_->scene()) {
    confirmDiscard = askToDiscard;
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(L10n::ai(AIUIKey::scene_title));
    setMinimumSize(760, 540);
    setFont(AppFonts::Points::body());
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, WorkspaceTheme::current(ThemeColor::canvas));
    setPalette(palette);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->addWidget(makeLabel(L10n::ai(AIUIKey::scene_title), AppFonts::points(14, QFont::DemiBold), this));
    header->addStretch();
    header->addWidget(makeLabel(L10n::ai(AIUIKey::scene_type), AppFonts::Points::body(), this));
    scene_ = new QComboBox(this);
    scene_->setObjectName(QStringLiteral("scene.type"));
    scene_->setFixedWidth(260);
    for (ScreenshotScene scene : allScreenshotScenes()) scene_->addItem(labelText(scene), int(scene));
    connect(scene_, &QComboBox::activated, this,
            [this](int index) { model_->setScene(ScreenshotScene(scene_->itemData(index).toInt())); });
    header->addWidget(scene_);
    layout->addLayout(header);

    title_ = new QLineEdit(model_->title(), this);
    title_->setObjectName(QStringLiteral("scene.noteTitle"));
    title_->setPlaceholderText(L10n::ai(AIUIKey::scene_note));
    connect(title_, &QLineEdit::textEdited, this, [this](const QString &text) { model_->setTitle(text); });
    layout->addWidget(title_);

    service_ = makeLabel(model_->client().displayName(), AppFonts::Points::caption(), this,
                         {TextTone::secondary, false, true, true});
    layout->addWidget(service_);
    layout->addWidget(
        makeLabel(L10n::ai(AIUIKey::scene_sendNotice), AppFonts::Points::caption(), this, {TextTone::secondary, true}));
    truncated_ = makeLabel(L10n::ai(AIUIKey::scene_truncated, {QString::number(model_->providedTextCount())}),
                           AppFonts::Points::caption(), this, {TextTone::primary, true, false, false, orange});
    truncated_->setVisible(model_->providedTextCount() > ScreenshotActions::kInputLimit);
    layout->addWidget(truncated_);

    actions_ = new QHBoxLayout;
    actions_->setSpacing(8);
    target_ = new QComboBox(this);
    target_->setObjectName(QStringLiteral("scene.target"));
    // At least the given width, wider where a language's name needs it.
    target_->setMinimumWidth(150);
    target_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    target_->setAccessibleName(L10n::ai(AIUIKey::scene_target));
    for (TranslationLanguage language : allTranslationLanguages())
        target_->addItem(translationLanguageDisplayName(language), int(language));
    connect(target_, &QComboBox::activated, this,
            [this](int index) { model_->setTarget(TranslationLanguage(target_->itemData(index).toInt())); });
    busyRow_ = new QWidget(this);
    auto *busyLayout = new QHBoxLayout(busyRow_);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar(busyRow_);
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(60);
    spinner->setTextVisible(false);
    busyLayout->addWidget(spinner);
    auto *stop = new QPushButton(L10n::ai(AIUIKey::scene_stop), busyRow_);
    stop->setObjectName(QStringLiteral("scene.stop"));
    connect(stop, &QPushButton::clicked, this, [this] { model_->stop(); });
    busyLayout->addWidget(stop);
    layout->addLayout(actions_);
    rebuildActions();

    notConfigured_ = makeLabel(L10n::describe(AIError(AIError::notConfigured)), AppFonts::Points::caption(), this,
                               {TextTone::primary, true, false, false, orange});
    layout->addWidget(notConfigured_);

    auto *split = new QSplitter(Qt::Horizontal, this);
    auto *left = new QWidget(split);
    left->setMinimumWidth(220);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 10, 0);
    leftLayout->setSpacing(8);
    auto *inputRow = new QHBoxLayout;
    inputRow->addWidget(makeLabel(L10n::ai(AIUIKey::scene_input), AppFonts::Points::caption(), left));
    inputRow->addStretch();
    counter_ = makeLabel(QString(), AppFonts::Points::caption(), left, {TextTone::secondary});
    counter_->setObjectName(QStringLiteral("scene.counter"));
    inputRow->addWidget(counter_);
    leftLayout->addLayout(inputRow);
    input_ = new QPlainTextEdit(model_->input(), left);
    input_->setObjectName(QStringLiteral("scene.input"));
    connect(input_, &QPlainTextEdit::textChanged, this, [this] {
        if (input_->toPlainText() != model_->input()) model_->setInput(input_->toPlainText());
    });
    leftLayout->addWidget(input_, 1);

    auto *right = new QWidget(split);
    right->setMinimumWidth(300);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(10, 0, 0, 0);
    rightLayout->setSpacing(8);
    auto *resultRow = new QHBoxLayout;
    resultRow->addWidget(makeLabel(L10n::ai(AIUIKey::scene_result), AppFonts::Points::body(), right));
    resultRow->addStretch();
    previewBox_ = new QCheckBox(L10n::ai(AIUIKey::scene_preview), right);
    previewBox_->setObjectName(QStringLiteral("scene.preview"));
    previewBox_->setChecked(true);
    connect(previewBox_, &QCheckBox::toggled, this, [this](bool on) {
        preview_ = on;
        refresh();
    });
    resultRow->addWidget(previewBox_);
    rightLayout->addLayout(resultRow);
    resultStack_ = new QStackedWidget(right);
    empty_ = makeLabel(L10n::ai(AIUIKey::scene_empty), AppFonts::Points::caption(), resultStack_,
                       {TextTone::secondary, true});
    empty_->setAlignment(Qt::AlignCenter);
    // The result is shown as Markdown without its raw HTML.
    rendered_ = new QTextBrowser(resultStack_);
    rendered_->setObjectName(QStringLiteral("scene.rendered"));
    rendered_->setOpenLinks(false);
    markdown::layOutInSteps(*rendered_->document());
    output_ = new QPlainTextEdit(resultStack_);
    output_->setObjectName(QStringLiteral("scene.output"));
    connect(output_, &QPlainTextEdit::textChanged, this, [this] {
        if (output_->toPlainText() != model_->output()) model_->setOutput(output_->toPlainText());
    });
    resultStack_->addWidget(empty_);
    resultStack_->addWidget(rendered_);
    resultStack_->addWidget(output_);
    rightLayout->addWidget(resultStack_, 1);
    split->addWidget(left);
    split->addWidget(right);
    layout->addWidget(split, 1);

    sourceChanged_ = makeLabel(L10n::ai(AIUIKey::scene_sourceChanged), AppFonts::Points::body(), this,
                               {TextTone::primary, true, false, false, orange});
    layout->addWidget(sourceChanged_);
    status_ = makeLabel(QString(), AppFonts::Points::caption(), this, {TextTone::secondary, true, false, true});
    status_->setObjectName(QStringLiteral("scene.status"));
    status_->setMaximumHeight(status_->fontMetrics().lineSpacing() * 3 + 4);
    layout->addWidget(status_);

    auto *bottom = new QHBoxLayout;
    close_ = new QPushButton(L10n::ai(AIUIKey::scene_close), this);
    close_->setObjectName(QStringLiteral("scene.close"));
    connect(close_, &QPushButton::clicked, this, [this] { close(); });
    bottom->addWidget(close_);
    auto *copy = new QPushButton(L10n::ai(AIUIKey::scene_copy), this);
    copy->setObjectName(QStringLiteral("scene.copy"));
    connect(copy, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(model_->output().isEmpty() ? model_->input() : model_->output());
    });
    bottom->addWidget(copy);
    bottom->addStretch();
    save_ = new QPushButton(this);
    save_->setObjectName(QStringLiteral("scene.save"));
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, [this] {
        QPointer<ScreenshotActionWindow> self(this);
        model_->saveNote([self](bool saved) {
            if (saved && self) self->close();
        });
    });
    bottom->addWidget(save_);
    layout->addLayout(bottom);

    connect(model_.get(), &ScreenshotActionModel::changed, this, &ScreenshotActionWindow::refresh);
    resize(860, 620);
    refresh();
}

ScreenshotActionWindow::~ScreenshotActionWindow() {
    model_->stop();
    registry().erase(id_);
}

void ScreenshotActionWindow::rebuildActions() {
    for (QPushButton *button : actionButtons_) delete button;
    actionButtons_.clear();
    while (actions_->count() > 0) {
        QLayoutItem *item = actions_->takeAt(0);
        delete item;
    }
    for (ScreenshotAction action : offeredActions(model_->scene())) {
        auto *button = new QPushButton(labelText(action), this);
        button->setObjectName(QStringLiteral("scene.action.") + rawValue(action));
        connect(button, &QPushButton::clicked, this, [this, action] { model_->run(action); });
        actions_->addWidget(button);
        button->setVisible(true);
        actionButtons_.append(button);
    }
    actions_->addWidget(target_);
    actions_->addStretch();
    actions_->addWidget(busyRow_);
    shownScene_ = model_->scene();
}

void ScreenshotActionWindow::showRendered(const QString &output) {
    renderedOutput_ = output;
    const qint64 generation = ++renderedGeneration_;
    const auto features =
        QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML);
    if (output.size() <= markdown::readingAwayLimit) {
        markdown::setReadingMarkdown(*rendered_->document(), output, features);
        return;
    }
    // A long result is read on a worker: the window stays free meanwhile.
    markdown::readReadingMarkdownAway(rendered_, output, features,
                                      [this, generation](std::unique_ptr<QTextDocument> read) {
                                          if (generation != renderedGeneration_) return;
                                          read->setDefaultFont(rendered_->document()->defaultFont());
                                          // Owned, as the first one, by the browser's text control.
                                          read->setParent(rendered_->document()->parent());
                                          rendered_->setDocument(read.release());
                                          markdown::layOutInSteps(*rendered_->document());
                                      });
}

void ScreenshotActionWindow::refresh() {
    const ScreenshotActionModel &m = *model_;
    if (shownScene_ != m.scene()) rebuildActions();
    const bool locked = m.busy() || m.importFrozen();
    const bool off = m.client().provider == AIProviderKind::off;
    scene_->setCurrentIndex(scene_->findData(int(m.scene())));
    scene_->setEnabled(!locked);
    if (title_->text() != m.title()) title_->setText(m.title());
    title_->setEnabled(!m.saving() && !m.importFrozen());
    for (QPushButton *button : actionButtons_)
        button->setEnabled(m.canRun() && !m.busy() && !m.saving() && !m.importFrozen() && !off);
    target_->setVisible(m.scene() != ScreenshotScene::technical);
    target_->setCurrentIndex(target_->findData(int(m.target())));
    target_->setEnabled(!locked);
    busyRow_->setVisible(m.busy());
    notConfigured_->setVisible(off);
    const bool editable = !m.busy() && !m.saving() && !m.importFrozen();
    if (input_->toPlainText() != m.input()) {
        const QSignalBlocker block(input_);
        input_->setPlainText(m.input());
    }
    input_->setEnabled(editable);
    const qsizetype count = core::graphemeCount(m.input());
    counter_->setText(QString::number(count) + QStringLiteral(" / 8,000"));
    QPalette counterPalette = counter_->palette();
    counterPalette.setColor(QPalette::WindowText, count > ScreenshotActions::kInputLimit
                                                      ? QColor(Qt::red)
                                                      : WorkspaceTheme::current(ThemeColor::secondaryText));
    counter_->setPalette(counterPalette);
    if (m.output().isEmpty()) {
        resultStack_->setCurrentWidget(empty_);
    } else if (preview_) {
        if (renderedOutput_ != m.output()) showRendered(m.output());
        resultStack_->setCurrentWidget(rendered_);
    } else {
        if (output_->toPlainText() != m.output()) {
            const QSignalBlocker block(output_);
            output_->setPlainText(m.output());
        }
        resultStack_->setCurrentWidget(output_);
    }
    output_->setEnabled(editable);
    sourceChanged_->setVisible(m.resultInput() && *m.resultInput() != m.input());
    status_->setText(m.status());
    close_->setEnabled(!m.saving());
    save_->setText(L10n::ai(m.importFrozen() ? AIUIKey::scene_retrySave : AIUIKey::scene_save));
    save_->setEnabled(!m.busy() && !m.saving() && !(m.input().isEmpty() && m.output().isEmpty()));
}

ScreenshotActionWindow *ScreenshotActionWindow::open(const AIClientSource &ai, const QString &text,
                                                     const std::optional<QString> &original, const QImage &image,
                                                     const QString &title) {
    auto *window = new ScreenshotActionWindow(
        std::make_unique<ScreenshotActionModel>(text, original, image, title, ai.settings()));
    registry()[window->id()] = window;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

const std::map<QUuid, ScreenshotActionWindow *> &ScreenshotActionWindow::openWindows() {
    return registry();
}

bool ScreenshotActionWindow::shouldClose() {
    if (model_->saving()) {
        raise();
        activateWindow();
        return false;
    }
    if (model_->hasUnsavedWork()) {
        raise();
        activateWindow();
        return confirmDiscard(this);
    }
    return true;
}

bool ScreenshotActionWindow::canTerminate() {
    for (const auto &[id, window] : registry())
        if (!window->shouldClose()) return false;
    return true;
}

bool ScreenshotActionWindow::hasPendingWork() {
    for (const auto &[id, window] : registry())
        if (window->model_->saving() || window->model_->hasUnsavedWork()) return true;
    return false;
}

void ScreenshotActionWindow::closeEvent(QCloseEvent *event) {
    // After a save the window closes without asking.
    if (!model_->saved() && !shouldClose()) {
        event->ignore();
        return;
    }
    model_->stop();
    registry().erase(id_);
    QWidget::closeEvent(event);
}

void ScreenshotActionWindow::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        if (!model_->saving()) close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tessaron
