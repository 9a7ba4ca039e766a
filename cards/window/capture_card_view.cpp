#include "cards/window/capture_card_view.h"

#include "markdown/layout_cost.h"
#include "ai/ai_provider_kind.h"
#include "cards/document/capture_card_look.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/window/capture_card_model.h"
#include "cards/window/card_appearance_options.h"
#include "cards/window/card_style_tile.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "appearance/shared_view_styles.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"
#include "controls/workspace_page.h"
#include "knowledge_pages/browser/plain_reading_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString cap(CaptureUIKey key, const QStringList &arguments = {}) {
    return L10n::capture(key, arguments);
}

QColor accent() {
    return WorkspaceTheme::current(ThemeColor::accent);
}

QColor tinted(QColor color, double opacity) {
    color.setAlphaF(opacity);
    return color;
}

void fill(QWidget *widget, const QColor &color) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
}

QLabel *caption(const QString &text, QWidget *parent, bool wraps = true) {
    return makeLabel(text, AppFonts::Points::caption(), parent, {.tone = TextTone::secondary, .wraps = wraps});
}

QPushButton *button(const QString &text, const QString &symbolName, QWidget *parent, const QString &id = {}) {
    auto *b = new QPushButton(text, parent);
    if (!symbolName.isEmpty()) b->setIcon(symbolIcon(symbolName, b->palette().color(QPalette::ButtonText), 14));
    if (!id.isEmpty()) b->setObjectName(id);
    return b;
}

QToolButton *iconButton(const QString &symbolName, const QString &label, QWidget *parent, const QString &id = {}) {
    auto *b = new QToolButton(parent);
    b->setIcon(symbolIcon(symbolName, b->palette().color(QPalette::ButtonText), 14));
    b->setAccessibleName(label);
    b->setToolTip(label);
    b->setAutoRaise(true);
    if (!id.isEmpty()) b->setObjectName(id);
    return b;
}

// A rounded box of a colour behind its content.
class Box : public QWidget {
  public:
    Box(QColor color, double radius, QWidget *parent) : QWidget(parent), color_(color), radius_(radius) {}
    void setColor(QColor color) {
        color_ = color;
        update();
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

  private:
    QColor color_;
    double radius_;
};

// A text field that grows with its lines, between a least and a most.
class GrowingField : public QPlainTextEdit {
  public:
    GrowingField(const QString &placeholder, int minLines, int maxLines, QWidget *parent)
        : QPlainTextEdit(parent), minLines_(minLines), maxLines_(maxLines) {
        setPlaceholderText(placeholder);
        setFont(AppFonts::Points::body());
        setTabChangesFocus(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        markdown::keepShapedGlyphs(*document());
        connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
        fit();
    }
    void setTextIfChanged(const QString &text) {
        if (toPlainText() == text) return;
        const QSignalBlocker block(this);
        setPlainText(text);
        fit();
    }

  protected:
    void resizeEvent(QResizeEvent *event) override {
        QPlainTextEdit::resizeEvent(event);
        fit();
    }

  private:
    void fit() {
        int lines = 0;
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
            lines += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
        setVerticalScrollBarPolicy(lines > maxLines_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        lines = std::clamp(lines, minLines_, maxLines_);
        const int height =
            fontMetrics().lineSpacing() * lines + 2 * int(document()->documentMargin()) + 2 * frameWidth() + 2;
        if (this->height() != height) setFixedHeight(height);
    }
    int minLines_, maxLines_;
};

QString typographySummary(const CaptureCardDocument &d) {
    QStringList parts;
    if (d.systemFontFamily) {
        parts << *d.systemFontFamily;
    } else if (d.typeface) {
        switch (*d.typeface) {
        case CaptureCardTypeface::templateFace:
            parts << cap(CaptureUIKey::card_followTemplate);
            break;
        case CaptureCardTypeface::wenkai:
        case CaptureCardTypeface::vanite:
            parts << L10n::capture(CaptureUIKey::font_wenkai);
            break;
        case CaptureCardTypeface::song:
            parts << cap(CaptureUIKey::card_fontSong);
            break;
        case CaptureCardTypeface::sans:
            parts << cap(CaptureUIKey::card_fontSans);
            break;
        }
    }
    if (d.titleFontSize)
        parts << cap(CaptureUIKey::card_titleSize) + QLatin1Char(' ') + QString::number(qint64(*d.titleFontSize));
    if (d.bodyFontSize)
        parts << cap(CaptureUIKey::card_bodySize) + QLatin1Char(' ') + QString::number(qint64(*d.bodyFontSize));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString styleTitle(CaptureCardStyle s) {
    static const CaptureUIKey keys[] = {CaptureUIKey::card_styleJade, CaptureUIKey::card_styleGraphite,
                                        CaptureUIKey::card_styleLinen};
    return cap(keys[int(s)]);
}

CaptureCardFormat shownFormat(const CaptureCardDocument &d) {
    if (d.format) return *d.format;
    return d.mode == CaptureCardMode::knowledge && d.series ? CaptureCardFormat::classic : CaptureCardFormat::redNote;
}

// The drawn page, scaled to fit, with its shadow.
class PreviewCanvas : public QWidget {
  public:
    explicit PreviewCanvas(QWidget *parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setObjectName(QStringLiteral("card.preview"));
    }
    void set(const QImage &image, double opacity) {
        image_ = image;
        opacity_ = opacity;
        update();
    }
    QRectF pageRect() const {
        if (image_.isNull()) return {};
        QSizeF size = QSizeF(image_.size()) / 2.0;
        size.scale(QSizeF(width() - 24, height() - 24), Qt::KeepAspectRatio);
        return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        if (image_.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF page = pageRect();
        p.setOpacity(opacity_);
        // A soft shadow: a few widening translucent outlines below the page.
        p.setPen(Qt::NoPen);
        for (int i = 12; i >= 1; i -= 2) {
            p.setBrush(QColor(0, 0, 0, int(255 * 0.12 / 6)));
            p.drawRoundedRect(page.translated(0, 6).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), i, i);
        }
        p.drawImage(page, image_);
    }

  private:
    QImage image_;
    double opacity_ = 1;
};

// A flat button whose label gives way to the row by breaking into lines,
// never by leaving out characters: a model name is read whole.
class ModelButton : public QToolButton {
  public:
    explicit ModelButton(QWidget *parent) : QToolButton(parent) {
        setAutoRaise(true);
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setLayoutDirection(Qt::RightToLeft);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }
    void setFullText(const QString &text) {
        if (text == full_) return;
        full_ = text;
        setToolTip(text);
        fit();
        updateGeometry();
    }
    QSize sizeHint() const override { return {chrome() + fontMetrics().horizontalAdvance(full_), heightFor(1)}; }
    // As narrow as its widest single character allows.
    QSize minimumSizeHint() const override {
        int widest = 0;
        for (const QString &cluster : graphemes()) widest = std::max(widest, fontMetrics().horizontalAdvance(cluster));
        return {chrome() + widest, heightFor(1)};
    }

  protected:
    void resizeEvent(QResizeEvent *event) override {
        QToolButton::resizeEvent(event);
        fit();
    }

  private:
    int chrome() const { return iconSize().width() + 14; }
    int heightFor(qsizetype lines) const {
        return std::max(iconSize().height(), int(lines) * fontMetrics().lineSpacing()) + 8;
    }
    QStringList graphemes() const {
        QStringList out;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, full_);
        qsizetype start = 0;
        while (finder.toNextBoundary() != -1) {
            out.append(full_.mid(start, finder.position() - start));
            start = finder.position();
        }
        return out;
    }
    // The name in lines no wider than `room`, broken between characters
    // where it must (model names rarely have spaces).
    QStringList linesFor(int room) const {
        if (fontMetrics().horizontalAdvance(full_) <= room) return {full_};
        QStringList lines;
        QString line;
        for (const QString &cluster : graphemes()) {
            if (!line.isEmpty() && fontMetrics().horizontalAdvance(line + cluster) > room) {
                lines.append(line);
                line.clear();
            }
            line += cluster;
        }
        if (!line.isEmpty()) lines.append(line);
        return lines;
    }
    // The lines for the width the row gave; the row grows to their height.
    void fit() {
        const QStringList lines = linesFor(std::max(1, width() - chrome()));
        const QString shown = lines.join(QLatin1Char('\n'));
        if (shown != text()) setText(shown);
        if (minimumHeight() != heightFor(lines.size())) setMinimumHeight(heightFor(lines.size()));
    }
    QString full_;
};

QWidget *overlayFrame(QWidget *parent, double radius, QColor color) {
    auto *box = new Box(color, radius, parent);
    return box;
}

} // namespace

QString CaptureCardView::sizeLine(int width, int height) {
    return QStringLiteral("%1 \u00D7 %2 \u00B7 PNG").arg(width).arg(height);
}

struct CaptureCardView::Ui {
    // header
    QPushButton *web = nullptr, *source = nullptr, *original = nullptr, *drafts = nullptr;
    QToolButton *sourceLink = nullptr;
    // rows
    QWidget *practice = nullptr, *notice = nullptr, *busy = nullptr;
    QLabel *summaryNotice = nullptr, *storageError = nullptr, *busyMessage = nullptr, *blockedNotice = nullptr;
    QPushButton *retry = nullptr, *cancelSummary = nullptr, *cancelRecognition = nullptr;
    QFrame *noticeDivider = nullptr;
    // left column
    QScrollArea *left = nullptr;
    FullRowDisclosure *templates = nullptr, *moreStyles = nullptr, *appearance = nullptr;
    QLabel *templateName = nullptr;
    QWidget *knowledgeTiles = nullptr, *plainTiles = nullptr;
    std::vector<std::pair<CaptureCardSeries, CardStyleTile *>> seriesTiles;
    std::vector<std::pair<CaptureCardStyle, CardStyleTile *>> styleTiles;
    QWidget *paletteRow = nullptr, *paperRow = nullptr, *customRow = nullptr, *dateRow = nullptr;
    QPushButton *palette = nullptr;
    QComboBox *paper = nullptr;
    QToolButton *format = nullptr;
    QLabel *sizeText = nullptr, *customHint = nullptr, *dateText = nullptr;
    QSpinBox *customWidth = nullptr, *customHeight = nullptr;
    QCheckBox *showDate = nullptr, *autoSeries = nullptr;
    QLabel *typography = nullptr;
    QPushButton *modeKnowledge = nullptr, *modeText = nullptr, *modeImage = nullptr;
    QWidget *modeRow = nullptr;
    QLabel *sourceLabel = nullptr, *imagesNotice = nullptr;
    Box *aiBox = nullptr;
    QLabel *longSource = nullptr, *providerNotice = nullptr;
    QPushButton *aiRecognize = nullptr, *summarize = nullptr;
    ModelButton *aiModel = nullptr;
    QToolButton *aiSettings = nullptr;
    GrowingField *heading = nullptr;
    QWidget *knowledgeSection = nullptr;
    QVBoxLayout *knowledgeLayout = nullptr;
    QWidget *bodySection = nullptr;
    QPushButton *bodyRecognize = nullptr;
    QPlainTextEdit *body = nullptr;
    QLabel *formatHint = nullptr, *imageHint = nullptr, *status = nullptr;
    QLineEdit *footer = nullptr;
    // preview
    PreviewCanvas *canvas = nullptr;
    QWidget *spinner = nullptr, *summaryOverlay = nullptr, *renderErrorBox = nullptr;
    QLabel *summaryProgress = nullptr, *overlayLongSource = nullptr, *renderError = nullptr;
    QLabel *pagination = nullptr, *pageCounter = nullptr, *previewSize = nullptr;
    QToolButton *previous = nullptr, *next = nullptr;
    // export bar
    QProgressBar *exportSpinner = nullptr;
    QLabel *saveStatus = nullptr;
    QPushButton *gallery = nullptr, *copy = nullptr, *share = nullptr;
    QToolButton *exportMenu = nullptr;
    std::vector<GrowingField *> pointFields;
    GrowingField *overview = nullptr, *annotation = nullptr, *revisionOriginal = nullptr,
                 *revisionReplacement = nullptr;
};

CaptureCardView::CaptureCardView(CaptureCardModel &model, CaptureCardViewHooks hooks, QWidget *parent)
    : QWidget(parent), model_(model), hooks_(std::move(hooks)), ui_(std::make_unique<Ui>()) {
    setObjectName(QStringLiteral("card.editor"));
    setFont(AppFonts::Points::body());
    setMinimumSize(820, 640);
    // The panels the model asks for on export: sheets over the card that
    // wait without a loop of their own. A capture hides our windows while
    // it runs; a dialog waiting in exec() would take that for a cancel, and
    // drop what the user was choosing.
    model_.chooseExportFile = [this](const QString &proposed, CaptureCardModel::FileAnswer answer) {
        auto *dialog = new QFileDialog(this, cap(CaptureUIKey::card_exportPage));
        dialog->setObjectName(QStringLiteral("card.exportFile"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilter(QStringLiteral("PNG (*.png)"));
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Pictures where there is one, else the home folder.
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        dialog->setDirectory(QDir(pictures).exists() ? pictures : QDir::homePath());
        dialog->selectFile(proposed);
        connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
            const QString path = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
            if (path.isEmpty()) return answer(std::nullopt);
            // The panel offers PNG only: a name typed without the extension gets it.
            answer(path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) ? path : path + QStringLiteral(".png"));
        });
        dialog->open();
    };
    model_.chooseExportFolder = [this](CaptureCardModel::FileAnswer answer) {
        auto *dialog = new QFileDialog(this, cap(CaptureUIKey::card_exportAll));
        dialog->setObjectName(QStringLiteral("card.exportFolder"));
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setLabelText(QFileDialog::Accept, cap(CaptureUIKey::card_exportAll));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
            const QString folder = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
            answer(folder.isEmpty() ? std::nullopt : std::optional<QString>(folder));
        });
        dialog->open();
    };
    model_.revealFolder = [](const QString &folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    build();
    shownId_ = model_.document().id;
    connect(&model_, &CaptureCardModel::changed, this, [this] { refresh(); });
    refresh();
}

