#include "shortcuts/shortcut_settings_view.h"

#include "appearance/app_appearance.h"
#include "shortcuts/shortcut_store.h"
#include "appearance/theme.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "platform/key_layout.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString settingsText(SettingsUIKey key) {
    return L10n::settings(key);
}

// Secondary text in the shortcut ink, recoloured whenever the appearance
// (the application palette) changes.
QLabel *hint(const QString &text, QWidget *parent) {
    QLabel *label = makeLabel(text, AppFonts::points(10), parent, {.wraps = true});
    label->setObjectName(QStringLiteral("Tessaron.ShortcutHint"));
    followAppearance(label, [label] {
        QColor secondary = shortcutInk();
        secondary.setAlphaF(0.65f);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, secondary);
        label->setPalette(pal);
    });
    return label;
}

// The settings pages' titled group: the title, then the rows on a rounded, bordered panel.
class SettingsGroup : public QWidget {
  public:
    SettingsGroup(const QString &title, QWidget *parent) : QWidget(parent) {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(7);
        auto *heading = new QLabel(title, this);
        QFont f = heading->font();
        f.setWeight(QFont::DemiBold);
        heading->setFont(f);
        column->addWidget(heading);
        panel_ = new Panel(this);
        rows_ = new QVBoxLayout(panel_);
        rows_->setContentsMargins(0, 4, 0, 4);
        rows_->setSpacing(0);
        column->addWidget(panel_);
    }
    QVBoxLayout *rows() { return rows_; }

  private:
    class Panel : public QWidget {
      public:
        using QWidget::QWidget;

      protected:
        void paintEvent(QPaintEvent *) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            p.fillPath(path, palette().color(QPalette::Base));
            QColor border = shortcutInk();
            border.setAlphaF(0.15f);
            p.setPen(QPen(border, 1));
            p.drawPath(path);
        }
    };
    QWidget *panel_;
    QVBoxLayout *rows_;
};

} // namespace

QColor shortcutInk() {
    return applicationIsDark() ? QColor::fromRgbF(0.85f, 0.85f, 0.85f) : QColor::fromRgbF(0.33f, 0.32f, 0.31f);
}

QColor shortcutPaper() {
    return applicationIsDark() ? QColor::fromRgbF(0.22f, 0.215f, 0.21f) : QColor::fromRgbF(0.94f, 0.925f, 0.91f);
}

ShortcutControlButton::ShortcutControlButton(const QString &text, bool emphasized, QWidget *parent)
    : QPushButton(text, parent), emphasized_(emphasized) {
    QFont f = font();
    f.setPointSizeF(11);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
}

QSize ShortcutControlButton::sizeHint() const {
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(text()) + 16 + 2, fm.height() + 8 + 2);
}

void ShortcutControlButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.45);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(shape, emphasized_ ? shortcutInk() : shortcutPaper());
    QColor overlay = shortcutInk();
    const double a = !isEnabled() ? 0 : isDown() ? 0.12 : hovered_ ? 0.05 : 0;
    overlay.setAlphaF(static_cast<float>(a));
    p.fillPath(shape, overlay);
    QColor border = shortcutInk();
    border.setAlphaF(0.09f);
    p.setPen(QPen(border, 0.5));
    p.drawPath(shape);
    p.setPen(emphasized_ ? shortcutPaper() : shortcutInk());
    p.setFont(font());
    p.drawText(rect().adjusted(8, 4, -8, -4), Qt::AlignCenter, text());
}

void ShortcutControlButton::enterEvent(QEnterEvent *event) {
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
}

void ShortcutControlButton::leaveEvent(QEvent *event) {
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
}

ShortcutKeyRecorder::ShortcutKeyRecorder(std::function<void(quint16, quint64)> received, std::function<void()> cancel,
                                         QWidget *parent)
    : QWidget(parent), received_(std::move(received)), cancel_(std::move(cancel)) {
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(76);
}

bool ShortcutKeyRecorder::event(QEvent *event) {
    // Tab must reach the recorder as a key, not move the focus: it is passed
    // on below by ignoring it.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ShortcutKeyRecorder::keyPressEvent(QKeyEvent *event) {
    const auto code = platform::macKeyCodeForX11KeyCode(event->nativeScanCode());
    const int key = event->key();
    const bool modifierOnly = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
                              key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R ||
                              key == Qt::Key_AltGr || key == Qt::Key_CapsLock || key == Qt::Key_NumLock ||
                              key == Qt::Key_Hyper_L || key == Qt::Key_Hyper_R;
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter ||
        (code && (*code == 48 || *code == 36))) {
        event->ignore();
        return;
    }
    if (key == Qt::Key_Escape || (code && *code == 53)) {
        event->accept();
        if (cancel_) cancel_();
        return;
    }
    event->accept();
    if (event->isAutoRepeat() || modifierOnly || !code) return;
    if (received_) received_(*code, storedModifiers(event->modifiers()) & ShortcutChord::modifierMask);
}

