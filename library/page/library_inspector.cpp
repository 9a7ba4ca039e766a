#include "library/page/library_inspector.h"

#include "core/notification_center.h"
#include "library/enrichment/library_enrichment_queue.h"
#include "library/page/library_original_image.h"
#include "library/page/library_page_style.h"
#include "appearance/theme.h"
#include "appearance/app_appearance.h"
#include "library/page/library_page_view.h"
#include "library/pins/pin_window_stack.h"
#include "library/query/library_query.h"
#include "library/store/library_store.h"
#include "localization/count_text.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "core/text.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <memory>
#include <utility>
#include <vector>

namespace tessaron {

namespace {
QString image(ImageUIKey key, const QStringList &args = {}) {
    return L10n::image(key, args);
}
const LabelOptions kSecondaryCaption{.wraps = true, .ink = LibraryPageStyle::secondaryText};
} // namespace

QString LibraryInspector::normalizedTitle(const QString &text) {
    return core::leadingGraphemes(collapseWhitespace(text), 120);
}

QString LibraryInspector::sceneHintKey(const QString &text) {
    static const QRegularExpression pattern(
        QStringLiteral("(?im)(\\b[A-Za-z_.]*Exception\\b|\\bTraceback\\b|\\b(?:error|fatal)\\s*[:\\[]|connection "
                       "(?:timed out|refused)|session expired)"));
    const QString sample = text.left(8000);
    if (pattern.match(sample).hasMatch()) return QStringLiteral("ai.scene.technical");
    if (sample.size() < 120) return QStringLiteral("ai.scene.general");
    return QStringLiteral("ai.scene.article");
}

LibraryInspector::LibraryInspector(LibraryStore &library, LibraryPageServices services, QString directory,
                                   QWidget *parent)
    : QScrollArea(parent), library_(library), services_(std::move(services)), directory_(std::move(directory)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(this);
    content->setAutoFillBackground(true);
    followAppearance(content, [content] {
        QPalette pal = content->palette();
        pal.setColor(QPalette::Window, LibraryPageStyle::surface());
        content->setPalette(pal);
    });
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    // The content is as wide as the pane whatever its rows ask for: a row
    // wider than the pane was cut off at its right edge.
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    auto *header = new QHBoxLayout;
    auto *details = new QLabel(image(ImageUIKey::library_details), content);
    details->setFont(AppFonts::Points::heading());
    auto *closeButton = new QToolButton(content);
    LibraryPageStyle::setSymbol(closeButton, QStringLiteral("xmark"), QStringLiteral("✕"));
    closeButton->setAutoRaise(true);
    closeButton->setToolTip(image(ImageUIKey::library_closeDetails));
    connect(closeButton, &QToolButton::clicked, this, [this] {
        if (close) close();
    });
    header->addWidget(details);
    header->addStretch(1);
    header->addWidget(closeButton);
    layout->addLayout(header);

    auto *titleRow = new QHBoxLayout;
    title_ = new QLabel(content);
    title_->setTextFormat(Qt::PlainText); // a file's or a user's title, never markup
    title_->setFont(AppFonts::Points::body());
    title_->setWordWrap(true);
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pencil_ = new QToolButton(content);
    LibraryPageStyle::setSymbol(pencil_, QStringLiteral("pencil"), QStringLiteral("✎"));
    pencil_->setAutoRaise(true);
    pencil_->setToolTip(image(ImageUIKey::title_rename));
    connect(pencil_, &QToolButton::clicked, this, &LibraryInspector::beginRename);
    titleRow->addWidget(title_, 1, Qt::AlignTop);
    titleRow->addWidget(pencil_, 0, Qt::AlignTop);
    layout->addLayout(titleRow);

    renameRow_ = new QWidget(content);
    auto *renameLayout = new QHBoxLayout(renameRow_);
    renameLayout->setContentsMargins(0, 0, 0, 0);
    renameLayout->setSpacing(6);
    titleField_ = new QLineEdit(renameRow_);
    titleField_->setPlaceholderText(image(ImageUIKey::title_name));
    titleField_->setObjectName(QStringLiteral("library.inlineTitle"));
    titleField_->installEventFilter(this);
    saveTitle_ = new QToolButton(renameRow_);
    LibraryPageStyle::setSymbol(saveTitle_, QStringLiteral("checkmark"), QStringLiteral("✓"));
    saveTitle_->setToolTip(image(ImageUIKey::title_save));
    cancelTitle_ = new QToolButton(renameRow_);
    LibraryPageStyle::setSymbol(cancelTitle_, QStringLiteral("xmark"), QStringLiteral("✕"));
    cancelTitle_->setToolTip(image(ImageUIKey::shared_ai_action_cancel));
    renameLayout->addWidget(titleField_, 1);
    renameLayout->addWidget(saveTitle_);
    renameLayout->addWidget(cancelTitle_);
    layout->addWidget(renameRow_);
    renameErrorText_ = makeLabel({}, AppFonts::Points::caption(), content, {.wraps = true});
    renameErrorText_->setText(image(ImageUIKey::library_updateFailed));
    renameErrorText_->setStyleSheet(QStringLiteral("color: #d9822b;"));
    layout->addWidget(renameErrorText_);
    connect(titleField_, &QLineEdit::returnPressed, this, &LibraryInspector::commitRename);
    connect(titleField_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(saveTitle_, &QToolButton::clicked, this, &LibraryInspector::commitRename);
    connect(cancelTitle_, &QToolButton::clicked, this, [this] {
        renaming_ = false;
        renameError_ = false;
        refresh();
    });

    thumbnail_ = new QPushButton(content);
    thumbnail_->setFlat(true);
    thumbnail_->setFixedHeight(140);
    thumbnail_->setIconSize(QSize(256, 136));
    thumbnail_->setMinimumWidth(1);
    thumbnail_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    thumbnail_->setToolTip(image(ImageUIKey::library_large));
    followAppearance(thumbnail_, [thumbnail = thumbnail_] {
        thumbnail->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; border-radius: 8px; }").arg(LibraryPageStyle::well().name()));
    });
    connect(thumbnail_, &QPushButton::clicked, this, [this] {
        if (preview && entry_) preview(*entry_);
    });
    layout->addWidget(thumbnail_);
    date_ = makeLabel({}, AppFonts::Points::caption(), content, kSecondaryCaption);
    size_ = makeLabel({}, AppFonts::Points::caption(), content, kSecondaryCaption);
    layout->addWidget(date_);
    layout->addWidget(size_);

    // Two buttons to a line: the pane is 300 wide and the labels run long in some languages.
    const auto row = [&](std::initializer_list<QPushButton *> buttons) {
        auto *grid = new QGridLayout;
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(6);
        int at = 0;
        for (QPushButton *b : buttons) {
            // The pane never grows past its width; a long label is cut inside its button.
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            b->setMinimumWidth(1);
            grid->addWidget(b, at / 2, at % 2);
            ++at;
        }
        layout->addLayout(grid);
    };
    const LibraryPageServices &s = services_;
    auto *large = new QPushButton(image(ImageUIKey::library_large), content);
    connect(large, &QPushButton::clicked, this, [this] {
        if (preview && entry_) preview(*entry_);
    });
    favorite_ = new QPushButton(content);
    connect(favorite_, &QPushButton::clicked, this, [this] {
        if (entry_) library_.update(*entry_, [](LibraryEntry &e) { e.favorite = !e.favorite.value_or(false); });
    });
    row({large, favorite_});
    create_ = new QPushButton(image(ImageUIKey::library_create), content);
    create_->setDefault(true);
    create_->setEnabled(bool(s.collectImage) && s.composes);
    collect_ = new QPushButton(image(ImageUIKey::shared_ai_selection_collect), content);
    collect_->setEnabled(bool(s.collectImage));
    addChat_ = new QPushButton(image(ImageUIKey::library_addChat), content);
    for (bool compose : {true, false})
        connect(compose ? create_ : collect_, &QPushButton::clicked, this, [this, compose] {
            if (!entry_ || !services_.collectImage) return;
            const LibraryEntry e = *entry_;
            withOriginalImage(
                e, [e, compose, collect = services_.collectImage](const QImage &img) { collect(img, e, compose); },
                directory_);
        });
    connect(addChat_, &QPushButton::clicked, this, [this] {
        if (entry_ && services_.chat) services_.chat(*entry_);
    });
    row({create_, collect_, addChat_});
    auto *copy = new QPushButton(image(ImageUIKey::shared_ai_chat_copy), content);
    auto *pin = new QPushButton(image(ImageUIKey::shared_capture_action_pin), content);
    edit_ = new QPushButton(image(ImageUIKey::shared_shell_menu_edit), content);
    edit_->setEnabled(bool(s.openInEditor));
    auto *saveAs = new QPushButton(image(ImageUIKey::library_saveAs), content);
    connect(copy, &QPushButton::clicked, this, [this] {
        if (entry_)
            withOriginalImage(
                *entry_, [pins = services_.pins](const QImage &img) { PinWindowStack::copyImage(img, pins); },
                directory_);
    });
    connect(pin, &QPushButton::clicked, this, [this] {
        if (entry_)
            withOriginalImage(
                *entry_, [pins = services_.pins](const QImage &img) { pinLibraryImage(img, pins); }, directory_);
    });
    connect(edit_, &QPushButton::clicked, this, [this] {
        if (entry_ && services_.openInEditor) services_.openInEditor(*entry_);
    });
    connect(saveAs, &QPushButton::clicked, this, [this] {
        if (!entry_) return;
        QPointer<LibraryInspector> self(this);
        withOriginalImage(
            *entry_,
            [self, pins = services_.pins](const QImage &img) {
                presentImageSavePanel(img, pins, self ? self->window() : nullptr);
            },
            directory_);
    });
    row({copy, pin, edit_, saveAs});
    related_ = new QPushButton(content);
    LibraryPageStyle::setSymbol(related_, QStringLiteral("link"), QStringLiteral("🔗"),
                                image(ImageUIKey::library_related));
    connect(related_, &QPushButton::clicked, this, [this] {
        if (entry_ && entry_->knowledgeID && services_.openKnowledgeItem)
            services_.openKnowledgeItem(*entry_->knowledgeID);
    });
    layout->addWidget(related_, 0, Qt::AlignLeft);

    // A hairline like the page's other dividers (the default frame drew a dark double line).
    layout->addWidget(LibraryPageStyle::divider(content));

    aiBox_ = new QWidget(content);
    auto *aiLayout = new QVBoxLayout(aiBox_);
    aiLayout->setContentsMargins(0, 0, 0, 0);
    aiLayout->setSpacing(6);
    sceneHint_ = makeLabel({}, AppFonts::Points::caption(), aiBox_, kSecondaryCaption);
    aiOpen_ = new QPushButton(aiBox_);
    LibraryPageStyle::setSymbol(aiOpen_, QStringLiteral("sparkles"), QStringLiteral("✨"),
                                L10n::ai(AIUIKey::scene_open));
    connect(aiOpen_, &QPushButton::clicked, this, [this] {
        if (!entry_ || !services_.screenshotActions) return;
        const LibraryEntry e = *entry_;
        withOriginalImage(
            e, [e, actions = services_.screenshotActions](const QImage &img) { actions(e, img); }, directory_);
    });
    aiLayout->addWidget(sceneHint_);
    aiLayout->addWidget(aiOpen_, 0, Qt::AlignLeft);
    layout->addWidget(aiBox_);

    auto *textHeader = new QHBoxLayout;
    auto *textTitle = new QLabel(image(ImageUIKey::ocr_text), content);
    textTitle->setFont(AppFonts::Points::heading());
    copyText_ = new QPushButton(image(ImageUIKey::ocr_copy), content);
    connect(copyText_, &QPushButton::clicked, this, [this] {
        if (entry_) QApplication::clipboard()->setText(entry_->ocr);
    });
    textHeader->addWidget(textTitle);
    textHeader->addStretch(1);
    textHeader->addWidget(copyText_);
    layout->addLayout(textHeader);
    watermarkNotice_ = new QFrame(content);
    watermarkNotice_->setObjectName(QStringLiteral("libraryWatermarkNotice"));
    followAppearance(watermarkNotice_, [notice = watermarkNotice_] {
        QColor tint = LibraryPageStyle::accent();
        tint.setAlphaF(0.06f);
        notice->setStyleSheet(QStringLiteral("#libraryWatermarkNotice { background: %1; border-radius: 8px; }")
                                  .arg(tint.name(QColor::HexArgb)));
    });
    auto *notice = new QVBoxLayout(watermarkNotice_);
    notice->setContentsMargins(10, 10, 10, 10);
    notice->setSpacing(8);
    auto *noticeLabel = new QHBoxLayout;
    noticeLabel->setSpacing(6);
    watermarkIcon_ = new QLabel(watermarkNotice_);
    watermark_ = makeLabel({}, AppFonts::Points::caption(), watermarkNotice_, {.wraps = true});
    followAppearance(watermarkIcon_, [icon = watermarkIcon_, text = watermark_] {
        icon->setStyleSheet(QStringLiteral("color: %1;").arg(LibraryPageStyle::accent().name()));
        LibraryPageStyle::setSymbol(icon, QStringLiteral("line.3.horizontal.decrease"), QStringLiteral("≡"), 12,
                                    LibraryPageStyle::accent());
        text->setStyleSheet(QStringLiteral("color: %1;").arg(LibraryPageStyle::accent().name()));
    });
    noticeLabel->addWidget(watermarkIcon_, 0, Qt::AlignTop);
    noticeLabel->addWidget(watermark_, 1);
    notice->addLayout(noticeLabel);
    auto *noticeButtons = new QHBoxLayout;
    watermarkCompare_ = new QPushButton(watermarkNotice_);
    watermarkSwitch_ = new QPushButton(watermarkNotice_);
    for (QPushButton *b : {watermarkCompare_, watermarkSwitch_}) {
        b->setFont(AppFonts::Points::caption());
        noticeButtons->addWidget(b);
    }
    noticeButtons->addStretch(1);
    connect(watermarkCompare_, &QPushButton::clicked, this, [this] { setWatermarkComparison(!watermarkExpanded_); });
    connect(watermarkSwitch_, &QPushButton::clicked, this, &LibraryInspector::toggleWatermarkFiltering);
    notice->addLayout(noticeButtons);
    watermarkDetails_ = new QWidget(watermarkNotice_);
    auto *detailsLayout = new QVBoxLayout(watermarkDetails_);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->setSpacing(8);
    auto *removedTitle = makeLabel({}, AppFonts::Points::caption(), watermarkDetails_, {.wraps = true});
    removedTitle->setText(image(ImageUIKey::ocr_removedText));
    watermarkLines_ = makeLabel({}, AppFonts::Points::caption(), watermarkDetails_, {.wraps = true});
    watermarkLines_->setTextFormat(Qt::PlainText);
    watermarkLines_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *restoreHint = makeLabel({}, AppFonts::Points::caption(), watermarkDetails_, kSecondaryCaption);
    restoreHint->setText(image(ImageUIKey::ocr_restoreHint));
    detailsLayout->addWidget(removedTitle);
    detailsLayout->addWidget(watermarkLines_);
    detailsLayout->addWidget(restoreHint);
    notice->addWidget(watermarkDetails_);
    layout->addWidget(watermarkNotice_);
    text_ = makeLabel({}, AppFonts::Points::caption(), content, {.wraps = true});
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text_);

