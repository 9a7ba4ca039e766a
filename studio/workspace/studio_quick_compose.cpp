#include "studio/workspace/studio_quick_compose.h"

#include "core/continuation.h"
#include "core/text.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "studio/workspace/content_studio_model.h"
#include "imaging/material_image_source.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"
#include "workspace/home/workspace_controls.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaron {

namespace {

using K = KnowledgeUIKey;

constexpr int kThumbWidth = 76;
constexpr int kThumbPictureHeight = 48;
constexpr int kStripHeight = 66;
constexpr qsizetype kBodyCarried = 8000;

bool isPicture(const ContentAttachment &a) {
    return a.kind == ContentAttachment::Kind::image;
}

QList<ContentAttachment> picturesOf(const ContentDraft &draft) {
    QList<ContentAttachment> pictures;
    for (const ContentAttachment &a : draft.media())
        if (isPicture(a)) pictures.append(a);
    return pictures;
}

QColor orange(const QWidget *widget) {
    return WorkspaceTheme::appearanceOf(widget->palette()) == ThemeAppearance::dark ? QColor(255, 159, 10)
                                                                                    : QColor(201, 110, 0);
}

// One picture of the strip: the picture fitted into 76 x 48 over its title
// on one line; the title alone when the PNG does not decode.
class StripThumbnail : public QAbstractButton {
  public:
    StripThumbnail(const ContentAttachment &attachment, QWidget *parent)
        : QAbstractButton(parent), title_(attachment.title) {
        image_.loadFromData(attachment.png);
        setFont(AppFonts::Points::body());
        setCursor(Qt::PointingHandCursor);
        setToolTip(L10n::knowledge(K::quickCompose_images));
        setAccessibleName(attachment.title);
        const int titleHeight = fontMetrics().height();
        setFixedSize(kThumbWidth, (image_.isNull() ? 0 : kThumbPictureHeight + 3) + titleHeight);
    }
    bool hasPicture() const { return !image_.isNull(); }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        int y = 0;
        if (!image_.isNull()) {
            const QSizeF size =
                QSizeF(image_.size()).scaled(QSizeF(kThumbWidth, kThumbPictureHeight), Qt::KeepAspectRatio);
            p.drawImage(
                QRectF(QPointF((kThumbWidth - size.width()) / 2, (kThumbPictureHeight - size.height()) / 2), size),
                image_);
            y = kThumbPictureHeight + 3;
        }
        p.setPen(palette().color(QPalette::WindowText));
        const QString line = fontMetrics().elidedText(title_, Qt::ElideRight, kThumbWidth);
        p.drawText(QRect(0, y, kThumbWidth, height() - y), Qt::AlignHCenter | Qt::AlignTop, line);
    }

  private:
    QImage image_;
    QString title_;
};

// A one-line label that keeps its whole text and draws as much as fits.
class ElidedLabel : public QLabel {
  public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.setFont(font());
        p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
    }
};

} // namespace

