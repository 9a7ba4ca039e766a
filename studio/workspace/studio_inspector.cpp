#include "studio/workspace/studio_inspector.h"

#include "localization/count_text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "studio/documents/note_template.h"
#include "studio/workspace/content_studio_model.h"
#include "studio/workspace/studio_quick_compose.h"
#include "appearance/bundled_fonts.h"
#include "imaging/material_image_source.h"
#include "appearance/reading_typography.h"
#include "appearance/shared_view_styles.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;

QLabel *heading(const QString &text, QWidget *parent) {
    return makeLabel(text, AppFonts::Points::heading(), parent);
}
QLabel *body(const QString &text, QWidget *parent) {
    return makeLabel(text, AppFonts::Points::body(), parent, {.wraps = true});
}
QLabel *hint(const QString &text, QWidget *parent) {
    return makeLabel(text, AppFonts::Points::caption(), parent, {.tone = TextTone::secondary, .wraps = true});
}

QFrame *divider(QWidget *parent, double opacity = 1.0) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QColor ink = WorkspaceTheme::current(ThemeColor::hairline);
    ink.setAlphaF(float(ink.alphaF() * opacity));
    line->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name(QColor::HexArgb)));
    return line;
}

QPushButton *small(const QString &text, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setFont(AppFonts::Points::caption());
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

// The picture of an attachment scaled to fit a 120-point frame; empty when
// its PNG cannot be decoded.
class Thumbnail : public QAbstractButton {
  public:
    Thumbnail(const QByteArray &png, QWidget *parent) : QAbstractButton(parent) {
        image_.loadFromData(png);
        setFixedHeight(120);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    bool hasPicture() const { return !image_.isNull(); }

  protected:
    void paintEvent(QPaintEvent *) override {
        if (image_.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF size = QSizeF(image_.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        p.drawImage(target, image_);
    }

  private:
    QImage image_;
};

// A card of the materials tab: a faint rounded fill behind its column.
class Card : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().text().color();
        fill.setAlphaF(0.035f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(shape, fill);
    }
};

QScrollArea *scrolled(QWidget *content, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

} // namespace

StudioInspector::StudioInspector(ContentStudioModel &model, Services services, MaterialImagePreviewOpener previewImages,
                                 QWidget *parent)
    : QWidget(parent), model_(model), services_(std::move(services)), previewImages_(std::move(previewImages)) {
    setObjectName(QStringLiteral("studio.inspector"));
    setMaximumWidth(maximumWidth);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->addWidget(heading(L10n::knowledge(K::inspector_writing), this));
    header->addStretch(1);
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("studio.closeInspector"));
    close_->setAutoRaise(true);
    close_->setIcon(symbolIcon(QStringLiteral("xmark"), palette().color(QPalette::ButtonText)));
    close_->setToolTip(L10n::knowledge(K::inspector_hide));
    close_->setAccessibleName(L10n::knowledge(K::inspector_hide));
    connect(close_, &QToolButton::clicked, this, [this] {
        setTab(std::nullopt);
        emit closeRequested();
    });
    header->addWidget(close_);
    v->addLayout(header);

    auto *segments = new QWidget(this);
    segments->setObjectName(QStringLiteral("studio.inspectorTabs"));
    segments->setAccessibleName(L10n::knowledge(K::inspector_tools));
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(14, 0, 14, 12);
    segmentRow->setSpacing(0);
    tabs_ = new QButtonGroup(this);
    tabs_->setExclusive(true);
    const std::pair<StudioInspectorTab, QString> titles[] = {
        {StudioInspectorTab::materials, L10n::knowledge(K::inspector_materials)},
        {StudioInspectorTab::assistant, L10n::knowledge(K::inspector_assistant)},
        {StudioInspectorTab::settings, L10n::knowledge(K::shared_shell_page_settings)}};
    for (const auto &[tab, title] : titles) {
        auto *button = new QPushButton(title, segments);
        button->setCheckable(true);
        button->setAutoDefault(false);
        tabs_->addButton(button, int(tab));
        segmentRow->addWidget(button, 1);
    }
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) { setTab(StudioInspectorTab(id)); });
    v->addWidget(segments);
    v->addWidget(divider(this, 0.35));

    pages_ = new QStackedWidget(this);
    pages_->addWidget(new QWidget(pages_)); // no tab: nothing shown

    // Materials.
    materialsBody_ = new QWidget;
    materialsColumn_ = new QVBoxLayout(materialsBody_);
    materialsColumn_->setContentsMargins(14, 14, 14, 14);
    materialsColumn_->setSpacing(14);
    materials_ = scrolled(materialsBody_, pages_);
    pages_->addWidget(materials_);

    // Assistant: quick compose, and the full generation dialog after it.
    auto *assistantBody = new QWidget;
    auto *assistantColumn = new QVBoxLayout(assistantBody);
    assistantColumn->setContentsMargins(14, 14, 14, 14);
    assistantColumn->setSpacing(12);
    assistantColumn->addWidget(hint(L10n::knowledge(K::inspector_rewriteHint), assistantBody));
    quickCompose_ = new StudioQuickCompose(
        model_, services_.configureAI, std::nullopt,
        {[this] { return model_.includeImages(); }, [this](bool on) { model_.setIncludeImages(on); }}, previewImages_,
        assistantBody);
    assistantColumn->addWidget(quickCompose_);
    moreWriting_ = small(L10n::knowledge(K::inspector_moreWriting), assistantBody);
    moreWriting_->setObjectName(QStringLiteral("studio.moreWriting"));
    connect(moreWriting_, &QPushButton::clicked, this, [this] {
        if (services_.moreWriting && model_.current()) services_.moreWriting();
    });
    assistantColumn->addWidget(moreWriting_, 0, Qt::AlignLeft);
    assistantColumn->addStretch(1);
    assistant_ = scrolled(assistantBody, pages_);
    pages_->addWidget(assistant_);

    // Settings.
    settingsBody_ = new QWidget;
    auto *settingsColumn = new QVBoxLayout(settingsBody_);
    settingsColumn->setContentsMargins(14, 14, 14, 14);
    settingsColumn->setSpacing(16);
    settingsColumn->addWidget(body(L10n::knowledge(K::inspector_articleStyle), settingsBody_));
    auto *templateRow = new QHBoxLayout;
    templateRow->setSpacing(6);
    templateIcon_ = new QLabel(settingsBody_);
    templateRow->addWidget(templateIcon_);
    templateLabel_ = body(QString(), settingsBody_);
    templateRow->addWidget(templateLabel_, 1);
    settingsColumn->addLayout(templateRow);
    auto *fontRow = new QHBoxLayout;
    fontRow->addWidget(body(L10n::knowledge(K::inspector_font), settingsBody_));
    typeface_ = new QComboBox(settingsBody_);
    typeface_->setObjectName(QStringLiteral("studio.typeface"));
    typeface_->setFont(AppFonts::Points::body());
    connect(typeface_, &QComboBox::activated, this, [this](int index) {
        const auto face = NoteTypefaces::fromRawValue(typeface_->itemData(index).toString());
        if (!face || locked()) return;
        model_.editCurrent([&](ContentDraft &d) { d.typeface = *face; });
    });
    fontRow->addWidget(typeface_, 1);
    settingsColumn->addLayout(fontRow);
    substitution_ = hint(L10n::shell(ShellUIKey::typography_substitution), settingsBody_);
    settingsColumn->addWidget(substitution_);
    settingsColumn->addWidget(hint(L10n::knowledge(K::inspector_fontHint), settingsBody_));
    settingsColumn->addWidget(divider(settingsBody_));
    settingsColumn->addWidget(body(L10n::knowledge(K::inspector_output), settingsBody_));
    includeSources_ = new QCheckBox(L10n::knowledge(K::inspector_includeSources), settingsBody_);
    includeSources_->setObjectName(QStringLiteral("studio.includeSources"));
    includeSources_->setFont(AppFonts::Points::body());
    connect(includeSources_, &QCheckBox::toggled, this, [this](bool on) {
        if (model_.includeSources() != on) model_.setIncludeSources(on);
    });
    settingsColumn->addWidget(includeSources_);
    settingsColumn->addWidget(hint(L10n::knowledge(K::inspector_exportHint), settingsBody_));
    settingsColumn->addWidget(divider(settingsBody_));
    settingsColumn->addWidget(hint(L10n::knowledge(K::inspector_privacy), settingsBody_));
    settingsColumn->addStretch(1);
    settings_ = scrolled(settingsBody_, pages_);
    pages_->addWidget(settings_);
    v->addWidget(pages_, 1);

    connect(&model_, &ContentStudioModel::changed, this, &StudioInspector::refresh);
    connect(&model_, &ContentStudioModel::currentChanged, this, &StudioInspector::refresh);
    refresh();
}