    enrichment_ = new QWidget(content);
    auto *enrichmentLayout = new QVBoxLayout(enrichment_);
    enrichmentLayout->setContentsMargins(0, 0, 0, 0);
    enrichmentLayout->setSpacing(8);
    progress_ = new QProgressBar(enrichment_);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    state_ = makeLabel({}, AppFonts::Points::caption(), enrichment_, kSecondaryCaption);
    auto *commands = new QGridLayout;
    commands->setHorizontalSpacing(6);
    commands->setVerticalSpacing(6);
    cancelEnrichment_ = new QPushButton(image(ImageUIKey::processing_cancel), enrichment_);
    recognizeAgain_ = new QPushButton(image(ImageUIKey::library_recognizeAgain), enrichment_);
    retryTags_ = new QPushButton(image(ImageUIKey::tags_retry), enrichment_);
    connect(cancelEnrichment_, &QPushButton::clicked, this, [this] {
        if (entry_) library_.cancelEnrichment(*entry_);
    });
    connect(recognizeAgain_, &QPushButton::clicked, this, [this] {
        if (entry_) library_.enqueueOCR(*entry_);
    });
    connect(retryTags_, &QPushButton::clicked, this, [this] {
        if (entry_) library_.requestTags(*entry_);
    });
    // Two to a line, like the action rows above (placed when shown).
    for (QPushButton *b : {cancelEnrichment_, recognizeAgain_, retryTags_}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setMinimumWidth(1);
    }
    enrichmentCommands_ = commands;
    enrichmentLayout->addWidget(progress_);
    enrichmentLayout->addWidget(state_);
    enrichmentLayout->addLayout(commands);
    layout->addWidget(enrichment_);