StudioQuickCompose::StudioQuickCompose(ContentStudioModel &model, std::function<void()> configure,
                                       std::optional<AIClientSnapshot> clientOverride, ImageChoice includeImages,
                                       MaterialImagePreviewOpener preview, QWidget *parent)
    : QWidget(parent), model_(model), configure_(std::move(configure)), clientOverride_(std::move(clientOverride)),
      includeImages_(std::move(includeImages)), preview_(std::move(preview)) {
    setObjectName(QStringLiteral("studio.quickCompose"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    strip_ = new QScrollArea(content_);
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setWidgetResizable(true);
    strip_->viewport()->setAutoFillBackground(false);
    stripRow_ = new QWidget;
    stripRow_->setAutoFillBackground(false);
    stripLayout_ = new QHBoxLayout(stripRow_);
    stripLayout_->setContentsMargins(0, 0, 0, 0);
    stripLayout_->setSpacing(8);
    stripLayout_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    strip_->setWidget(stripRow_);
    // The scroll area fills its widget's background; the panel's shows through instead.
    stripRow_->setAutoFillBackground(false);
    strip_->installEventFilter(this);
    column->addWidget(strip_);

    caption_ = makeLabel(L10n::knowledge(K::compose_requirements), AppFonts::Points::heading(), content_);
    column->addWidget(caption_);

    intent_ = new QPlainTextEdit(content_);
    intent_->setObjectName(QStringLiteral("studio.intent"));
    intent_->setAccessibleName(L10n::knowledge(K::compose_requirements));
    intent_->setPlaceholderText(L10n::knowledge(K::quickCompose_placeholder));
    intent_->setFont(AppFonts::Points::body());
    intent_->setFrameShape(QFrame::NoFrame);
    intent_->setTabChangesFocus(true);
    intent_->document()->setDocumentMargin(0);
    intent_->viewport()->setAutoFillBackground(false);
    intent_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    intent_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    intent_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    intent_->installEventFilter(this);
    surface_ = new WorkspaceInputSurface(intent_, content_);
    surface_->layout()->setContentsMargins(12, 12, 12, 12);
    column->addWidget(surface_);
    connect(intent_, &QPlainTextEdit::textChanged, this, [this] {
        fitIntentHeight();
        if (syncing_) return;
        const QString text = intent_->toPlainText();
        // Every edit, an empty one too, is the draft's requirements now.
        model_.editCurrent([&](ContentDraft &d) { d.writingBrief = text; });
    });

    auto *actions = new QVBoxLayout;
    actions->setSpacing(10);
    actions->addWidget(makeLabel(L10n::knowledge(K::quickCompose_emptyHint), AppFonts::Points::caption(), content_,
                                 {.tone = TextTone::secondary, .wraps = true}));
    stop_ = new QPushButton(L10n::knowledge(K::shared_ai_action_stop), content_);
    stop_->setObjectName(QStringLiteral("studio.stopCompose"));
    stop_->setAutoDefault(false);
    stop_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(stop_, &QPushButton::clicked, this, [this] { model_.cancelTask(); });
    actions->addWidget(stop_, 0, Qt::AlignLeft);
    generate_ = new QPushButton(content_);
    generate_->setObjectName(QStringLiteral("studio.generateVisual"));
    generate_->setAutoDefault(false);
    generate_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    QPalette prominent = generate_->palette();
    prominent.setColor(QPalette::Button, WorkspaceTheme::current(ThemeColor::accent));
    prominent.setColor(QPalette::ButtonText, Qt::white);
    generate_->setPalette(prominent);
    generate_->setIcon(symbolIcon(QStringLiteral("sparkles"), Qt::white));
    connect(generate_, &QPushButton::clicked, this, &StudioQuickCompose::compose);
    actions->addWidget(generate_, 0, Qt::AlignLeft);
    column->addLayout(actions);

    auto *line = new QFrame(content_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QColor ink = WorkspaceTheme::current(ThemeColor::hairline);
    ink.setAlphaF(float(ink.alphaF() * 0.4));
    line->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name(QColor::HexArgb)));
    column->addWidget(line);

    auto *imageRow = new QHBoxLayout;
    imageRow->setSpacing(8);
    sendImages_ = new QCheckBox(L10n::knowledge(K::quickCompose_sendImages), content_);
    sendImages_->setObjectName(QStringLiteral("studio.sendImages"));
    sendImages_->setFont(AppFonts::Points::caption());
    connect(sendImages_, &QCheckBox::clicked, this, [this](bool on) {
        if (includeImages_.set) includeImages_.set(on);
        refresh();
    });
    imageRow->addWidget(sendImages_, 0, Qt::AlignVCenter);
    notice_ = makeLabel(QString(), AppFonts::Points::caption(), content_, {.tone = TextTone::secondary, .wraps = true});
    notice_->setObjectName(QStringLiteral("studio.sendNotice"));
    imageRow->addWidget(notice_, 1);
    column->addLayout(imageRow);

    limits_ = makeLabel(L10n::knowledge(K::quickCompose_limits), AppFonts::Points::body(), content_,
                        {.wraps = true, .ink = [this] { return orange(this); }});
    limits_->setObjectName(QStringLiteral("studio.composeLimits"));
    column->addWidget(limits_);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(6);
    settings_ = new QPushButton(L10n::knowledge(K::shared_settings_page_ai), content_);
    settings_->setObjectName(QStringLiteral("studio.aiSettings"));
    settings_->setFlat(true);
    settings_->setAutoDefault(false);
    settings_->setFont(AppFonts::Points::caption());
    settings_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(settings_, &QPushButton::clicked, this, [this] {
        if (configure_) configure_();
    });
    footer->addWidget(settings_);
    service_ = new ElidedLabel(content_);
    service_->setObjectName(QStringLiteral("studio.aiService"));
    service_->setFont(AppFonts::Points::caption());
    QPalette secondary = service_->palette();
    secondary.setColor(QPalette::WindowText, WorkspaceTheme::current(ThemeColor::secondaryText));
    service_->setPalette(secondary);
    footer->addWidget(service_, 1);
    column->addLayout(footer);

    connect(&model_, &ContentStudioModel::changed, this, &StudioQuickCompose::refresh);
    connect(&model_, &ContentStudioModel::currentChanged, this, &StudioQuickCompose::refresh);
    refresh();
}

AIClientSnapshot StudioQuickCompose::client() const {
    // The settings without the key: the generation reads the key off the GUI thread.
    return clientOverride_ ? *clientOverride_ : model_.ai().settings();
}

bool StudioQuickCompose::canSendImages(const AIClientSnapshot &client) {
    return client.remote.has_value() || client.provider == AIProviderKind::ollama;
}

bool StudioQuickCompose::exceedsLimits(const ContentDraft &draft) {
    for (const ContentSource &s : draft.sources)
        if (s.textTruncated.value_or(false)) return true;
    // Counting stops early: a long body need not be walked to its end.
    return draft.body.size() > kBodyCarried && core::graphemeCount(draft.body) > kBodyCarried;
}

StudioGenerationRequest StudioQuickCompose::makeRequest(const ContentDraft &draft, const AIClientSnapshot &client,
                                                        bool includeImages) {
    // A brief of spaces is passed on as it is: the builder trims it to nothing.
    const QString brief = draft.writingBrief.value_or(QString());
    const QString instructions = brief.isEmpty() ? L10n::knowledge(K::quickCompose_defaultRequest) : brief;
    return makeStudioPrompt(draft, client, instructions, includeImages && canSendImages(client), false);
}

int StudioQuickCompose::previewIndex(const QList<ContentAttachment> &pictures, const QUuid &id) {
    for (qsizetype i = 0; i < pictures.size(); ++i)
        if (pictures[i].id == id) return int(i);
    return 0;
}

void StudioQuickCompose::compose() {
    // Nothing of the panel is needed once the save is done: the press counts
    // even when the panel goes away meanwhile.
    ContentStudioModel *model = &model_;
    const std::optional<AIClientSnapshot> fixed = clientOverride_;
    const std::function<bool()> wanted = includeImages_.get;
    model->flush() | core::then(model, [model, fixed, wanted](bool saved) {
        if (!saved || !model->current()) return;
        const AIClientSnapshot client = fixed ? *fixed : model->ai().settings();
        StudioGenerationRequest request;
        try {
            request = makeRequest(*model->current(), client, wanted && wanted());
        } catch (const std::exception &error) {
            model->setStatusText(L10n::describe(error));
            return;
        }
        model->generate(request);
    });
}

void StudioQuickCompose::inspect(const ContentAttachment &attachment) {
    if (!model_.current()) return;
    const QList<ContentAttachment> pictures = picturesOf(*model_.current());
    std::vector<MaterialImageSource> items;
    for (const ContentAttachment &a : pictures) {
        MaterialImageSource item;
        item.id = a.id;
        item.title = a.title;
        item.data = a.png;
        items.push_back(std::move(item));
    }
    if (preview_) preview_(items, previewIndex(pictures, attachment.id), this);
}

QList<QAbstractButton *> StudioQuickCompose::thumbnails() const {
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < stripLayout_->count(); ++i)
        if (auto *b = qobject_cast<QAbstractButton *>(stripLayout_->itemAt(i)->widget())) buttons.append(b);
    return buttons;
}

