#include "vault/window/vault_directory_import_sheet.h"

#include "appearance/theme.h"

#include "localization/count_text.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "vault/import/vault_directory_import_model.h"
#include "vault/session/private_vault_session.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaron::vault {

namespace {

// The label's text on one line, shortened in the middle to fit `width` pixels.
QLabel *elided(QLabel *label, int width) {
    const QString text = label->text();
    label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideMiddle, width));
    label->setToolTip(text);
    return label;
}

} // namespace

VaultDirectoryImportSheet::VaultDirectoryImportSheet(PrivateVaultSession &session, QWidget *parent)
    : QDialog(parent), session_(session) {
    setObjectName(QStringLiteral("vault.import.sheet"));
    setWindowTitle(L10n::vault(VaultUIKey::import_folderTitle));
    setModal(true);
    setFixedWidth(540);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    connect(&session_.directoryImport(), &VaultDirectoryImportModel::changed, this, &VaultDirectoryImportSheet::follow);
    follow();
}

void VaultDirectoryImportSheet::reject() {
    // No dismissal while scanning or running: only the stop button acts then.
    if (session_.directoryImport().isBusy()) return;
    session_.closeDirectoryImport();
}

void VaultDirectoryImportSheet::follow() {
    const VaultDirectoryImportModel &model = session_.directoryImport();
    if (!model.visible()) {
        details_ = false;
        if (isVisible()) hide();
        return;
    }
    rebuild();
    if (!isVisible()) open();
}