CaptureCardView::~CaptureCardView() = default;

void CaptureCardView::build() {
    fill(this, WorkspaceTheme::current(ThemeColor::surface));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildHeader());
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    root->addWidget(divider);

    // Practice tip.
    ui_->practice = new QWidget(this);
    fill(ui_->practice, tinted(accent(), 0.06));
    {
        auto *row = new QHBoxLayout(ui_->practice);
        row->setContentsMargins(14, 8, 14, 8);
        row->setSpacing(10);
        row->addWidget(makeLabel(L10n::settings(SettingsUIKey::practice_cardTip), AppFonts::Points::caption(),
                                 ui_->practice, {.wraps = true}),
                       1);
        if (hooks_.showPractice) {
            auto *back = new QPushButton(L10n::settings(SettingsUIKey::practice_return), ui_->practice);
            connect(back, &QPushButton::clicked, this, [this] {
                if (const auto show = hooks_.showPractice) show();
            });
            row->addWidget(back);
        }
        auto *close = iconButton(QStringLiteral("xmark"), L10n::settings(SettingsUIKey::practice_close), ui_->practice);
        connect(close, &QToolButton::clicked, this, [this] { model_.setPracticeHint(false); });
        row->addWidget(close);
    }
    root->addWidget(ui_->practice);

    // Notice row.
    ui_->notice = new QWidget(this);
    fill(ui_->notice, tinted(QColor(0xFF9500), 0.08));
    {
        auto *row = new QHBoxLayout(ui_->notice);
        row->setContentsMargins(16, 10, 16, 10);
        row->setSpacing(10);
        auto *icon = new QLabel(ui_->notice);
        icon->setPixmap(
            symbolPixmap(QStringLiteral("exclamationmark.circle.fill"), 14, QColor(0xFF9500), devicePixelRatioF()));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(4);
        ui_->summaryNotice =
            makeLabel({}, AppFonts::Points::caption(), ui_->notice, {.wraps = true, .selectable = true});
        ui_->summaryNotice->setObjectName(QStringLiteral("card.summaryNotice"));
        ui_->storageError =
            makeLabel({}, AppFonts::Points::caption(), ui_->notice, {.wraps = true, .selectable = true});
        ui_->storageError->setObjectName(QStringLiteral("card.storageError"));
        texts->addWidget(ui_->summaryNotice);
        texts->addWidget(ui_->storageError);
        row->addLayout(texts, 1);
        row->addSpacing(8);
        ui_->retry = button(cap(CaptureUIKey::card_summaryRetry), {}, ui_->notice, QStringLiteral("card.summaryRetry"));
        connect(ui_->retry, &QPushButton::clicked, this, [this] { model_.summarize(); });
        row->addWidget(ui_->retry, 0, Qt::AlignTop);
    }
    root->addWidget(ui_->notice);
    ui_->noticeDivider = new QFrame(this);
    ui_->noticeDivider->setFrameShape(QFrame::HLine);
    root->addWidget(ui_->noticeDivider);

    // Busy row.
    ui_->busy = new QWidget(this);
    ui_->busy->setObjectName(QStringLiteral("card.operationStatus"));
    fill(ui_->busy, tinted(accent(), 0.06));
    {
        auto *row = new QHBoxLayout(ui_->busy);
        row->setContentsMargins(16, 9, 16, 9);
        row->setSpacing(10);
        auto *spin = new QProgressBar(ui_->busy);
        spin->setRange(0, 0);
        spin->setFixedSize(36, 8);
        spin->setTextVisible(false);
        row->addWidget(spin);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(3);
        ui_->busyMessage = makeLabel({}, AppFonts::Points::caption(), ui_->busy, {.wraps = true});
        ui_->blockedNotice = makeLabel({}, AppFonts::Points::caption(), ui_->busy,
                                       {.wraps = true, .ink = [] { return QColor(0xE07A00); }});
        ui_->blockedNotice->setObjectName(QStringLiteral("card.blockedNotice"));
        texts->addWidget(ui_->busyMessage);
        texts->addWidget(ui_->blockedNotice);
        row->addLayout(texts, 1);
        ui_->cancelSummary = new QPushButton(cap(CaptureUIKey::card_cancel), ui_->busy);
        connect(ui_->cancelSummary, &QPushButton::clicked, this, [this] { model_.cancelSummary(); });
        ui_->cancelRecognition = new QPushButton(cap(CaptureUIKey::card_cancel), ui_->busy);
        connect(ui_->cancelRecognition, &QPushButton::clicked, this, [this] { model_.cancelRecognition(); });
        row->addWidget(ui_->cancelSummary);
        row->addWidget(ui_->cancelRecognition);
    }
    root->addWidget(ui_->busy);

    // Main area.
    auto *main = new QHBoxLayout();
    main->setSpacing(0);
    ui_->left = new QScrollArea(this);
    ui_->left->setObjectName(QStringLiteral("card.editingColumn"));
    ui_->left->setFixedWidth(312);
    ui_->left->setWidgetResizable(true);
    ui_->left->setFrameShape(QFrame::NoFrame);
    ui_->left->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui_->left->setWidget(buildEditingColumn());
    fill(ui_->left->viewport(), WorkspaceTheme::current(ThemeColor::surface));
    main->addWidget(ui_->left);
    auto *split = new QFrame(this);
    split->setFrameShape(QFrame::VLine);
    main->addWidget(split);
    main->addWidget(buildPreview(), 1);
    root->addLayout(main, 1);
    auto *divider2 = new QFrame(this);
    divider2->setFrameShape(QFrame::HLine);
    root->addWidget(divider2);
    root->addWidget(buildExportBar());
}