    tags_ = makeLabel({}, AppFonts::Points::caption(), content, {.wraps = true});
    followAppearance(tags_, [tags = tags_] {
        tags->setStyleSheet(QStringLiteral("color: %1;").arg(LibraryPageStyle::accent().name()));
    });
    layout->addWidget(tags_);
    layout->addStretch(1);
    setWidget(content);
    refresh();
    // The favourite's star is drawn in the accent of its time.
    QObject *follower = new QObject(this);
    followAppearance(follower, [this, first = std::make_shared<bool>(true)] {
        if (!std::exchange(*first, false)) refresh();
    });

    QPointer<LibraryInspector> self(this);
    auto &center = core::NotificationCenter::defaultCenter();
    changed_ = std::make_unique<core::ObserverToken>(
        center, center.addObserver(kLibraryChangedNotification, [self](const QString &, const QVariantMap &) {
            if (self) self->refresh();
        }));
}

LibraryInspector::~LibraryInspector() = default;

void LibraryInspector::setEntry(const LibraryEntry &entry) {
    if (!entry_ || entry_->id != entry.id) {
        renaming_ = false;
        renameSaving_ = false;
        renameError_ = false;
        titleField_->clear();
        thumbnail_->setIcon(QIcon());
        thumbFor_.clear();
        watermarkExpanded_ = false;
        verticalScrollBar()->setValue(0);
    }
    entry_ = entry;
    loadThumbnail();
    refresh();
}