void ShortcutKeyRecorder::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(shape, palette().color(QPalette::Base));
    QColor separator = palette().color(QPalette::Mid);
    separator.setAlphaF(0.6f);
    p.setPen(QPen(hasFocus() ? palette().color(QPalette::Highlight) : separator, 1));
    p.drawPath(shape);
}

ShortcutRecorderSheet::ShortcutRecorderSheet(ShortcutStore &store, AppShortcut action, QWidget *parent)
    : QDialog(parent), store_(store), action_(action) {
    setWindowTitle(title(action));
    setModal(true);
    setFixedWidth(440);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(16);
    auto *heading = new QLabel(title(action), this);
    QFont hf = heading->font();
    hf.setPointSizeF(14);
    hf.setWeight(QFont::DemiBold);
    heading->setFont(hf);
    column->addWidget(heading);
    column->addWidget(hint(settingsText(SettingsUIKey::shortcuts_recordHint), this));

    auto *recorder =
        new ShortcutKeyRecorder([this](quint16 k, quint64 m) { receive(k, m); }, [this] { reject(); }, this);
    auto *boxLayout = new QVBoxLayout(recorder);
    chordLabel_ = new QLabel(recorder);
    chordLabel_->setAlignment(Qt::AlignCenter);
    chordLabel_->setFont(AppFonts::points(20, QFont::Medium, true));
    chordLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    boxLayout->addWidget(chordLabel_);
    column->addWidget(recorder);

    errorLabel_ = new QLabel(this);
    errorLabel_->setWordWrap(true);
    QFont ef = errorLabel_->font();
    ef.setPointSizeF(10);
    errorLabel_->setFont(ef);
    QPalette ep = errorLabel_->palette();
    ep.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    errorLabel_->setPalette(ep);
    column->addWidget(errorLabel_);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new ShortcutControlButton(settingsText(SettingsUIKey::shortcuts_cancel), false, this);
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    saveButton_ = new ShortcutControlButton(settingsText(SettingsUIKey::shortcuts_save), true, this);
    saveButton_->setDefault(true);
    buttons->addWidget(saveButton_);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton_, &QPushButton::clicked, this, &ShortcutRecorderSheet::save);
    // The sheet ends when the application stops being the active one.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationInactive && isVisible()) reject();
    });
    recorder->setFocus();
    store_.setRecording(true);
    refresh();
}

ShortcutRecorderSheet::~ShortcutRecorderSheet() {
    store_.setRecording(false);
}

void ShortcutRecorderSheet::receive(quint16 keyCode, quint64 modifiers) {
    ShortcutConfiguration c = store_.configuration();
    const ShortcutChord pressed{keyCode, modifiers & ShortcutChord::modifierMask};
    c.overrides.insert(rawValue(action_), ShortcutOverride{pressed});
    if (auto message = c.validationMessage()) {
        error_ = message;
        chord_.reset();
    } else {
        error_.reset();
        chord_ = pressed;
    }
    refresh();
}

void ShortcutRecorderSheet::save() {
    if (!chord_) return;
    ShortcutConfiguration c = store_.configuration();
    c.overrides.insert(rawValue(action_), ShortcutOverride{chord_});
    // The recorder stays switched on until the sheet is gone; the store's
    // installer runs with the new chords either way.
    error_ = store_.save(c);
    refresh();
    if (!error_) accept();
}

void ShortcutRecorderSheet::refresh() {
    chordLabel_->setText(chord_ ? chord_->displayText() : settingsText(SettingsUIKey::shortcuts_press));
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
    saveButton_->setEnabled(chord_.has_value());
}