QWidget *CaptureCardView::buildHeader() {
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    auto *icon = new QLabel(header);
    icon->setPixmap(symbolPixmap(QStringLiteral("rectangle.stack"), 18, accent(), devicePixelRatioF()));
    row->addWidget(icon);
    row->addWidget(makeLabel(cap(CaptureUIKey::card_title), AppFonts::points(16, QFont::DemiBold), header));
    row->addWidget(
        makeLabel(cap(CaptureUIKey::card_local), AppFonts::Points::caption(), header, {.tone = TextTone::secondary}));
    row->addStretch(1);
    if (hooks_.webSheet) {
        ui_->web =
            button(cap(CaptureUIKey::card_webTitle), QStringLiteral("link"), header, QStringLiteral("card.fromURL"));
        connect(ui_->web, &QPushButton::clicked, this, [this] {
            if (const auto sheet = hooks_.webSheet) sheet(model_, window());
        });
        row->addWidget(ui_->web);
    }
    ui_->source =
        button(cap(CaptureUIKey::card_source), QStringLiteral("photo"), header, QStringLiteral("card.source"));
    connect(ui_->source, &QPushButton::clicked, this, [this] { showSourcePopover(); });
    row->addWidget(ui_->source);
    ui_->sourceLink = iconButton(QStringLiteral("arrow.up.right.square"), cap(CaptureUIKey::card_webOpenSource), header,
                                 QStringLiteral("card.sourceLink"));
    connect(ui_->sourceLink, &QToolButton::clicked, this, [this] {
        const auto &url = model_.document().sourceURL;
        if (url && cardSourceAddressAccepted(*url)) QDesktopServices::openUrl(QUrl(url->trimmed()));
    });
    row->addWidget(ui_->sourceLink);
    ui_->original = button(cap(CaptureUIKey::card_originalText), QStringLiteral("text.alignleft"), header,
                           QStringLiteral("card.originalText"));
    connect(ui_->original, &QPushButton::clicked, this, [this] { showOriginalTextPopover(); });
    row->addWidget(ui_->original);
    ui_->drafts =
        button(cap(CaptureUIKey::card_drafts), QStringLiteral("clock"), header, QStringLiteral("card.drafts"));
    connect(ui_->drafts, &QPushButton::clicked, this, [this] { showDraftsPopover(); });
    row->addWidget(ui_->drafts);
    return header;
}