QString StudioInspector::sourceRowLabel(int number, const QString &title) {
    return u'[' + QString::number(number) + QStringLiteral("] ") + title;
}

bool StudioInspector::locked() const {
    return model_.busy() || model_.isViewingOldVersion();
}

void StudioInspector::setTab(std::optional<StudioInspectorTab> tab) {
    if (tab_ == tab) return;
    tab_ = tab;
    refresh();
}

QAbstractButton *StudioInspector::tabButton(StudioInspectorTab tab) const {
    return tabs_->button(int(tab));
}

QWidget *StudioInspector::tabContent(StudioInspectorTab tab) const {
    switch (tab) {
    case StudioInspectorTab::materials:
        return materials_;
    case StudioInspectorTab::assistant:
        return assistant_;
    case StudioInspectorTab::settings:
        return settings_;
    }
    return nullptr;
}

void StudioInspector::refresh() {
    tabs_->button(int(tab_.value_or(StudioInspectorTab::materials)))->setChecked(true);
    pages_->setCurrentIndex(tab_ ? int(*tab_) + 1 : 0);
    rebuildMaterials();
    refreshSettings();
    moreWriting_->setEnabled(!locked() && model_.current().has_value());
}

void StudioInspector::rebuildMaterials() {
    const auto &current = model_.current();
    // Rebuilt only when what the tab shows changed, so typing does not
    // rebuild it and open source rows stay open. The pictures are compared,
    // not hashed: a keystroke shares them with the last draft, so that costs
    // nothing, where hashing them took milliseconds per key.
    MaterialsShown shown;
    if (current)
        shown = {current->id, current->media(), current->sources, locked(), model_.busy()};
    else
        shown = {QUuid(), {}, {}, locked(), model_.busy()};
    if (materialsShown_ && *materialsShown_ == shown) return;
    materialsShown_ = shown;

    while (QLayoutItem *item = materialsColumn_->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    imageCount_ = nullptr;
    addImage_ = nullptr;
    if (!current) {
        materialsColumn_->addStretch(1);
        return;
    }
    QWidget *host = materialsBody_;
    const QList<ContentAttachment> media = current->media();
    const bool isLocked = locked();

    auto *countRow = new QWidget(host);
    auto *countLine = new QHBoxLayout(countRow);
    countLine->setContentsMargins(0, 0, 0, 0);
    imageCount_ = makeLabel(L10n::count(K::inspector_imageCount, media.size()), AppFonts::Points::caption(), countRow);
    imageCount_->setObjectName(QStringLiteral("studio.imageCount"));
    countLine->addWidget(imageCount_);
    countLine->addStretch(1);
    addImage_ = small(L10n::knowledge(K::shared_image_action_addImage), countRow);
    addImage_->setObjectName(QStringLiteral("studio.addImage"));
    addImage_->setEnabled(!isLocked && bool(services_.addImage));
    connect(addImage_, &QPushButton::clicked, this, [this] {
        if (services_.addImage && !locked()) services_.addImage();
    });
    countLine->addWidget(addImage_);
    materialsColumn_->addWidget(countRow);
    if (media.isEmpty()) materialsColumn_->addWidget(hint(L10n::knowledge(K::inspector_imagesHint), host));

    for (const ContentAttachment &attachment : media) {
        auto *card = new Card(host);
        card->setObjectName(QStringLiteral("studio.imageCard"));
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(7);
        auto *thumb = new Thumbnail(attachment.png, card);
        thumb->setToolTip(L10n::knowledge(K::shared_image_ruler_original));
        thumb->setAccessibleName(L10n::knowledge(K::image_originalPrefix) + attachment.title);
        connect(thumb, &QAbstractButton::clicked, this, [this, attachment] { preview(attachment); });
        column->addWidget(thumb);
        QLabel *title = body(attachment.title, card);
        title->setMaximumHeight(QFontMetrics(AppFonts::Points::body()).lineSpacing() * 2 + 2);
        column->addWidget(title);
        auto *controls = new QHBoxLayout;
        QPushButton *insert = small(L10n::knowledge(K::image_insertBody), card);
        insert->setObjectName(QStringLiteral("studio.insertImage"));
        insert->setEnabled(!isLocked);
        connect(insert, &QPushButton::clicked, this, [this, attachment] { insertIntoBody(attachment); });
        controls->addWidget(insert);
        controls->addStretch(1);
        auto *trash = new QToolButton(card);
        trash->setObjectName(QStringLiteral("studio.removeImage"));
        trash->setAutoRaise(true);
        trash->setIcon(symbolIcon(QStringLiteral("trash"), palette().color(QPalette::ButtonText)));
        trash->setToolTip(L10n::knowledge(K::image_removeEllipsis));
        trash->setAccessibleName(L10n::knowledge(K::image_removeEllipsis));
        trash->setEnabled(!isLocked);
        connect(trash, &QToolButton::clicked, this, [this, attachment] { requestRemoval(attachment); });
        controls->addWidget(trash);
        column->addLayout(controls);
        materialsColumn_->addWidget(card);
    }

    materialsColumn_->addWidget(divider(host));
    materialsColumn_->addWidget(
        makeLabel(L10n::count(K::inspector_sourceCount, current->sources.size()), AppFonts::Points::caption(), host));
    materialsColumn_->addWidget(hint(L10n::knowledge(K::inspector_sourceHint), host));
    int number = 0;
    for (const ContentSource &source : current->sources) {
        ++number;
        auto *content = new QWidget(host);
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 8, 0, 0);
        column->setSpacing(10);
        column->addWidget(makeLabel(ContentParagraphs::format(source.text), AppFonts::Points::body(), content,
                                    {.wraps = true, .selectable = true}));
        column->addWidget(hint(source.origin, content));
        QPushButton *open = small(L10n::knowledge(K::inspector_openSource), content);
        open->setObjectName(QStringLiteral("studio.openSource"));
        open->setEnabled(!model_.busy() && bool(services_.openSource));
        const QUuid id = source.id;
        connect(open, &QPushButton::clicked, this, [this, id] {
            if (services_.openSource && !model_.busy()) services_.openSource(id);
        });
        column->addWidget(open, 0, Qt::AlignLeft);
        auto *row = new FullRowDisclosure(sourceRowLabel(number, source.title), content, 0, 28, host);
        row->setObjectName(QStringLiteral("studio.sourceRow"));
        row->row()->setFont(AppFonts::Points::body());
        materialsColumn_->addWidget(row);
    }
    materialsColumn_->addStretch(1);
}