ShortcutSettingsView::ShortcutSettingsView(ShortcutStore &store, CommandAvailability available,
                                           DesktopBindings bindings, bool desktopCommands, QWidget *parent)
    : QWidget(parent), store_(store), commandAvailable_(std::move(available)), desktopBindings_(std::move(bindings)),
      showsDesktopCommands_(desktopCommands) {
    auto *column = new QVBoxLayout(this);
    // The page's column keeps the margins: none of its own, so it fits a narrow window.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    scopeHint_ = hint(settingsText(SettingsUIKey::shortcuts_scopeHint), this);
    column->addWidget(scopeHint_);

    auto *presetRow = new QHBoxLayout();
    presetRow->addWidget(new QLabel(settingsText(SettingsUIKey::shortcuts_scheme), this));
    presetPicker_ = new QComboBox(this);
    presetPicker_->setObjectName(QStringLiteral("shortcuts.preset"));
    presetPicker_->setAccessibleName(settingsText(SettingsUIKey::shortcuts_scheme));
    presetPicker_->addItem(settingsText(SettingsUIKey::shortcuts_function), QStringLiteral("function"));
    presetPicker_->addItem(settingsText(SettingsUIKey::shortcuts_modifiers), QStringLiteral("modified"));
    presetPicker_->setMaximumWidth(320);
    // Narrower than its longest choice where the window is narrow: the page never scrolls sideways.
    presetPicker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    presetPicker_->setMinimumContentsLength(10);
    presetRow->addWidget(presetPicker_);
    presetRow->addStretch(1);
    auto *restoreAll = new ShortcutControlButton(settingsText(SettingsUIKey::shortcuts_restoreAll), false, this);
    presetRow->addWidget(restoreAll);
    column->addLayout(presetRow);
    column->addWidget(hint(settingsText(SettingsUIKey::shortcuts_schemeDetail), this));

    warning_ = new QLabel(this);
    warning_->setObjectName(QStringLiteral("shortcuts.error"));
    warning_->setWordWrap(true);
    QFont wf = warning_->font();
    wf.setPointSizeF(10);
    warning_->setFont(wf);
    QPalette wp = warning_->palette();
    wp.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    warning_->setPalette(wp);
    column->addWidget(warning_);

    groups_ = new QVBoxLayout();
    groups_->setSpacing(16);
    column->addLayout(groups_);
    column->addWidget(hint(settingsText(SettingsUIKey::shortcuts_fixedHint), this));
    column->addWidget(hint(settingsText(SettingsUIKey::shortcuts_functionHint), this));
    column->addStretch(1);

    connect(presetPicker_, &QComboBox::activated, this,
            [this](int index) { choosePreset(presetPicker_->itemData(index).toString()); });
    connect(restoreAll, &QPushButton::clicked, this, [this] {
        QMessageBox box(QMessageBox::Question, settingsText(SettingsUIKey::shortcuts_restoreQuestion),
                        settingsText(SettingsUIKey::shortcuts_restoreQuestion), QMessageBox::NoButton, this);
        box.setInformativeText(settingsText(SettingsUIKey::shortcuts_restoreDetail));
        box.addButton(settingsText(SettingsUIKey::shortcuts_cancel), QMessageBox::RejectRole);
        QAbstractButton *restore =
            box.addButton(settingsText(SettingsUIKey::shortcuts_restore), QMessageBox::AcceptRole);
        box.exec();
        if (box.clickedButton() == restore) restoreAllDefaults();
    });
    // Any successful save (also one made in the recorder sheet) clears the page's message.
    connect(&store_, &ShortcutStore::configurationChanged, this, [this] {
        error_.reset();
        rebuild();
    });
    connect(&store_, &ShortcutStore::registrationFailureChanged, this, &ShortcutSettingsView::rebuild);
    core::NotificationCenter &center = core::NotificationCenter::defaultCenter();
    bindingsObserver_ = core::ObserverToken(
        center, center.addObserver(desktopBindingsChanged(), [this](const QString &, const QVariantMap &) {
            QMetaObject::invokeMethod(this, &ShortcutSettingsView::rebuild, Qt::QueuedConnection);
        }));
    rebuild();
}

void ShortcutSettingsView::setError(const std::optional<QString> &error) {
    error_ = error;
    rebuild();
}

void ShortcutSettingsView::choosePreset(const QString &preset) {
    ShortcutConfiguration c = store_.configuration();
    c.preset = preset;
    setError(store_.save(c));
}

void ShortcutSettingsView::restoreDefault(AppShortcut action) {
    ShortcutConfiguration c = store_.configuration();
    c.overrides.remove(rawValue(action));
    setError(store_.save(c));
}

void ShortcutSettingsView::clearChord(AppShortcut action) {
    ShortcutConfiguration c = store_.configuration();
    c.overrides.insert(rawValue(action), ShortcutOverride{});
    setError(store_.save(c));
}