void StudioQuickCompose::rebuildThumbnails() {
    const auto &current = model_.current();
    // Compared, not hashed: a keystroke shares the pictures with the last draft.
    QList<ContentAttachment> pictures;
    if (current)
        for (const ContentAttachment &a : current->media())
            if (isPicture(a)) pictures.append(a);
    if (stripShown_ && *stripShown_ == pictures) return;
    stripShown_ = pictures;
    while (QLayoutItem *item = stripLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!current) return;
    for (const ContentAttachment &a : current->media()) {
        if (!isPicture(a)) continue;
        auto *thumb = new StripThumbnail(a, stripRow_);
        connect(thumb, &QAbstractButton::clicked, this, [this, a] { inspect(a); });
        stripLayout_->addWidget(thumb, 0, Qt::AlignVCenter);
    }
    fitStrip();
}

void StudioQuickCompose::fitStrip() {
    // A picture and a line of title; room for the scroll bar only while the
    // row is wider than the panel.
    const int row = std::max(kStripHeight, kThumbPictureHeight + 3 + QFontMetrics(AppFonts::Points::body()).height());
    const bool scrolls = stripRow_->sizeHint().width() > strip_->viewport()->width();
    strip_->setFixedHeight(row + (scrolls ? strip_->horizontalScrollBar()->sizeHint().height() : 0));
}