void StudioInspector::refreshSettings() {
    const auto &current = model_.current();
    SettingsShown shown;
    if (current)
        shown = {current->id, current->noteTemplate, current->resolvedTypeface(), model_.includeSources(),
                 locked(),    model_.busy()};
    else
        shown = {std::nullopt, {}, {}, model_.includeSources(), locked(), model_.busy()};
    shown.accent = WorkspaceTheme::current(ThemeColor::accent).rgba();
    if (settingsShown_ && *settingsShown_ == shown) return;
    settingsShown_ = shown;
    settingsBody_->setVisible(current.has_value());
    if (!current) return;
    const NoteTemplate t = current->noteTemplate;
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    QPixmap icon = symbolPixmap(NoteTemplates::symbol(t), 14, accent, devicePixelRatioF());
    // Templates whose own symbol is not in the bundled set show a page.
    if (icon.isNull()) icon = symbolPixmap(QStringLiteral("doc.text"), 14, accent, devicePixelRatioF());
    templateIcon_->setPixmap(icon);
    templateLabel_->setText(NoteTemplates::title(t));

    const NoteTypeface face = current->resolvedTypeface();
    const std::vector<NoteTypeface> offered = NoteTypefaces::available();
    const bool available = std::find(offered.begin(), offered.end(), face) != offered.end();
    typeface_->blockSignals(true);
    typeface_->clear();
    for (NoteTypeface entry : offered) typeface_->addItem(NoteTypefaces::title(entry), NoteTypefaces::rawValue(entry));
    if (!available) {
        // The draft's own face stays shown, but cannot be chosen again.
        typeface_->addItem(L10n::shell(ShellUIKey::typography_unavailable, {NoteTypefaces::title(face)}),
                           NoteTypefaces::rawValue(face));
        if (auto *items = qobject_cast<QStandardItemModel *>(typeface_->model()))
            items->item(typeface_->count() - 1)->setEnabled(false);
    }
    typeface_->setCurrentIndex(typeface_->findData(NoteTypefaces::rawValue(face)));
    typeface_->blockSignals(false);
    typeface_->setEnabled(!locked());
    substitution_->setVisible(!available);
    includeSources_->blockSignals(true);
    includeSources_->setChecked(model_.includeSources());
    includeSources_->blockSignals(false);
    includeSources_->setEnabled(!model_.busy());
}