void ShortcutSettingsView::restoreAllDefaults() {
    ShortcutConfiguration c;
    c.preset = store_.configuration().preset;
    setError(store_.save(c));
}

ShortcutRecorderSheet *ShortcutSettingsView::edit(AppShortcut action) {
    if (sheet_) return sheet_;
    sheet_ = new ShortcutRecorderSheet(store_, action, this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet_, &QObject::destroyed, this, [this] { sheet_ = nullptr; });
    sheet_->open();
    return sheet_;
}

QString ShortcutSettingsView::desktopCommand(AppShortcut action) {
    const QString flag = commandLineFlag(action);
    if (flag.isEmpty()) return {};
    QString program = QCoreApplication::applicationFilePath();
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    if (!plain.match(program).hasMatch())
        program = QLatin1Char('\'') + program.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    return program + QLatin1Char(' ') + flag;
}

const QString &ShortcutSettingsView::desktopBindingsChanged() {
    static const QString name = QStringLiteral("Tessaron.desktopBindingsChanged");
    return name;
}

void ShortcutSettingsView::rebuild() {
    const ShortcutConfiguration &config = store_.configuration();
    presetPicker_->setCurrentIndex(config.preset == QLatin1String("modified") ? 1 : 0);
    const std::optional<QString> message = error_ ? error_ : store_.registrationFailure();
    warning_->setText(message ? QStringLiteral("\u26A0 ") + *message : QString());
    warning_->setVisible(message.has_value());

    while (QLayoutItem *item = groups_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // Where the desktop keeps global keys and binds none for us, what works
    // comes first: the commands to bind; chords of global actions do nothing.
    const std::optional<std::vector<DesktopBinding>> bound =
        showsDesktopCommands_ && desktopBindings_ ? desktopBindings_() : std::nullopt;
    const bool commandsOnly = showsDesktopCommands_ && !bound;
    scopeHint_->setText(
        settingsText(commandsOnly ? SettingsUIKey::shortcuts_scopeHintCommands : SettingsUIKey::shortcuts_scopeHint));
    if (commandsOnly) groups_->addWidget(desktopCommandsGroup());
    const std::pair<ShortcutScope, SettingsUIKey> scopes[] = {
        {ShortcutScope::global, SettingsUIKey::shortcuts_global},
        {ShortcutScope::capture, SettingsUIKey::shortcuts_captureScope},
        {ShortcutScope::pin, SettingsUIKey::shortcuts_pinScope},
    };
    for (const auto &[s, key] : scopes) {
        if (commandsOnly && s == ShortcutScope::global) continue;
        auto *group = new SettingsGroup(settingsText(key), this);
        for (AppShortcut action : allAppShortcuts()) {
            if (scope(action) != s) continue;
            auto *row = new QWidget(group);
            auto *layout = new QHBoxLayout(row);
            // Narrow sides and gaps: the longest name and its chord fit half a small screen on one line.
            layout->setContentsMargins(10, 7, 8, 7);
            layout->setSpacing(8);
            auto *name = new QLabel(title(action), row);
            QFont nf = name->font();
            nf.setPointSizeF(12);
            name->setFont(nf);
            layout->addWidget(name, 1);
            const auto chord = config.chord(action);
            const QString label = chord ? chord->displayText() : settingsText(SettingsUIKey::shortcuts_disabled);
            auto *chordButton = new ShortcutControlButton(label, false, row);
            chordButton->setObjectName(QStringLiteral("shortcuts.edit.") + rawValue(action));
            chordButton->setFont(AppFonts::points(12, QFont::Normal, true));
            // Never narrower than its chord: a squeezed button cut the chord at both ends.
            chordButton->setMinimumWidth(std::max(72, chordButton->sizeHint().width()));
            chordButton->setToolTip(settingsText(SettingsUIKey::shortcuts_customize));
            chordButton->setAccessibleName(title(action) + QStringLiteral(" \u00B7 ") + label);
            layout->addWidget(chordButton);
            connect(chordButton, &QPushButton::clicked, this, [this, action] { edit(action); });

            auto *menuButton = new QToolButton(row);
            menuButton->setText(QStringLiteral("\u22EF"));
            menuButton->setAutoRaise(true);
            menuButton->setFixedSize(26, 26);
            menuButton->setToolTip(settingsText(SettingsUIKey::shortcuts_customize));
            menuButton->setAccessibleName(title(action) + QStringLiteral(" \u00B7 ") +
                                          settingsText(SettingsUIKey::shortcuts_customize));
            menuButton->setPopupMode(QToolButton::InstantPopup);
            menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
            auto *menu = new QMenu(menuButton);
            QAction *restore = menu->addAction(settingsText(SettingsUIKey::shortcuts_restore));
            restore->setEnabled(config.overrides.contains(rawValue(action)));
            connect(restore, &QAction::triggered, this, [this, action] { restoreDefault(action); });
            QAction *clear = menu->addAction(settingsText(SettingsUIKey::shortcuts_clear));
            clear->setEnabled(chord.has_value());
            connect(clear, &QAction::triggered, this, [this, action] { clearChord(action); });
            menuButton->setMenu(menu);
            layout->addWidget(menuButton);
            group->rows()->addWidget(row);
        }
        groups_->addWidget(group);
    }
    // Where the desktop's shortcut service holds our actions it shows what it bound.
    if (bound) groups_->addWidget(desktopBindingsGroup(*bound));
}

QWidget *ShortcutSettingsView::desktopBindingsGroup(const std::vector<DesktopBinding> &bindings) {
    auto *box = new QWidget(this);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *group = new SettingsGroup(settingsText(SettingsUIKey::shortcuts_desktopBound), box);
    group->setObjectName(QStringLiteral("shortcuts.desktopBound"));
    for (const DesktopBinding &binding : bindings) {
        auto *row = new QWidget(group);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(14, 7, 14, 7);
        layout->setSpacing(12);
        layout->addWidget(new QLabel(title(binding.action), row), 1);
        const QString trigger =
            binding.trigger.isEmpty() ? settingsText(SettingsUIKey::shortcuts_desktopNotBound) : binding.trigger;
        auto *text = new QLabel(trigger, row);
        text->setObjectName(QStringLiteral("shortcuts.bound.") + rawValue(binding.action));
        text->setFont(AppFonts::points(12, QFont::Normal, true));
        text->setAccessibleName(title(binding.action) + QStringLiteral(" \u00B7 ") + trigger);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(text);
        group->rows()->addWidget(row);
    }
    column->addWidget(group);
    column->addWidget(hint(settingsText(SettingsUIKey::shortcuts_desktopBoundHint), box));
    return box;
}

QWidget *ShortcutSettingsView::desktopCommandsGroup() {
    auto *box = new QWidget(this);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *group = new SettingsGroup(settingsText(SettingsUIKey::shortcuts_desktopCommands), box);
    group->setObjectName(QStringLiteral("shortcuts.desktopCommands"));
    for (AppShortcut action : allAppShortcuts()) {
        if (scope(action) != ShortcutScope::global || (commandAvailable_ && !commandAvailable_(action))) continue;
        const QString command = desktopCommand(action);
        auto *row = new QWidget(group);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(14, 7, 14, 7);
        layout->setSpacing(12);
        // The name over its command, which wraps at its space or after a
        // folder's slash rather than running out of the row: a command is
        // only useful whole.
        auto *words = new QVBoxLayout;
        words->setSpacing(2);
        auto *name = new QLabel(title(action), row);
        QFont nf = name->font();
        nf.setPointSizeF(12);
        name->setFont(nf);
        words->addWidget(name);
        // A flag is never split at its hyphens, so a command copied by hand stays right.
        QString shown = command;
        shown.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
        shown.replace(QLatin1Char('-'), QStringLiteral("-\u2060"));
        auto *text = new QLabel(shown, row);
        text->setObjectName(QStringLiteral("shortcuts.command.") + rawValue(action));
        text->setFont(AppFonts::points(11, QFont::Normal, true));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAccessibleName(command);
        text->setMinimumWidth(120);
        words->addWidget(text);
        layout->addLayout(words, 1);
        auto *copy = new ShortcutControlButton(settingsText(SettingsUIKey::shortcuts_copyCommand), false, row);
        copy->setObjectName(QStringLiteral("shortcuts.copyCommand.") + rawValue(action));
        copy->setAccessibleName(title(action) + QStringLiteral(" \u00B7 ") +
                                settingsText(SettingsUIKey::shortcuts_copyCommand));
        connect(copy, &QPushButton::clicked, this, [command] { QGuiApplication::clipboard()->setText(command); });
        layout->addWidget(copy, 0, Qt::AlignVCenter);
        group->rows()->addWidget(row);
    }
    // The hint speaks of the commands below it.
    column->addWidget(hint(settingsText(SettingsUIKey::shortcuts_desktopCommandsHint), box));
    column->addWidget(group);
    return box;
}

} // namespace tessaron
