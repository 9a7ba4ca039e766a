#include "recording/workspace/video_window_chooser.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString video(VideoUIKey key) {
    return L10n::video(key);
}

} // namespace

VideoWindowChooser::VideoWindowChooser(const std::vector<RecordableWindow> &windows, QWidget *parent)
    : QDialog(parent, Qt::Sheet) {
    setObjectName(QStringLiteral("video.windowChooser"));
    setWindowTitle(video(VideoUIKey::window_choose));
    setWindowModality(Qt::WindowModal);
    setFixedSize(560, 420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    column->addWidget(makeLabel(video(VideoUIKey::window_choose), AppFonts::sectionTitle(), this));
    column->addWidget(
        makeLabel(video(VideoUIKey::window_hint), AppFonts::caption(), this, {TextTone::secondary, true}));

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(scroll);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(0);
    for (const RecordableWindow &window : windows) {
        auto *row = new QToolButton(list);
        row->setObjectName(QStringLiteral("video.window.row"));
        row->setAutoRaise(true);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *lines = new QVBoxLayout(row);
        lines->setContentsMargins(8, 4, 8, 4);
        lines->setSpacing(4);
        const QString title = window.title.isEmpty() ? video(VideoUIKey::window_untitled) : window.title;
        QLabel *name = makeLabel({}, AppFonts::body(), row, {TextTone::primary, false, true});
        name->setText(name->fontMetrics().elidedText(title, Qt::ElideRight, 500));
        name->setToolTip(title);
        QLabel *app = makeLabel(window.applicationName, AppFonts::caption(), row, {TextTone::secondary, false, true});
        for (QLabel *label : {name, app}) {
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            lines->addWidget(label);
        }
        row->setAccessibleName(title);
        row->setMinimumHeight(lines->sizeHint().height());
        const RecordableWindow picked = window;
        connect(row, &QToolButton::clicked, this, [this, picked] {
            auto then = chosen;
            accept();
            if (then) then(picked);
        });
        rows->addWidget(row);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(video(VideoUIKey::shared_ai_action_cancel), this);
    cancel->setObjectName(QStringLiteral("video.window.cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    column->addLayout(buttons);
}

} // namespace tessaron