void LibraryInspector::loadThumbnail() {
    if (!entry_ || thumbFor_ == entry_->thumb) return;
    thumbFor_ = entry_->thumb;
    QPointer<LibraryInspector> self(this);
    const LibraryEntry e = *entry_;
    const QString directory = directory_;
    QThreadPool::globalInstance()->start([self, e, directory] {
        const QImage thumb = libraryThumbnail(e, directory);
        QMetaObject::invokeMethod(
            qApp,
            [self, thumb, name = e.thumb, id = e.id] {
                // A result for another entry or an older file is dropped.
                if (!self || !self->entry_ || self->entry_->id != id || self->thumbFor_ != name) return;
                if (!thumb.isNull()) self->thumbnail_->setIcon(QPixmap::fromImage(thumb));
            },
            Qt::QueuedConnection);
    });
}

void LibraryInspector::refresh() {
    if (!entry_) return;
    const LibraryEntry &e = *entry_;
    const bool moving = e.vaultTransferID.has_value();
    title_->setText(e.displayTitle());
    title_->setVisible(!renaming_);
    pencil_->setVisible(!renaming_);
    pencil_->setEnabled(!moving);
    renameRow_->setVisible(renaming_);
    renameErrorText_->setVisible(renaming_ && renameError_);
    titleField_->setEnabled(!renameSaving_);
    saveTitle_->setEnabled(!renameSaving_ && !normalizedTitle(titleField_->text()).isEmpty());
    cancelTitle_->setEnabled(!renameSaving_);
    date_->setText(L10n::interfaceFormatted(e.createdAt, DateStyle::medium, DateStyle::shortStyle));
    size_->setText(QStringLiteral("%1 × %2 px").arg(e.width).arg(e.height));
    if (e.isFavorite())
        LibraryPageStyle::setSymbol(favorite_, QStringLiteral("star.fill"), QStringLiteral("★"),
                                    image(ImageUIKey::library_favorited), LibraryPageStyle::accent());
    else
        LibraryPageStyle::setSymbol(favorite_, QStringLiteral("star"), QStringLiteral("☆"),
                                    image(ImageUIKey::shared_capture_sticker_bookmark));
    addChat_->setEnabled(!e.ocr.isEmpty() && bool(services_.chat));
    related_->setVisible(e.knowledgeID.has_value());
    related_->setEnabled(bool(services_.openKnowledgeItem));
    aiBox_->setVisible(!e.ocr.isEmpty());
    const QString scene = sceneHintKey(e.ocr);
    sceneHint_->setText(scene == QStringLiteral("ai.scene.technical") ? L10n::ai(AIUIKey::scene_technical)
                        : scene == QStringLiteral("ai.scene.general") ? L10n::ai(AIUIKey::scene_general)
                                                                      : L10n::ai(AIUIKey::scene_article));
    aiOpen_->setEnabled(!moving && bool(services_.screenshotActions));
    copyText_->setEnabled(!e.ocr.isEmpty());
    const int filtered = e.ocrWatermarkLines ? int(e.ocrWatermarkLines->size()) : 0;
    watermarkNotice_->setVisible(filtered > 0);
    if (filtered > 0) {
        const bool filtering = e.hasFilteredWatermarkLines();
        watermark_->setText(filtering ? L10n::count(ImageUIKey::ocr_filteredCount, filtered)
                                      : image(ImageUIKey::ocr_watermarksKept));
        watermarkCompare_->setText(
            image(watermarkExpanded_ ? ImageUIKey::ocr_hideComparison : ImageUIKey::ocr_compare));
        watermarkSwitch_->setText(image(filtering ? ImageUIKey::ocr_restore : ImageUIKey::ocr_filtered));
        watermarkSwitch_->setEnabled(!e.isWaitingForRecognition());
        watermarkDetails_->setVisible(watermarkExpanded_);
        if (watermarkExpanded_) watermarkLines_->setText(removedWatermarkLines(e));
    }
    text_->setText(!e.ocr.isEmpty()                ? e.ocr.left(20000)
                   : e.hasFilteredWatermarkLines() ? image(ImageUIKey::ocr_allFiltered)
                                                   : image(ImageUIKey::ocr_empty));

    // Enrichment state and commands.
    enrichment_->setEnabled(!moving);
    const bool writeFailed = library_.enrichment().hasFailedWrite(e.id);
    const std::optional<OCRProgress> progress = library_.enrichment().progress(e.id);
    progress_->setVisible(!writeFailed && e.isWaitingForRecognition() && progress.has_value());
    QString state;
    if (writeFailed) {
        state = image(ImageUIKey::ocr_saveFailed);
    } else if (e.isWaitingForRecognition() && progress) {
        const double divisor = progress->total >= 2 ? double(progress->total) : 1.0;
        const double fraction = double(progress->completed) / divisor;
        progress_->setValue(int(std::clamp(fraction, 0.0, 1.0) * 1000));
        state = image(ImageUIKey::processing_progress, {QString::number(std::min(qint64(fraction * 100), qint64(99)))});
    } else {
        state = e.statusText().value_or(QString());
    }
    if (!writeFailed)
        if (const auto tags = e.tagStatusText()) state += (state.isEmpty() ? QString() : QStringLiteral("\n")) + *tags;
    state_->setText(state);
    state_->setVisible(!state.isEmpty());
    cancelEnrichment_->setVisible(e.isWaitingForRecognition() || e.isTaggingPending());
    recognizeAgain_->setEnabled(!e.isWaitingForRecognition() || writeFailed);
    retryTags_->setVisible(e.canRetryTags() || (writeFailed && !e.ocr.isEmpty() && !e.isWaitingForRecognition()));
    int at = 0;
    for (QPushButton *b : {cancelEnrichment_, recognizeAgain_, retryTags_}) {
        enrichmentCommands_->removeWidget(b);
        if (b->isHidden()) continue;
        enrichmentCommands_->addWidget(b, at / 2, at % 2);
        ++at;
    }
    tags_->setVisible(!e.tags.isEmpty());
    tags_->setText(e.tags.join(QStringLiteral(" · ")));
}