void StudioQuickCompose::refresh() {
    const auto &current = model_.current();
    content_->setVisible(current.has_value());
    update();
    if (!current) return;
    const bool busy = model_.busy();
    const bool old = model_.isViewingOldVersion();
    const AIClientSnapshot service = client();
    const bool takesImages = canSendImages(service);
    const QList<ContentAttachment> media = current->media();
    const bool hasPicture = std::any_of(media.begin(), media.end(), isPicture);
    const bool wanted = includeImages_.get && includeImages_.get();

    content_->setEnabled(!old);
    rebuildThumbnails();
    strip_->setVisible(!media.isEmpty());

    const QString brief = current->writingBrief.value_or(QString());
    if (intent_->toPlainText() != brief) {
        syncing_ = true;
        const int caret = intent_->textCursor().position();
        intent_->setPlainText(brief);
        QTextCursor cursor = intent_->textCursor();
        cursor.setPosition(std::min<int>(caret, int(brief.size())));
        intent_->setTextCursor(cursor);
        syncing_ = false;
    }
    intent_->setEnabled(!busy);

    stop_->setVisible(busy);
    generate_->setVisible(!busy);
    generate_->setText(L10n::knowledge(hasPicture ? K::quickCompose_generateIllustrated : K::quickCompose_generate));
    generate_->setEnabled(service.provider != AIProviderKind::off && !old);

    sendImages_->setVisible(hasPicture);
    sendImages_->setChecked(wanted && takesImages);
    sendImages_->setEnabled(takesImages && !busy);
    notice_->setText(L10n::knowledge(takesImages && wanted && !media.isEmpty() ? K::quickCompose_imageNotice
                                                                               : K::quickCompose_textNotice));
    limits_->setVisible(exceedsLimits(*current));

    const QString name = service.displayName();
    service_->setText(service.provider == AIProviderKind::off ? L10n::knowledge(K::quickCompose_noAI)
                                                              : L10n::knowledge(K::quickCompose_servicePrefix) + name);
    service_->setToolTip(name);
}

void StudioQuickCompose::fitIntentHeight() {
    // Two to four lines tall, growing with the text; more scrolls.
    const QFontMetrics metrics(intent_->font());
    const int width = std::max(1, intent_->viewport()->width());
    int lines = 0;
    for (QTextBlock block = intent_->document()->begin(); block.isValid() && lines < 4; block = block.next()) {
        const QRect box = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, block.text());
        lines += std::max(1, (box.height() + metrics.lineSpacing() - 1) / metrics.lineSpacing());
    }
    lines = std::clamp(lines, 2, 4);
    intent_->setFixedHeight(lines * metrics.lineSpacing() + 2 * int(intent_->frameWidth()) + 4);
}

void StudioQuickCompose::paintEvent(QPaintEvent *) {
    if (!content_->isVisible()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.025f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(shape, fill);
}

void StudioQuickCompose::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The AI settings may have changed while the panel was out of sight.
    refresh();
}

bool StudioQuickCompose::eventFilter(QObject *watched, QEvent *event) {
    if (watched == intent_ && event->type() == QEvent::Resize) fitIntentHeight();
    if (watched == strip_ && event->type() == QEvent::Resize) fitStrip();
    return QWidget::eventFilter(watched, event);
}

} // namespace tessaron