void VaultDirectoryImportSheet::rebuild() {
    const VaultDirectoryImportModel &model = session_.directoryImport();
    using Phase = VaultDirectoryImportModel::Phase;
    // The old content may hold the button whose click got us here.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    auto *stack = new QVBoxLayout(content_);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(16);
    const int inner = 540 - 2 * 14;

    stack->addWidget(
        makeLabel(L10n::vault(VaultUIKey::import_folderTitle), AppFonts::Points::heading(), nullptr, {.wraps = true}));
    stack->addWidget(makeLabel(L10n::vault(VaultUIKey::import_folderDetail), AppFonts::Points::caption(), nullptr,
                               {.tone = TextTone::placeholder, .wraps = true}));

    if (const auto &plan = model.plan()) {
        auto *card = new QFrame;
        card->setObjectName(QStringLiteral("vault.import.plan"));
        card->setStyleSheet(
            QStringLiteral("#vault\\.import\\.plan{background:rgba(128,128,128,22);border-radius:10px}"));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(14, 14, 14, 14);
        auto *names = new QVBoxLayout;
        names->setSpacing(6);
        names->addWidget(elided(makeLabel(plan->name, AppFonts::Points::body(), nullptr), inner - 160));
        names->addWidget(elided(makeLabel(L10n::vault(VaultUIKey::import_destination, {session_.currentFolderName()}),
                                          AppFonts::Points::caption(), nullptr, {.tone = TextTone::placeholder}),
                                inner - 160));
        row->addLayout(names, 1);
        QLabel *count = makeLabel(L10n::count(VaultUIKey::import_fileCount, plan->items.size()),
                                  AppFonts::Points::heading(), nullptr);
        count->setObjectName(QStringLiteral("vault.import.count"));
        row->addWidget(count);
        stack->addWidget(card);
        stack->addWidget(makeLabel(
            L10n::vault(VaultUIKey::import_sizeDetail, {L10n::bytes(model.totalBytes(), ByteCountStyle::binary)}),
            AppFonts::Points::caption(), nullptr, {.tone = TextTone::placeholder, .wraps = true}));

        const VaultImportProgress &progress = model.progress();
        if (model.phase() == Phase::preview) {
            stack->addWidget(makeLabel(L10n::vault(VaultUIKey::import_supported), AppFonts::Points::caption(), nullptr,
                                       {.tone = TextTone::placeholder, .wraps = true}));
        } else {
            auto *bar = new QProgressBar;
            bar->setTextVisible(false);
            bar->setRange(0, std::max<int>(1, int(plan->items.size())));
            bar->setValue(int(progress.completed.size() + progress.failures.size()));
            stack->addWidget(bar);
            // Done, failed, and all the files of the import.
            QLabel *counts =
                makeLabel(L10n::vault(VaultUIKey::import_progress,
                                      {QString::number(progress.completed.size()),
                                       QString::number(progress.failures.size()), QString::number(plan->items.size())}),
                          AppFonts::Points::body(), nullptr, {.wraps = true});
            counts->setObjectName(QStringLiteral("vault.import.progress"));
            stack->addWidget(counts);
            if (!progress.reused.isEmpty())
                stack->addWidget(makeLabel(L10n::count(VaultUIKey::import_reused, progress.reused.size()),
                                           AppFonts::Points::caption(), nullptr,
                                           {.tone = TextTone::placeholder, .wraps = true}));
            if (!progress.current.isEmpty())
                stack->addWidget(elided(
                    makeLabel(progress.current, AppFonts::Points::caption(), nullptr, {.tone = TextTone::placeholder}),
                    inner));
            if (progress.stopped)
                stack->addWidget(makeLabel(L10n::vault(VaultUIKey::import_stopped), AppFonts::Points::caption(),
                                           nullptr, {.tone = TextTone::placeholder, .wraps = true}));
        }

        if (!plan->skipped.isEmpty() || !progress.failures.isEmpty()) {
            auto *toggle = new QToolButton;
            toggle->setObjectName(QStringLiteral("vault.import.details"));
            toggle->setText(L10n::count(VaultUIKey::import_skippedDetails, plan->skipped.size()));
            toggle->setCheckable(true);
            toggle->setChecked(details_);
            toggle->setArrowType(details_ ? Qt::DownArrow : Qt::RightArrow);
            toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            toggle->setAutoRaise(true);
            toggle->setMinimumHeight(28);
            connect(toggle, &QToolButton::toggled, this, [this](bool on) {
                details_ = on;
                rebuild();
            });
            stack->addWidget(toggle);
            if (details_) {
                auto *scroll = new QScrollArea;
                scroll->setFrameShape(QFrame::NoFrame);
                scroll->setWidgetResizable(true);
                scroll->setMaximumHeight(150);
                auto *list = new QWidget;
                auto *entries = new QVBoxLayout(list);
                entries->setContentsMargins(0, 8, 0, 0);
                entries->setSpacing(10);
                auto entry = [&](const QString &path, const QString &reason) {
                    auto *box = new QVBoxLayout;
                    box->setSpacing(3);
                    box->addWidget(elided(makeLabel(path, AppFonts::Points::body(), nullptr), inner - 20));
                    box->addWidget(makeLabel(reason, AppFonts::Points::body(), nullptr,
                                             {.tone = TextTone::placeholder, .wraps = true}));
                    entries->addLayout(box);
                };
                for (const VaultImportItem &item : plan->items)
                    if (progress.failures.contains(item.id))
                        entry(item.components.join(u'/'), progress.failures.value(item.id));
                for (const VaultImportIssue &issue : plan->skipped) entry(issue.path, issue.reason);
                entries->addStretch(1);
                scroll->setWidget(list);
                stack->addWidget(scroll);
            }
        }
        if (plan->items.isEmpty())
            stack->addWidget(makeLabel(L10n::vault(VaultUIKey::import_noFiles), AppFonts::Points::caption(), nullptr,
                                       {.tone = TextTone::placeholder, .wraps = true}));
    }
    if (model.phase() == Phase::scanning) {
        auto *scanning = new QHBoxLayout;
        auto *bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setMaximumWidth(120);
        scanning->addWidget(bar);
        scanning->addWidget(
            makeLabel(L10n::vault(VaultUIKey::import_scanning), AppFonts::Points::body(), nullptr, {.wraps = true}), 1);
        stack->addLayout(scanning);
    }
    if (!model.error().isEmpty()) {
        QLabel *error = makeLabel(model.error(), AppFonts::Points::caption(), nullptr,
                                  {.tone = TextTone::placeholder, .wraps = true});
        error->setObjectName(QStringLiteral("vault.import.error"));
        stack->addWidget(error);
    }
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color:rgba(128,128,128,100)"));
    stack->addWidget(divider);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(makeLabel(L10n::vault(VaultUIKey::import_lockNotice), AppFonts::Points::caption(), nullptr,
                                 {.tone = TextTone::placeholder, .wraps = true}),
                       1);
    buttons->addSpacing(12);
    auto button = [&](VaultUIKey key, const char *name) {
        auto *b = new QPushButton(L10n::vault(key));
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    if (model.isBusy()) {
        QPushButton *stop = button(VaultUIKey::action_stop, "vault.import.stop");
        connect(stop, &QPushButton::clicked, this, [this] { session_.directoryImport().stop(); });
    } else {
        const bool preview = model.phase() == Phase::preview;
        QPushButton *close =
            button(preview ? VaultUIKey::action_cancel : VaultUIKey::action_done, "vault.import.close");
        connect(close, &QPushButton::clicked, this, [this] { session_.closeDirectoryImport(); });
        if (model.remainingCount() >= 1) {
            QPushButton *start =
                button(preview ? VaultUIKey::import_encrypt : VaultUIKey::import_resume, "vault.import.start");
            start->setDefault(true);
            connect(start, &QPushButton::clicked, this, [this] { session_.startDirectoryImport(); });
        }
    }
    stack->addLayout(buttons);
    adjustSize();
}

} // namespace tessaron::vault