QString LibraryInspector::removedWatermarkLines(const LibraryEntry &entry) {
    if (!entry.ocrWatermarkLines) return {};
    std::vector<std::u32string> lines;
    lines.reserve(size_t(entry.ocrWatermarkLines->size()));
    for (const QString &line : *entry.ocrWatermarkLines) lines.push_back(line.toStdU32String());
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    QStringList shown;
    for (size_t i = 0; i < lines.size() && i < 30; ++i) shown << QString::fromStdU32String(lines[i]);
    return shown.join(QLatin1Char('\n'));
}

void LibraryInspector::toggleWatermarkFiltering() {
    if (!entry_ || entry_->isWaitingForRecognition()) return;
    const bool filter = !entry_->hasFilteredWatermarkLines();
    library_.update(*entry_, [filter](LibraryEntry &e) { e.applyWatermarkFiltering(filter); });
}

void LibraryInspector::setWatermarkComparison(bool expanded) {
    watermarkExpanded_ = expanded;
    refresh();
}

void LibraryInspector::beginRename() {
    if (!entry_) return;
    titleField_->setText(entry_->displayTitle());
    renaming_ = true;
    renameError_ = false;
    refresh();
    titleField_->setFocus();
    titleField_->selectAll();
}

void LibraryInspector::commitRename() {
    if (!entry_ || renameSaving_ || normalizedTitle(titleField_->text()).isEmpty()) return;
    renameSaving_ = true;
    renameError_ = false;
    refresh();
    QPointer<LibraryInspector> self(this);
    const QUuid id = entry_->id;
    library_.rename(*entry_, titleField_->text(), [self, id](bool ok) {
        if (self && self->entry_ && self->entry_->id == id) self->finishRename(ok);
    });
}

void LibraryInspector::cancelRename() {
    if (renameSaving_) return;
    renaming_ = false;
    renameError_ = false;
    refresh();
}

void LibraryInspector::finishRename(bool ok) {
    renameSaving_ = false;
    if (ok)
        renaming_ = false;
    else
        renameError_ = true;
    refresh();
    if (!ok) titleField_->setFocus();
}

bool LibraryInspector::eventFilter(QObject *watched, QEvent *event) {
    if (watched == titleField_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        cancelRename();
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

} // namespace tessaron