void StudioInspector::preview(const ContentAttachment &attachment) {
    MaterialImageSource source;
    source.id = attachment.id;
    source.title = attachment.title;
    source.data = attachment.png;
    if (previewImages_) previewImages_({source}, 0, this);
}

void StudioInspector::requestRemoval(const ContentAttachment &attachment) {
    if (removalAlert_) removalAlert_->close();
    pendingRemoval_ = attachment;
    auto *box = new QMessageBox(QMessageBox::Warning, L10n::knowledge(K::image_removeTitle),
                                L10n::knowledge(K::image_removeTitle), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("studio.removeImageAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(L10n::knowledge(K::image_removeHint));
    box->addButton(L10n::knowledge(K::shared_ai_action_cancel), QMessageBox::RejectRole);
    QPushButton *remove = box->addButton(L10n::knowledge(K::image_remove), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("studio.confirmRemoval"));
    // Any way out of the alert but its remove button leaves the draft as it is.
    connect(box, &QMessageBox::finished, this, [this, box, remove] { confirmRemoval(box->clickedButton() == remove); });
    removalAlert_ = box;
    box->open();
}

QMessageBox *StudioInspector::removalAlert() const {
    return removalAlert_.data();
}

void StudioInspector::confirmRemoval(bool remove) {
    if (!pendingRemoval_) return;
    const ContentAttachment pending = *pendingRemoval_;
    pendingRemoval_.reset();
    if (remove) model_.removeAttachment(pending.id);
}

void StudioInspector::insertIntoBody(const ContentAttachment &attachment) {
    if (locked()) return;
    if (services_.showEditor) services_.showEditor();
    model_.insert(QStringLiteral("\n\n") + attachment.token() + QStringLiteral("\n\n"));
}

} // namespace tessaron