QWidget *CaptureCardView::buildTemplateArea() {
    auto *area = new QWidget();
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto makeGrid = [this](QWidget *parent, const std::vector<std::function<CardStyleTile *(QWidget *)>> &tiles) {
        auto *grid = new QGridLayout(parent);
        grid->setContentsMargins(0, 2, 0, 0);
        grid->setHorizontalSpacing(3);
        grid->setVerticalSpacing(6);
        int i = 0;
        for (const auto &make : tiles) {
            grid->addWidget(make(parent), i / 6, i % 6, Qt::AlignTop);
            ++i;
        }
        for (int c = 0; c < 6; ++c) grid->setColumnStretch(c, 1);
        Q_UNUSED(this);
    };
    using TileMaker = std::function<CardStyleTile *(QWidget *)>;
    auto seriesTile = [this](CaptureCardSeries series) -> TileMaker {
        return [this, series](QWidget *parent) {
            auto *tile = new CardStyleTile(seriesTitle(series), seriesSwatch(series), parent);
            tile->setObjectName(QStringLiteral("card.series.") + rawValue(series));
            connect(tile, &QAbstractButton::clicked, this, [this, series] { model_.setSeries(series); });
            ui_->seriesTiles.emplace_back(series, tile);
            return tile;
        };
    };
    auto styleTile = [this](CaptureCardStyle style) -> TileMaker {
        return [this, style](QWidget *parent) {
            auto *tile = new CardStyleTile(styleTitle(style), captureCardSwatch(style), parent);
            tile->setObjectName(QStringLiteral("card.style.") + rawValue(style));
            connect(tile, &QAbstractButton::clicked, this, [this, style] { model_.setStyle(style); });
            ui_->styleTiles.emplace_back(style, tile);
            return tile;
        };
    };
    using S = CaptureCardSeries;
    using St = CaptureCardStyle;
    auto *tilesContent = new QWidget();
    auto *tilesColumn = new QVBoxLayout(tilesContent);
    tilesColumn->setContentsMargins(0, 2, 0, 0);
    tilesColumn->setSpacing(4);
    ui_->knowledgeTiles = new QWidget(tilesContent);
    {
        auto *k = new QVBoxLayout(ui_->knowledgeTiles);
        k->setContentsMargins(0, 0, 0, 0);
        k->setSpacing(4);
        auto *main = new QWidget(ui_->knowledgeTiles);
        makeGrid(main, {seriesTile(S::illustrated), seriesTile(S::brief), seriesTile(S::manuscript),
                        seriesTile(S::journal), seriesTile(S::quote), seriesTile(S::reading)});
        k->addWidget(main);
        auto *more = new QWidget();
        makeGrid(more, {styleTile(St::jade), styleTile(St::graphite), styleTile(St::linen), seriesTile(S::sky),
                        seriesTile(S::peach)});
        ui_->moreStyles = new FullRowDisclosure(cap(CaptureUIKey::card_moreStyles), more, 0, 28, ui_->knowledgeTiles);
        ui_->moreStyles->row()->setFont(AppFonts::Points::body());
        k->addWidget(ui_->moreStyles);
    }
    tilesColumn->addWidget(ui_->knowledgeTiles);
    ui_->plainTiles = new QWidget(tilesContent);
    makeGrid(ui_->plainTiles, {styleTile(St::jade), styleTile(St::graphite), styleTile(St::linen)});
    tilesColumn->addWidget(ui_->plainTiles);

    ui_->templates = new FullRowDisclosure(cap(CaptureUIKey::card_style), tilesContent, 0, 28, area);
    ui_->templates->setObjectName(QStringLiteral("card.templatesDisclosure"));
    ui_->templates->row()->setFont(AppFonts::Points::heading());
    {
        auto *headerRow = new QHBoxLayout(ui_->templates->row());
        headerRow->setContentsMargins(0, 0, 4, 0);
        headerRow->addStretch(1);
        ui_->templateName =
            makeLabel({}, AppFonts::Points::heading(), ui_->templates->row(), {.tone = TextTone::secondary});
        ui_->templateName->setAttribute(Qt::WA_TransparentForMouseEvents);
        headerRow->addWidget(ui_->templateName);
    }
    ui_->templates->setExpanded(true);
    column->addWidget(ui_->templates);

    // The boxed panel.
    auto *panel = new Box(tinted(palette().color(QPalette::WindowText), 0.035), 10, area);
    auto *rows = new QVBoxLayout(panel);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(7);

    ui_->paperRow = new QWidget(panel);
    {
        auto *row = new QHBoxLayout(ui_->paperRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(caption(cap(CaptureUIKey::card_manuscriptPaper), ui_->paperRow, false));
        row->addStretch(1);
        ui_->paper = new QComboBox(ui_->paperRow);
        ui_->paper->setObjectName(QStringLiteral("card.paper"));
        ui_->paper->addItem(cap(CaptureUIKey::card_paperRuled));
        ui_->paper->addItem(cap(CaptureUIKey::card_paperGrid));
        ui_->paper->addItem(cap(CaptureUIKey::card_paperFolded));
        connect(ui_->paper, &QComboBox::activated, this, [this](int index) {
            CaptureCardDocument d = model_.document();
            d.manuscriptPaper = CaptureManuscriptPaper(index);
            model_.setDocument(d);
        });
        row->addWidget(ui_->paper);
    }
    rows->addWidget(ui_->paperRow);

    ui_->paletteRow = new QWidget(panel);
    {
        auto *row = new QHBoxLayout(ui_->paletteRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(caption(cap(CaptureUIKey::card_palette), ui_->paletteRow, false));
        row->addStretch(1);
        ui_->palette = new QPushButton(ui_->paletteRow);
        ui_->palette->setObjectName(QStringLiteral("card.palette"));
        ui_->palette->setFlat(true);
        ui_->palette->setIconSize(QSize(24, 18));
        connect(ui_->palette, &QPushButton::clicked, this, [this] { showPalettePopover(); });
        row->addWidget(ui_->palette);
    }
    rows->addWidget(ui_->paletteRow);

    {
        auto *row = new QHBoxLayout();
        row->setSpacing(8);
        row->addWidget(caption(cap(CaptureUIKey::card_format), panel, false));
        ui_->format = new QToolButton(panel);
        ui_->format->setObjectName(QStringLiteral("card.format"));
        ui_->format->setPopupMode(QToolButton::InstantPopup);
        ui_->format->setToolButtonStyle(Qt::ToolButtonTextOnly);
        ui_->format->setMaximumWidth(218);
        ui_->format->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *menu = new QMenu(ui_->format);
        for (CaptureCardFormat f : CardEnum<CaptureCardFormat>::allCases()) {
            QAction *action = menu->addAction(formatSizeLabel(f));
            action->setCheckable(true);
            action->setData(int(f));
            connect(action, &QAction::triggered, this, [this, f] {
                CaptureCardDocument d = model_.document();
                d.format = f;
                model_.setDocument(d);
            });
        }
        ui_->format->setMenu(menu);
        row->addWidget(ui_->format, 1);
        rows->addLayout(row);
    }
    {
        auto *row = new QHBoxLayout();
        ui_->sizeText = makeLabel({}, AppFonts::points(10, QFont::Normal, true), panel, {.tone = TextTone::secondary});
        ui_->sizeText->setObjectName(QStringLiteral("card.sizeLine"));
        row->addWidget(ui_->sizeText);
        row->addStretch(1);
        auto *info = new QLabel(panel);
        info->setPixmap(symbolPixmap(QStringLiteral("info.circle"), 12,
                                     WorkspaceTheme::current(ThemeColor::secondaryText), devicePixelRatioF()));
        info->setToolTip(cap(CaptureUIKey::card_sizeHint));
        info->setAccessibleName(cap(CaptureUIKey::card_sizeHint));
        row->addWidget(info);
        rows->addLayout(row);
    }
    ui_->customRow = new QWidget(panel);
    {
        auto *column2 = new QVBoxLayout(ui_->customRow);
        column2->setContentsMargins(0, 0, 0, 0);
        auto *row = new QHBoxLayout();
        auto makeField = [this](const QString &title, const QString &id) {
            auto *field = new QSpinBox(ui_->customRow);
            field->setObjectName(id);
            field->setAccessibleName(title);
            field->setToolTip(title);
            field->setRange(1, 99999);
            field->setGroupSeparatorShown(false);
            field->setButtonSymbols(QAbstractSpinBox::NoButtons);
            field->setKeyboardTracking(false);
            return field;
        };
        ui_->customWidth = makeField(cap(CaptureUIKey::card_width), QStringLiteral("card.customWidth"));
        ui_->customHeight = makeField(cap(CaptureUIKey::card_height), QStringLiteral("card.customHeight"));
        connect(ui_->customWidth, &QSpinBox::valueChanged, this, [this](int value) {
            CaptureCardDocument d = model_.document();
            if (d.customWidth == value) return;
            d.customWidth = value;
            model_.setDocument(d);
        });
        connect(ui_->customHeight, &QSpinBox::valueChanged, this, [this](int value) {
            CaptureCardDocument d = model_.document();
            if (d.customHeight == value) return;
            d.customHeight = value;
            model_.setDocument(d);
        });
        row->addWidget(ui_->customWidth, 1);
        row->addWidget(caption(QStringLiteral("\u00D7"), ui_->customRow, false));
        row->addWidget(ui_->customHeight, 1);
        row->addWidget(caption(QStringLiteral("px"), ui_->customRow, false));
        column2->addLayout(row);
        ui_->customHint = caption(cap(CaptureUIKey::card_customSizeHint), ui_->customRow);
        column2->addWidget(ui_->customHint);
    }
    rows->addWidget(ui_->customRow);
    ui_->dateRow = new QWidget(panel);
    {
        auto *row = new QHBoxLayout(ui_->dateRow);
        row->setContentsMargins(0, 0, 0, 0);
        ui_->showDate = new QCheckBox(cap(CaptureUIKey::card_showDate), ui_->dateRow);
        ui_->showDate->setObjectName(QStringLiteral("card.showDate"));
        connect(ui_->showDate, &QCheckBox::toggled, this, [this](bool on) {
            CaptureCardDocument d = model_.document();
            if (d.showsDate == on) return;
            d.showsDate = on;
            model_.setDocument(d);
        });
        row->addWidget(ui_->showDate);
        row->addStretch(1);
        ui_->dateText =
            makeLabel({}, AppFonts::points(10, QFont::Normal, true), ui_->dateRow, {.tone = TextTone::secondary});
        row->addWidget(ui_->dateText);
    }
    rows->addWidget(ui_->dateRow);
    column->addWidget(panel);
    return area;
}

QWidget *CaptureCardView::buildAIPanel() {
    ui_->aiBox = new Box(tinted(accent(), 0.07), 10, nullptr);
    auto *column = new QVBoxLayout(ui_->aiBox);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    ui_->longSource = caption(cap(CaptureUIKey::card_longSourceNotice), ui_->aiBox);
    column->addWidget(ui_->longSource);
    ui_->aiRecognize = button(cap(CaptureUIKey::card_recognize), QStringLiteral("text.viewfinder"), ui_->aiBox,
                              QStringLiteral("card.aiRecognize"));
    connect(ui_->aiRecognize, &QPushButton::clicked, this, [this] { model_.recognizeText(); });
    column->addWidget(ui_->aiRecognize, 0, Qt::AlignLeft);
    ui_->providerNotice = caption({}, ui_->aiBox);
    column->addWidget(ui_->providerNotice);
    auto *row = new QHBoxLayout();
    ui_->summarize = button({}, QStringLiteral("sparkles"), ui_->aiBox, QStringLiteral("card.summarize"));
    ui_->summarize->setDefault(true);
    connect(ui_->summarize, &QPushButton::clicked, this, [this] { model_.summarize(); });
    row->addWidget(ui_->summarize);
    row->addStretch(1);
    ui_->aiModel = new ModelButton(ui_->aiBox);
    ui_->aiModel->setObjectName(QStringLiteral("card.aiModel"));
    ui_->aiModel->setFont(AppFonts::Points::caption());
    ui_->aiModel->setIcon(
        symbolIcon(QStringLiteral("info.circle"), WorkspaceTheme::current(ThemeColor::secondaryText), 12));
    ui_->aiModel->setIconSize(QSize(12, 12));
    connect(ui_->aiModel, &QToolButton::clicked, this, [this] { showAIDetailsPopover(); });
    row->addWidget(ui_->aiModel);
    ui_->aiSettings = iconButton(QStringLiteral("gearshape"), cap(CaptureUIKey::card_configureAI), ui_->aiBox,
                                 QStringLiteral("card.aiSettings"));
    ui_->aiSettings->setAutoRaise(false);
    connect(ui_->aiSettings, &QToolButton::clicked, this, [this] { openAISettings(); });
    // Nothing to open the settings with: no control that does nothing.
    ui_->aiSettings->setVisible(bool(model_.services().showPage));
    row->addWidget(ui_->aiSettings);
    column->addLayout(row);
    return ui_->aiBox;
}

QWidget *CaptureCardView::buildEditingColumn() {
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    QWidget *templates = buildTemplateArea();
    templates->setParent(content);
    column->addWidget(templates);

    auto *appearanceContent = new QWidget();
    {
        auto *c = new QVBoxLayout(appearanceContent);
        c->setContentsMargins(0, 8, 0, 0);
        c->setSpacing(10);
        ui_->autoSeries = new QCheckBox(cap(CaptureUIKey::card_autoSeries), appearanceContent);
        ui_->autoSeries->setObjectName(QStringLiteral("card.autoSeries"));
        ui_->autoSeries->setToolTip(cap(CaptureUIKey::card_seriesHint));
        connect(ui_->autoSeries, &QCheckBox::toggled, this, [this](bool on) {
            if (model_.document().automaticSeries.value_or(false) != on) model_.setAutomaticSeries(on);
        });
        c->addWidget(ui_->autoSeries);
        c->addWidget(new CaptureCardAppearanceOptions(model_, appearanceContent));
    }
    ui_->appearance = new FullRowDisclosure(cap(CaptureUIKey::card_moreAppearance), appearanceContent, 0, 28, content);
    ui_->appearance->setObjectName(QStringLiteral("card.appearanceDisclosure"));
    ui_->appearance->row()->setFont(AppFonts::Points::heading());
    column->addWidget(ui_->appearance);

    ui_->typography = caption({}, content);
    ui_->typography->setObjectName(QStringLiteral("card.typographySummary"));
    column->addWidget(ui_->typography);

    ui_->modeRow = new QWidget(content);
    {
        auto *row = new QHBoxLayout(ui_->modeRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto *group = new QButtonGroup(ui_->modeRow);
        group->setExclusive(true);
        auto segment = [this, group, row](CaptureUIKey key, CaptureCardMode mode, const QString &id) {
            auto *b = new QPushButton(cap(key), ui_->modeRow);
            b->setCheckable(true);
            b->setObjectName(id);
            group->addButton(b);
            row->addWidget(b, 1);
            connect(b, &QPushButton::clicked, this, [this, mode] {
                CaptureCardDocument d = model_.document();
                if (d.mode == mode) return;
                d.mode = mode;
                model_.setDocument(d);
            });
            return b;
        };
        ui_->modeKnowledge = segment(CaptureUIKey::card_knowledgeMode, CaptureCardMode::knowledge,
                                     QStringLiteral("card.mode.knowledge"));
        ui_->modeText = segment(CaptureUIKey::card_textMode, CaptureCardMode::text, QStringLiteral("card.mode.text"));
        ui_->modeImage =
            segment(CaptureUIKey::card_imageMode, CaptureCardMode::image, QStringLiteral("card.mode.image"));
        ui_->modeRow->setAccessibleName(cap(CaptureUIKey::card_mode));
    }
    column->addWidget(ui_->modeRow);

    ui_->sourceLabel = caption({}, content, false);
    column->addWidget(ui_->sourceLabel);
    ui_->imagesNotice = caption(cap(CaptureUIKey::card_textImagesNotice), content);
    column->addWidget(ui_->imagesNotice);
    QWidget *ai = buildAIPanel();
    ai->setParent(content);
    column->addWidget(ai);

    // Heading.
    {
        column->addWidget(caption(cap(CaptureUIKey::card_heading), content, false));
        ui_->heading = new GrowingField(cap(CaptureUIKey::card_headingPlaceholder), 1, 4, content);
        ui_->heading->setObjectName(QStringLiteral("card.heading"));
        connect(ui_->heading, &QPlainTextEdit::textChanged, this, [this] {
            CaptureCardDocument d = model_.document();
            const QString text = ui_->heading->toPlainText();
            if (d.title == text) return;
            d.title = text;
            model_.setDocument(d);
        });
        column->addWidget(ui_->heading);
    }

    ui_->knowledgeSection = new QWidget(content);
    ui_->knowledgeLayout = new QVBoxLayout(ui_->knowledgeSection);
    ui_->knowledgeLayout->setContentsMargins(0, 0, 0, 0);
    ui_->knowledgeLayout->setSpacing(7);
    column->addWidget(ui_->knowledgeSection);

    ui_->bodySection = new QWidget(content);
    {
        auto *c = new QVBoxLayout(ui_->bodySection);
        c->setContentsMargins(0, 0, 0, 0);
        c->setSpacing(8);
        auto *row = new QHBoxLayout();
        row->addWidget(caption(cap(CaptureUIKey::card_body), ui_->bodySection, false));
        row->addStretch(1);
        ui_->bodyRecognize = new QPushButton(cap(CaptureUIKey::card_recognize), ui_->bodySection);
        ui_->bodyRecognize->setObjectName(QStringLiteral("card.recognize"));
        ui_->bodyRecognize->setToolTip(cap(CaptureUIKey::card_recognizeHint));
        connect(ui_->bodyRecognize, &QPushButton::clicked, this, [this] { model_.recognizeText(); });
        row->addWidget(ui_->bodyRecognize);
        c->addLayout(row);
        ui_->body = new QPlainTextEdit(ui_->bodySection);
        ui_->body->setObjectName(QStringLiteral("card.body"));
        ui_->body->setMinimumHeight(220);
        ui_->body->setFont(AppFonts::Points::body());
        connect(ui_->body, &QPlainTextEdit::textChanged, this, [this] {
            CaptureCardDocument d = model_.document();
            const QString text = ui_->body->toPlainText();
            if (d.body == text) return;
            d.body = text;
            model_.setDocument(d);
        });
        c->addWidget(ui_->body);
        ui_->formatHint = caption(cap(CaptureUIKey::card_formatHint), ui_->bodySection);
        c->addWidget(ui_->formatHint);
    }
    column->addWidget(ui_->bodySection);
    ui_->imageHint = caption(cap(CaptureUIKey::card_imageHint), content);
    column->addWidget(ui_->imageHint);

    column->addWidget(caption(cap(CaptureUIKey::card_footer), content, false));
    ui_->footer = new QLineEdit(content);
    ui_->footer->setObjectName(QStringLiteral("card.footer"));
    ui_->footer->setPlaceholderText(cap(CaptureUIKey::card_footerPlaceholder));
    connect(ui_->footer, &QLineEdit::textEdited, this, [this](const QString &text) {
        CaptureCardDocument d = model_.document();
        d.footer = text;
        model_.setDocument(d);
    });
    column->addWidget(ui_->footer);
    ui_->status = makeLabel({}, AppFonts::Points::caption(), content,
                            {.tone = TextTone::secondary, .wraps = true, .selectable = true});
    ui_->status->setObjectName(QStringLiteral("card.status"));
    column->addWidget(ui_->status);
    column->addStretch(1);
    return content;
}

void CaptureCardView::rebuildKnowledgeEditor() {
    const CaptureCardDocument &d = model_.document();
    QString key;
    if (d.mode == CaptureCardMode::knowledge && d.knowledge) {
        // Rebuilt when the fields change in kind or number, or the read-only texts change.
        QStringList parts{d.id.toString(), d.series ? rawValue(*d.series) : QString(),
                          d.knowledge->excerpt.value_or(QString())};
        for (const auto &point : d.knowledge->points) parts << point.evidence;
        key = parts.join(QChar(0x1F));
    }
    if (key == knowledgeKey_) return;
    knowledgeKey_ = key;
    while (QLayoutItem *item = ui_->knowledgeLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    ui_->pointFields.clear();
    ui_->overview = ui_->annotation = ui_->revisionOriginal = ui_->revisionReplacement = nullptr;
    if (key.isEmpty()) return;
    QWidget *host = ui_->knowledgeSection;
    const CaptureCardKnowledge &k = *d.knowledge;
    auto add = [this](QWidget *w) { ui_->knowledgeLayout->addWidget(w); };
    auto writeKnowledge = [this](const std::function<void(CaptureCardKnowledge &)> &change) {
        CaptureCardDocument doc = model_.document();
        if (!doc.knowledge) return;
        change(*doc.knowledge);
        model_.setDocument(doc);
    };
    if (k.excerpt && d.series) {
        add(caption(cap(CaptureUIKey::card_sourceExcerpt), host, false));
        add(makeLabel(*k.excerpt, AppFonts::Points::caption(), host, {.wraps = true, .selectable = true}));
    }
    add(caption(cap(CaptureUIKey::card_overview), host, false));
    ui_->overview = new GrowingField(cap(CaptureUIKey::card_overview), 2, 5, host);
    ui_->overview->setObjectName(QStringLiteral("card.overview"));
    ui_->overview->setTextIfChanged(k.summary);
    connect(ui_->overview, &QPlainTextEdit::textChanged, this, [this, writeKnowledge] {
        const QString text = ui_->overview->toPlainText();
        writeKnowledge([&](CaptureCardKnowledge &kn) { kn.summary = text; });
    });
    add(ui_->overview);
    add(caption(cap(CaptureUIKey::card_keyPoints), host, false));
    for (std::size_t i = 0; i < k.points.size(); ++i) {
        auto *field = new GrowingField(cap(CaptureUIKey::card_point), 2, 5, host);
        field->setObjectName(QStringLiteral("card.point.%1").arg(i));
        field->setTextIfChanged(k.points[i].text);
        connect(field, &QPlainTextEdit::textChanged, this, [field, i, writeKnowledge] {
            const QString text = field->toPlainText();
            writeKnowledge([&](CaptureCardKnowledge &kn) {
                if (i < kn.points.size()) kn.points[i].text = text;
            });
        });
        ui_->pointFields.push_back(field);
        add(field);
    }
    if (d.series) {
        const CaptureUIKey label = d.isManuscript()                         ? CaptureUIKey::card_manuscriptAnnotation
                                   : d.series == CaptureCardSeries::reading ? CaptureUIKey::card_personalReflection
                                                                            : CaptureUIKey::card_annotation;
        add(caption(cap(label), host, false));
        ui_->annotation = new GrowingField(cap(CaptureUIKey::card_annotationHint), 2, 5, host);
        ui_->annotation->setObjectName(QStringLiteral("card.annotation"));
        ui_->annotation->setTextIfChanged(d.annotation.value_or(QString()));
        connect(ui_->annotation, &QPlainTextEdit::textChanged, this, [this] {
            CaptureCardDocument doc = model_.document();
            doc.annotation = ui_->annotation->toPlainText();
            model_.setDocument(doc);
        });
        add(ui_->annotation);
    }
    if (d.isManuscript()) {
        auto *fields = new QWidget();
        auto *c = new QVBoxLayout(fields);
        c->setContentsMargins(0, 6, 0, 0);
        c->setSpacing(7);
        ui_->revisionOriginal = new GrowingField(cap(CaptureUIKey::card_revisionOriginal), 1, 3, fields);
        ui_->revisionOriginal->setTextIfChanged(d.manuscriptOriginal.value_or(QString()));
        connect(ui_->revisionOriginal, &QPlainTextEdit::textChanged, this, [this] {
            CaptureCardDocument doc = model_.document();
            doc.manuscriptOriginal = ui_->revisionOriginal->toPlainText();
            model_.setDocument(doc);
        });
        ui_->revisionReplacement = new GrowingField(cap(CaptureUIKey::card_revisionReplacement), 1, 3, fields);
        ui_->revisionReplacement->setTextIfChanged(d.manuscriptReplacement.value_or(QString()));
        connect(ui_->revisionReplacement, &QPlainTextEdit::textChanged, this, [this] {
            CaptureCardDocument doc = model_.document();
            doc.manuscriptReplacement = ui_->revisionReplacement->toPlainText();
            model_.setDocument(doc);
        });
        c->addWidget(ui_->revisionOriginal);
        c->addWidget(ui_->revisionReplacement);
        c->addWidget(caption(cap(CaptureUIKey::card_revisionHint), fields));
        auto *group = new FullRowDisclosure(cap(CaptureUIKey::card_manuscriptRevision), fields, 0, 28, host);
        group->setFont(AppFonts::Points::caption());
        add(group);
    }
    auto *evidence = new QWidget();
    {
        auto *c = new QVBoxLayout(evidence);
        c->setContentsMargins(0, 8, 0, 0);
        c->setSpacing(12);
        for (const auto &point : k.points)
            c->addWidget(makeLabel(point.evidence, AppFonts::Points::caption(), evidence,
                                   {.tone = TextTone::secondary, .wraps = true, .selectable = true}));
    }
    auto *group = new FullRowDisclosure(cap(CaptureUIKey::card_pointEvidence), evidence, 0, 28, host);
    group->setObjectName(QStringLiteral("card.evidence"));
    group->setFont(AppFonts::Points::caption());
    add(group);
}

QWidget *CaptureCardView::buildPreview() {
    auto *right = new QWidget(this);
    fill(right, WorkspaceTheme::current(ThemeColor::canvas));
    auto *column = new QVBoxLayout(right);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    ui_->canvas = new PreviewCanvas(right);
    column->addWidget(ui_->canvas, 1);
    auto *canvasLayout = new QGridLayout(ui_->canvas);
    // Overlays, centred over the page.
    ui_->spinner = overlayFrame(ui_->canvas, 10, tinted(WorkspaceTheme::current(ThemeColor::surface), 0.9));
    {
        auto *l = new QVBoxLayout(ui_->spinner);
        l->setContentsMargins(12, 12, 12, 12);
        auto *bar = new QProgressBar(ui_->spinner);
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(48, 8);
        l->addWidget(bar);
    }
    canvasLayout->addWidget(ui_->spinner, 0, 0, Qt::AlignCenter);
    ui_->summaryOverlay = overlayFrame(ui_->canvas, 14, WorkspaceTheme::current(ThemeColor::surface));
    ui_->summaryOverlay->setObjectName(QStringLiteral("card.summaryOverlay"));
    ui_->summaryOverlay->setMaximumWidth(330);
    {
        auto *l = new QVBoxLayout(ui_->summaryOverlay);
        l->setContentsMargins(14, 14, 14, 14);
        l->setSpacing(12);
        auto *bar = new QProgressBar(ui_->summaryOverlay);
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(60, 8);
        l->addWidget(bar, 0, Qt::AlignHCenter);
        ui_->summaryProgress =
            makeLabel({}, AppFonts::points(10, QFont::Normal, true), ui_->summaryOverlay, {.wraps = true});
        ui_->summaryProgress->setAlignment(Qt::AlignCenter);
        l->addWidget(ui_->summaryProgress);
        ui_->overlayLongSource = caption(cap(CaptureUIKey::card_longSourceNotice), ui_->summaryOverlay);
        ui_->overlayLongSource->setAlignment(Qt::AlignCenter);
        l->addWidget(ui_->overlayLongSource);
        auto *cancel = new QPushButton(cap(CaptureUIKey::card_cancel), ui_->summaryOverlay);
        connect(cancel, &QPushButton::clicked, this, [this] { model_.cancelSummary(); });
        l->addWidget(cancel, 0, Qt::AlignHCenter);
    }
    canvasLayout->addWidget(ui_->summaryOverlay, 0, 0, Qt::AlignCenter);
    ui_->renderErrorBox = overlayFrame(ui_->canvas, 12, tinted(WorkspaceTheme::current(ThemeColor::surface), 0.92));
    {
        auto *l = new QVBoxLayout(ui_->renderErrorBox);
        l->setContentsMargins(14, 14, 14, 14);
        ui_->renderError = makeLabel({}, AppFonts::Points::caption(), ui_->renderErrorBox, {.wraps = true});
        ui_->renderError->setObjectName(QStringLiteral("card.renderError"));
        ui_->renderError->setMaximumWidth(320);
        l->addWidget(ui_->renderError);
    }
    canvasLayout->addWidget(ui_->renderErrorBox, 0, 0, Qt::AlignCenter);

    ui_->pagination = caption(cap(CaptureUIKey::card_paginationNotice), right);
    ui_->pagination->setAlignment(Qt::AlignCenter);
    column->addWidget(ui_->pagination);
    auto *pager = new QHBoxLayout();
    pager->setSpacing(14);
    ui_->previous = iconButton(QStringLiteral("chevron.left"), cap(CaptureUIKey::card_previous), right,
                               QStringLiteral("card.previous"));
    connect(ui_->previous, &QToolButton::clicked, this, [this] { showPreviousPage(); });
    ui_->pageCounter = makeLabel({}, AppFonts::points(10, QFont::Normal, true), right);
    ui_->pageCounter->setObjectName(QStringLiteral("card.pageCounter"));
    ui_->next =
        iconButton(QStringLiteral("chevron.right"), cap(CaptureUIKey::card_next), right, QStringLiteral("card.next"));
    connect(ui_->next, &QToolButton::clicked, this, [this] { showNextPage(); });
    pager->addWidget(ui_->previous);
    pager->addWidget(ui_->pageCounter);
    pager->addWidget(ui_->next);
    pager->addStretch(1);
    ui_->previewSize = makeLabel({}, AppFonts::points(10, QFont::Normal, true), right, {.tone = TextTone::secondary});
    ui_->previewSize->setObjectName(QStringLiteral("card.previewSize"));
    pager->addWidget(ui_->previewSize);
    column->addLayout(pager);
    return right;
}

QWidget *CaptureCardView::buildExportBar() {
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);
    ui_->exportSpinner = new QProgressBar(bar);
    ui_->exportSpinner->setRange(0, 0);
    ui_->exportSpinner->setTextVisible(false);
    ui_->exportSpinner->setFixedSize(36, 8);
    row->addWidget(ui_->exportSpinner);
    ui_->saveStatus = makeLabel({}, AppFonts::Points::caption(), bar, {.tone = TextTone::secondary});
    ui_->saveStatus->setObjectName(QStringLiteral("card.saveStatus"));
    row->addWidget(ui_->saveStatus);
    row->addStretch(1);
    ui_->gallery = button({}, {}, bar, QStringLiteral("card.saveGallery"));
    ui_->gallery->setToolTip(cap(CaptureUIKey::card_saveGalleryHint));
    connect(ui_->gallery, &QPushButton::clicked, this, [this] { model_.saveToGallery(); });
    row->addWidget(ui_->gallery);
    ui_->copy = button(cap(CaptureUIKey::card_copy), QStringLiteral("doc.on.doc"), bar, QStringLiteral("card.copy"));
    connect(ui_->copy, &QPushButton::clicked, this, [this] { copyCard(); });
    row->addWidget(ui_->copy);
    ui_->exportMenu = new QToolButton(bar);
    ui_->exportMenu->setObjectName(QStringLiteral("card.export"));
    ui_->exportMenu->setText(cap(CaptureUIKey::card_export));
    ui_->exportMenu->setIcon(
        symbolIcon(QStringLiteral("square.and.arrow.down"), palette().color(QPalette::ButtonText), 14));
    ui_->exportMenu->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ui_->exportMenu->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(ui_->exportMenu);
    QAction *page = menu->addAction(cap(CaptureUIKey::card_exportPage));
    page->setObjectName(QStringLiteral("card.exportPage"));
    connect(page, &QAction::triggered, this, [this] { model_.exportCurrentPage(); });
    QAction *all = menu->addAction(cap(CaptureUIKey::card_exportAll));
    all->setObjectName(QStringLiteral("card.exportAll"));
    connect(all, &QAction::triggered, this, [this] { model_.exportAllPages(); });
    ui_->exportMenu->setMenu(menu);
    row->addWidget(ui_->exportMenu);
    ui_->share = button(cap(CaptureUIKey::card_share), QStringLiteral("link"), bar, QStringLiteral("card.share"));
    ui_->share->setToolTip(cap(CaptureUIKey::card_shareHint));
    ui_->share->setDefault(true);
    ui_->share->setVisible(bool(model_.services().share));
    connect(ui_->share, &QPushButton::clicked, this, [this] { shareCard(); });
    row->addWidget(ui_->share);
    return bar;
}

void CaptureCardView::refreshTemplates() {
    const CaptureCardDocument &d = model_.document();
    const bool knowledge = d.mode == CaptureCardMode::knowledge;
    ui_->knowledgeTiles->setVisible(knowledge);
    ui_->plainTiles->setVisible(!knowledge);
    for (auto &[series, tile] : ui_->seriesTiles) tile->setSelected(d.series == series);
    for (auto &[style, tile] : ui_->styleTiles) tile->setSelected(d.style == style && (!d.series || !knowledge));
    ui_->templateName->setText(knowledge && d.series ? seriesTitle(*d.series) : styleTitle(d.style));
    const bool manuscript = d.isManuscript();
    ui_->paperRow->setVisible(manuscript);
    ui_->paletteRow->setVisible(!manuscript);
    ui_->paper->setCurrentIndex(int(d.manuscriptPaper.value_or(CaptureManuscriptPaper::ruled)));
    const CaptureCardPalette shown = resolvedPalette(d);
    {
        QPixmap miniature(QSize(48, 36));
        miniature.setDevicePixelRatio(2);
        miniature.fill(Qt::transparent);
        QPainter p(&miniature);
        paintPalettePreview(p, QRectF(0, 0, 24, 18), shown);
        p.end();
        ui_->palette->setIcon(QIcon(miniature));
        ui_->palette->setText(paletteTitle(shown) + QStringLiteral("  \u25BE"));
    }
    const CaptureCardFormat format = shownFormat(d);
    ui_->format->setText(formatTitle(format));
    for (QAction *action : ui_->format->menu()->actions()) action->setChecked(action->data().toInt() == int(format));
    const QSize canvas = d.canvasSize();
    ui_->sizeText->setText(d.format == CaptureCardFormat::long_
                               ? QStringLiteral("1080 \u00D7 auto")
                               : QStringLiteral("%1 \u00D7 %2 px").arg(canvas.width()).arg(canvas.height()));
    const bool custom = d.format == CaptureCardFormat::custom;
    ui_->customRow->setVisible(custom);
    if (custom) {
        const QSignalBlocker a(ui_->customWidth), b(ui_->customHeight);
        if (!ui_->customWidth->hasFocus()) ui_->customWidth->setValue(int(d.customWidth.value_or(1080)));
        if (!ui_->customHeight->hasFocus()) ui_->customHeight->setValue(int(d.customHeight.value_or(1440)));
    }
    const bool flexible = usesFlexibleLayout(d);
    ui_->dateRow->setVisible(flexible);
    {
        const QSignalBlocker block(ui_->showDate);
        ui_->showDate->setChecked(d.showsDate.value_or(true));
    }
    ui_->dateText->setVisible(d.showsDate.value_or(true));
    ui_->dateText->setText(cardDateText(d));
}

void CaptureCardView::refresh() {
    CaptureCardModel &m = model_;
    const CaptureCardDocument &d = m.document();
    // Notices of a refused action last while the card is busy.
    const bool busy = m.isBusy();
    if (wasBusy_ && !busy && !m.blockedActionNotice().isEmpty()) {
        wasBusy_ = busy;
        m.setBlockedActionNotice(QString());
        return; // refreshed again by the change
    }
    wasBusy_ = busy;
    if (d.id != shownId_) {
        shownId_ = d.id;
        ui_->moreStyles->setExpanded(false);
    }
    const bool working = m.preparing() || m.recognizing() || m.summarizing();

    // Header.
    if (ui_->web) ui_->web->setEnabled(!working && !m.exporting());
    ui_->source->setVisible(d.sourcePNG || !d.inputKind);
    ui_->source->setEnabled(d.sourcePNG.has_value());
    const bool link = d.sourceURL && cardSourceAddressAccepted(*d.sourceURL);
    ui_->sourceLink->setVisible(link);
    if (link) ui_->sourceLink->setToolTip(*d.sourceURL);
    ui_->original->setText(d.inputKind ? cap(CaptureUIKey::card_originalContent)
                                       : cap(CaptureUIKey::card_originalText));
    ui_->original->setEnabled(!m.summarySourceText().isEmpty());
    ui_->drafts->setEnabled(!m.exporting() && !m.preparing());

    // Rows.
    ui_->practice->setVisible(m.practiceHint());
    const bool notice = !m.summaryNotice().isEmpty() || !m.storageError().isEmpty();
    ui_->notice->setVisible(notice);
    ui_->noticeDivider->setVisible(notice);
    ui_->summaryNotice->setText(m.summaryNotice());
    ui_->summaryNotice->setVisible(!m.summaryNotice().isEmpty());
    ui_->storageError->setText(m.storageError());
    ui_->storageError->setVisible(!m.storageError().isEmpty());
    ui_->retry->setVisible(!m.summaryNotice().isEmpty());
    ui_->retry->setEnabled(m.canSummarize());
    ui_->busy->setVisible(busy);
    ui_->busyMessage->setText(m.busyMessage());
    ui_->blockedNotice->setText(m.blockedActionNotice());
    ui_->blockedNotice->setVisible(!m.blockedActionNotice().isEmpty());
    ui_->cancelSummary->setVisible(m.summarizing());
    ui_->cancelRecognition->setVisible(m.recognizing());

    // Editing column.
    ui_->left->setEnabled(!m.exporting());
    refreshTemplates();
    ui_->autoSeries->setVisible(d.mode == CaptureCardMode::knowledge);
    {
        const QSignalBlocker block(ui_->autoSeries);
        ui_->autoSeries->setChecked(d.automaticSeries.value_or(false));
    }
    const bool customTypography = hasCustomTypography(d);
    ui_->typography->setVisible(customTypography);
    if (customTypography) ui_->typography->setText(typographySummary(d));
    ui_->modeImage->setVisible(d.sourcePNG || !d.inputKind);
    ui_->modeKnowledge->setChecked(d.mode == CaptureCardMode::knowledge);
    ui_->modeText->setChecked(d.mode == CaptureCardMode::text);
    ui_->modeImage->setChecked(d.mode == CaptureCardMode::image);
    ui_->modeRow->setEnabled(!working);
    ui_->modeRow->setToolTip(d.mode == CaptureCardMode::knowledge ? cap(CaptureUIKey::card_knowledgeHint)
                                                                  : cap(CaptureUIKey::card_structureHint));
    const bool hasLabel = d.sourceLabel && !d.sourceLabel->isEmpty();
    ui_->sourceLabel->setVisible(hasLabel);
    if (hasLabel) {
        ui_->sourceLabel->setText(ui_->sourceLabel->fontMetrics().elidedText(*d.sourceLabel, Qt::ElideRight, 270));
        ui_->sourceLabel->setToolTip(*d.sourceLabel);
    }
    ui_->imagesNotice->setVisible(d.omittedSourceImages.value_or(false));

    // AI panel.
    ui_->aiBox->setVisible(d.mode == CaptureCardMode::knowledge || d.inputKind.has_value());
    ui_->longSource->setVisible(d.summarySource.has_value());
    ui_->aiRecognize->setVisible(m.summarySourceText().isEmpty() && d.sourcePNG);
    ui_->aiRecognize->setEnabled(!m.preparing() && !m.recognizing());
    {
        const platform::UserDefaults &defaults = platform::UserDefaults::standard();
        const AIProviderKind provider = AIProvider::current(defaults);
        CaptureUIKey key = CaptureUIKey::card_localSummaryNotice;
        if (provider == AIProviderKind::off)
            key = CaptureUIKey::card_configureNotice;
        else if (isCloud(provider) || provider == AIProviderKind::localCLI)
            key = d.inputKind ? CaptureUIKey::card_sendContentNotice : CaptureUIKey::card_sendTextNotice;
        ui_->providerNotice->setText(cap(key));
        const QString modelName = provider == AIProviderKind::ollama ? AIProvider::ollamaModel(defaults)
                                                                     : AIProvider::model(provider, defaults);
        ui_->aiModel->setFullText(modelName);
    }
    ui_->summarize->setText(d.knowledge ? cap(CaptureUIKey::card_regenerateKnowledge)
                                        : cap(CaptureUIKey::card_generateKnowledge));
    ui_->summarize->setEnabled(m.canSummarize());

    ui_->heading->setTextIfChanged(d.title);
    ui_->heading->setEnabled(!m.recognizing() && !m.summarizing());
    rebuildKnowledgeEditor();
    // Fields of the knowledge editor follow what a summary or another window wrote.
    if (d.knowledge) {
        if (ui_->overview) ui_->overview->setTextIfChanged(d.knowledge->summary);
        for (std::size_t i = 0; i < ui_->pointFields.size() && i < d.knowledge->points.size(); ++i)
            ui_->pointFields[i]->setTextIfChanged(d.knowledge->points[i].text);
    }
    if (ui_->annotation) ui_->annotation->setTextIfChanged(d.annotation.value_or(QString()));
    if (ui_->revisionOriginal) ui_->revisionOriginal->setTextIfChanged(d.manuscriptOriginal.value_or(QString()));
    if (ui_->revisionReplacement)
        ui_->revisionReplacement->setTextIfChanged(d.manuscriptReplacement.value_or(QString()));
    ui_->knowledgeSection->setVisible(d.mode == CaptureCardMode::knowledge && d.knowledge);
    ui_->knowledgeSection->setEnabled(!m.summarizing());
    ui_->bodySection->setVisible(d.mode == CaptureCardMode::text);
    ui_->bodyRecognize->setVisible(d.sourcePNG.has_value());
    ui_->bodyRecognize->setEnabled(!m.preparing() && !m.recognizing() && d.body.isEmpty());
    if (ui_->body->toPlainText() != d.body) {
        const QSignalBlocker block(ui_->body);
        ui_->body->setPlainText(d.body);
    }
    ui_->body->setEnabled(!m.recognizing() && !m.summarizing());
    ui_->formatHint->setVisible(!d.literalText.value_or(false));
    ui_->imageHint->setVisible(d.mode == CaptureCardMode::image);
    if (ui_->footer->text() != d.footer) ui_->footer->setText(d.footer);
    ui_->status->setVisible(!m.status().isEmpty() && m.summaryNotice().isEmpty());
    ui_->status->setText(m.status());

    // Preview.
    const double opacity = m.summarizing() ? 0.2 : !m.renderError().isEmpty() ? 0.3 : 1.0;
    ui_->canvas->set(m.preview(), opacity);
    ui_->spinner->setVisible(m.rendering() && !m.summarizing());
    ui_->summaryOverlay->setVisible(m.summarizing());
    ui_->summaryProgress->setText(m.summaryProgress());
    ui_->overlayLongSource->setVisible(d.summarySource.has_value());
    ui_->renderErrorBox->setVisible(!m.renderError().isEmpty());
    ui_->renderError->setText(m.renderError());
    const int pages = m.pageCount();
    ui_->pagination->setVisible(m.layout() && m.layout()->pages.size() >= 2);
    ui_->previous->setEnabled(m.selectedPage() > 0 && !m.rendering());
    ui_->next->setEnabled(m.selectedPage() + 1 < pages && !m.rendering());
    ui_->pageCounter->setText(
        cap(CaptureUIKey::card_page, {QString::number(m.selectedPage() + 1), QString::number(pages)}));
    const QSize size = m.preview().isNull() ? d.canvasSize() : m.preview().size();
    ui_->previewSize->setText(sizeLine(size.width(), size.height()));

    // Export bar.
    ui_->exportSpinner->setVisible(m.exporting());
    ui_->saveStatus->setText(!m.storageError().isEmpty() ? cap(CaptureUIKey::card_notSaved)
                             : m.hasUnsavedChanges()     ? cap(CaptureUIKey::card_draftPending)
                                                         : cap(CaptureUIKey::card_draftSaved));
    const bool saved = m.isSavedToGallery();
    ui_->gallery->setText(saved ? cap(CaptureUIKey::card_gallerySaved) : cap(CaptureUIKey::card_saveGallery));
    ui_->gallery->setIcon(symbolIcon(saved ? QStringLiteral("checkmark.circle") : QStringLiteral("photo.badge.plus"),
                                     palette().color(QPalette::ButtonText), 14));
    const bool canExport = m.canExport();
    ui_->gallery->setEnabled(canExport && !saved);
    ui_->copy->setEnabled(canExport);
    ui_->exportMenu->setEnabled(canExport);
    ui_->share->setEnabled(canExport);
}

void CaptureCardView::showPreviousPage() {
    model_.selectPage(model_.selectedPage() - 1);
}

void CaptureCardView::showNextPage() {
    model_.selectPage(model_.selectedPage() + 1);
}

void CaptureCardView::copyCard() {
    if (!model_.canExport() || model_.preview().isNull()) return;
    model_.copyImage(model_.preview());
}

void CaptureCardView::shareCard() {
    if (!model_.canExport() || !model_.layout()) return;
    model_.sharePages();
}

void CaptureCardView::openAISettings() {
    if (model_.services().showPage) model_.services().showPage(WorkspacePage::ai);
}

void CaptureCardView::showSourcePopover() {
    const auto &png = model_.document().sourcePNG;
    if (!png) return;
    auto *content = new QLabel();
    QImage image = QImage::fromData(*png, "PNG");
    if (!image.isNull()) {
        QPixmap pixmap = QPixmap::fromImage(
            image.scaled(QSize(520, 380) * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        content->setPixmap(pixmap);
    }
    content->setFixedSize(520, 380);
    content->setAlignment(Qt::AlignCenter);
    cardPopover(ui_->source, content, 16)->setObjectName(QStringLiteral("card.sourcePopover"));
}

void CaptureCardView::showOriginalTextPopover() {
    const QString text = model_.document().sourceText.value_or(model_.summarySourceText());
    if (model_.summarySourceText().isEmpty()) return;
    // Laid out a bounded piece at a time, only what is in view: a label lays
    // out its whole text at once.
    auto *view = new PlainReadingView();
    view->setObjectName(QStringLiteral("card.originalTextView"));
    view->setFixedSize(520, 380);
    view->setFont(AppFonts::Points::body());
    view->setTextMargin(18);
    view->setText(text);
    cardPopover(ui_->original, view, 0)->setObjectName(QStringLiteral("card.originalPopover"));
}

void CaptureCardView::showDraftsPopover() {
    auto *panel = new QWidget();
    panel->setFixedWidth(320 - 32);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeLabel(cap(CaptureUIKey::card_drafts), AppFonts::Points::heading(), panel));
    column->addWidget(caption(cap(CaptureUIKey::card_draftHint), panel));
    auto *scroll = new QScrollArea(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(300);
    auto *list = new QWidget();
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    const QUuid current = model_.document().id;
    for (const QString &path : model_.history()) {
        const QUuid id = QUuid::fromString(QFileInfo(path).completeBaseName());
        if (id.isNull()) continue;
        auto *row = new Box(tinted(palette().color(QPalette::WindowText), 0.04), 6, list);
        row->setObjectName(QStringLiteral("card.draft.") + id.toString(QUuid::WithoutBraces).toUpper());
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(8, 8, 8, 8);
        const QDateTime modified = QFileInfo(path).lastModified();
        const QString date =
            QLocale().toString(modified.isValid() ? modified : QDateTime::currentDateTime(), QLocale::ShortFormat);
        auto *open =
            new QPushButton(symbolIcon(id == current ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("doc"),
                                       id == current ? accent() : palette().color(QPalette::WindowText), 14),
                            date, row);
        open->setFlat(true);
        open->setObjectName(QStringLiteral("card.draftOpen"));
        connect(open, &QPushButton::clicked, this, [this, id] { openDraft(id); });
        h->addWidget(open);
        h->addStretch(1);
        if (id != current) {
            auto *remove = iconButton(QStringLiteral("trash"), cap(CaptureUIKey::card_delete), row,
                                      QStringLiteral("card.draftDelete"));
            connect(remove, &QToolButton::clicked, this, [this, id] { askDeleteDraft(id); });
            h->addWidget(remove);
        }
        rows->addWidget(row);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll);
    QFrame *frame = cardPopover(ui_->drafts, panel, 16);
    frame->setObjectName(QStringLiteral("card.draftsPopover"));
}

void CaptureCardView::openDraft(const QUuid &id) {
    model_.open(id);
    if (auto *popup = window()->findChild<QFrame *>(QStringLiteral("card.draftsPopover"))) popup->close();
}

void CaptureCardView::askDeleteDraft(const QUuid &id) {
    deleteID_ = id;
    if (auto *popup = window()->findChild<QFrame *>(QStringLiteral("card.draftsPopover"))) popup->close();
    confirmDelete();
}

void CaptureCardView::confirmDelete() {
    auto *box = new QMessageBox(QMessageBox::Question, cap(CaptureUIKey::card_title),
                                cap(CaptureUIKey::card_deleteConfirm), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("card.deleteConfirmation"));
    QPushButton *cancel = box->addButton(cap(CaptureUIKey::card_cancel), QMessageBox::RejectRole);
    QPushButton *remove = box->addButton(cap(CaptureUIKey::card_delete), QMessageBox::DestructiveRole);
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton *clicked) {
        if (clicked == remove && deleteID_) model_.deleteCard(*deleteID_);
    });
    connect(box, &QObject::destroyed, this, [this] { deleteID_.reset(); });
    box->open();
}

void CaptureCardView::showPalettePopover() {
    auto *picker = new CaptureCardPalettePicker(resolvedPalette(model_.document()), [this](CaptureCardPalette p) {
        CaptureCardDocument d = model_.document();
        d.palette = p;
        model_.setDocument(d);
        if (auto *popup = window()->findChild<QFrame *>(QStringLiteral("card.palettePopover"))) popup->close();
    });
    QFrame *frame = cardPopover(ui_->palette, picker, 0);
    frame->setObjectName(QStringLiteral("card.palettePopover"));
}

void CaptureCardView::showAIDetailsPopover() {
    const platform::UserDefaults &defaults = platform::UserDefaults::standard();
    const AIProviderKind provider = AIProvider::current(defaults);
    auto *content = new QWidget();
    content->setMaximumWidth(300);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const QString modelName =
        provider == AIProviderKind::ollama ? AIProvider::ollamaModel(defaults) : AIProvider::model(provider, defaults);
    QStringList lines{AIProvider::serviceName(provider), modelName};
    if (isCloud(provider)) lines << AIProvider::baseURL(provider, defaults);
    for (const QString &line : lines)
        column->addWidget(makeLabel(line, AppFonts::Points::caption(), content, {.wraps = true, .selectable = true}));
    cardPopover(ui_->aiModel, content, 12)->setObjectName(QStringLiteral("card.aiDetails"));
}

} // namespace tessaron
