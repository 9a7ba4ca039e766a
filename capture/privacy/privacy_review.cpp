#include "capture/privacy/privacy_review.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "appearance/shared_view_styles.h"
#include "appearance/theme.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSizeGrip>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tessaron {

// --- Model ---

PrivacyReviewModel::PrivacyReviewModel(QImage image, std::vector<PrivacyRegion> regions, QObject *parent)
    : QObject(parent), image_(std::move(image)), regions_(std::move(regions)) {
    for (const PrivacyRegion &region : regions_) included_.insert(region.id);
}

void PrivacyReviewModel::toggle(const QUuid &id) {
    if (!included_.remove(id)) included_.insert(id);
    emit changed();
}

void PrivacyReviewModel::setStyle(PrivacyCoverStyle style) {
    if (style == style_) return;
    style_ = style;
    emit changed();
}

std::vector<PrivacyRegion> PrivacyReviewModel::chosen() const {
    std::vector<PrivacyRegion> out;
    for (const PrivacyRegion &region : regions_)
        if (included_.contains(region.id)) out.push_back(region);
    return out;
}

// --- Preview ---

namespace {

QFrame *divider(QWidget *parent, bool vertical) {
    auto *line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return line;
}

// One region's mark: a button that toggles it, filled with the cover colour
// while included, outlined solid (included) or dashed (not).
class PrivacyMark : public QAbstractButton {
  public:
    PrivacyMark(PrivacyReviewModel *model, const PrivacyRegion &region, QWidget *parent)
        : QAbstractButton(parent), model_(model), region_(region) {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(privacyKindTitle(region.kindIndex));
        setObjectName(QStringLiteral("privacy.mark"));
        connect(this, &QAbstractButton::clicked, this, [this] { model_->toggle(region_.id); });
    }
    double scale = 1;
    QColor fill;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool included = model_->isIncluded(region_.id);
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = std::min({3 * scale, frame.width() / 2, frame.height() / 2});
        QPainterPath path;
        path.addRoundedRect(frame, radius, radius);
        if (included) p.fillPath(path, fill);
        QPen pen(WorkspaceTheme::current(ThemeColor::accent), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        if (!included) pen.setDashPattern({3, 2});
        p.setPen(pen);
        p.drawPath(path);
    }

  private:
    PrivacyReviewModel *model_;
    PrivacyRegion region_;
};

} // namespace

class PrivacyPreviewCanvas : public QWidget {
  public:
    PrivacyPreviewCanvas(PrivacyReviewView *view, PrivacyReviewModel *model) : QWidget(nullptr), view_(view) {
        for (const PrivacyRegion &region : model->regions()) marks_.push_back(new PrivacyMark(model, region, this));
        model_ = model;
    }
    void layoutMarks() {
        const double scale = view_->previewScale();
        const QImage &image = model_->image();
        setFixedSize(std::max(1, int(std::lround(image.width() * scale))),
                     std::max(1, int(std::lround(image.height() * scale))));
        for (size_t i = 0; i < marks_.size(); ++i) {
            const PrivacyRegion &region = model_->regions()[i];
            const QRectF r = view_->markRect(region);
            marks_[i]->scale = scale;
            marks_[i]->fill = PrivacyCoverStyles::backgroundColor(model_->style(), image, region.rect);
            marks_[i]->setGeometry(
                QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale).toAlignedRect());
            marks_[i]->update();
        }
        update();
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(rect(), model_->image());
    }

  private:
    PrivacyReviewView *view_;
    PrivacyReviewModel *model_ = nullptr;
    std::vector<PrivacyMark *> marks_;
};

// --- View ---

PrivacyReviewView::PrivacyReviewView(PrivacyReviewModel *model, double coverOutset, std::function<void()> apply,
                                     std::function<void()> cancel, QWidget *parent)
    : QWidget(parent), model_(model), coverOutset_(coverOutset) {
    setFont(AppFonts::Points::body());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QVBoxLayout;
    header->setContentsMargins(20, 20, 20, 20);
    header->setSpacing(6);
    auto *title = new QLabel(L10n::capture(CaptureUIKey::privacy_reviewTitle), this);
    title->setFont(AppFonts::points(14, QFont::DemiBold));
    header->addWidget(title);
    header->addWidget(makeLabel(L10n::capture(CaptureUIKey::privacy_reviewHint), AppFonts::Points::caption(), this,
                                {.tone = TextTone::placeholder, .wraps = true}));
    column->addLayout(header);
    column->addWidget(divider(this, false));

    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("privacy.preview"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // a bar that comes and goes would change the fit
    auto *canvas = new PrivacyPreviewCanvas(this, model);
    canvas_ = canvas;
    scroll_->setWidget(canvas);
    scroll_->viewport()->installEventFilter(this);
    auto *previewBox = new QVBoxLayout;
    previewBox->setContentsMargins(16, 16, 16, 16);
    previewBox->addWidget(scroll_);
    body->addLayout(previewBox, 1);
    body->addWidget(divider(this, true));

    auto *side = new QWidget(this);
    side->setFixedWidth(240);
    auto *panel = new QVBoxLayout(side);
    panel->setContentsMargins(16, 16, 16, 16);
    panel->setSpacing(12);
    panel->addWidget(new QLabel(L10n::capture(CaptureUIKey::privacy_solid), side));
    auto *styles = new QButtonGroup(side);
    auto *styleRow = new QVBoxLayout;
    styleRow->setSpacing(4);
    for (PrivacyCoverStyle style : PrivacyCoverStyles::allCases()) {
        auto *button = new QRadioButton(PrivacyCoverStyles::title(style), side);
        button->setObjectName(QStringLiteral("privacy.style.") + PrivacyCoverStyles::rawValue(style));
        styles->addButton(button);
        styleRow->addWidget(button);
        styles_.push_back(button);
        connect(button, &QAbstractButton::toggled, this, [this, style](bool on) {
            if (on) model_->setStyle(style);
        });
    }
    panel->addLayout(styleRow);
    // The zoom slider under its name, the percentage at the end of that line.
    auto *zoomRow = new QHBoxLayout;
    auto *zoomName = makeLabel(L10n::image(ImageUIKey::shared_capture_emphasis_zoom), AppFonts::Points::body(), side);
    zoomName->setObjectName(QStringLiteral("privacy.zoomLabel"));
    zoomRow->addWidget(zoomName);
    zoomRow->addStretch(1);
    percent_ = new QLabel(side);
    percent_->setTextFormat(Qt::PlainText);
    QFont digits = AppFonts::Points::body(); // the interface font has tabular digits
    percent_->setFont(digits);
    zoomRow->addWidget(percent_);
    panel->addLayout(zoomRow);
    slider_ = new QSlider(Qt::Horizontal, side);
    slider_->setObjectName(QStringLiteral("privacy.zoom"));
    slider_->setRange(25, 300);
    slider_->setValue(100);
    slider_->setAccessibleName(L10n::image(ImageUIKey::shared_capture_emphasis_zoom));
    zoomName->setBuddy(slider_);
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { setZoom(value / 100.0); });
    panel->addWidget(slider_);
    panel->addWidget(makeLabel(L10n::capture(CaptureUIKey::privacy_styleHint), AppFonts::Points::caption(), side,
                               {.tone = TextTone::placeholder, .wraps = true}));

    auto *listScroll = new QScrollArea(side);
    listScroll->setFrameShape(QFrame::NoFrame);
    listScroll->setWidgetResizable(true);
    auto *list = new QWidget(listScroll);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    int position = 0;
    for (const PrivacyRegion &region : model->regions()) {
        auto *row = new QWidget(list);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        auto *check = new QCheckBox(row);
        check->setObjectName(QStringLiteral("privacy.region"));
        check->setAccessibleName(privacyKindTitle(region.kindIndex));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto *name =
            new QLabel(QString::number(++position) + QStringLiteral(". ") + privacyKindTitle(region.kindIndex), row);
        name->setBuddy(check);
        texts->addWidget(name);
        texts->addWidget(
            makeLabel(L10n::capture(region.exact ? CaptureUIKey::privacy_exact : CaptureUIKey::privacy_fullLine),
                      AppFonts::Points::caption(), row, {.tone = TextTone::placeholder, .wraps = true}));
        rowLayout->addWidget(check, 0, Qt::AlignTop);
        rowLayout->addLayout(texts, 1);
        rows->addWidget(row);
        // The box follows the model: a click toggles whatever it showed.
        const QUuid id = region.id;
        connect(check, &QAbstractButton::clicked, this, [this, id] { model_->toggle(id); });
        checks_.push_back(check);
    }
    rows->addStretch(1);
    listScroll->setWidget(list);
    panel->addWidget(listScroll, 1);
    body->addWidget(side);
    column->addLayout(body, 1);
    column->addWidget(divider(this, false));

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    count_ = makeLabel(QString(), AppFonts::Points::caption(), this, {.tone = TextTone::placeholder, .wraps = true});
    count_->setWordWrap(false);
    footer->addWidget(count_);
    footer->addStretch(1);
    auto *cancelButton = new QPushButton(L10n::image(ImageUIKey::guide_cancel), this);
    cancelButton->setObjectName(QStringLiteral("privacy.cancel"));
    cancelButton->setAutoDefault(false);
    connect(cancelButton, &QPushButton::clicked, this, [cancel] { cancel(); });
    footer->addWidget(cancelButton);
    apply_ = new QPushButton(L10n::capture(CaptureUIKey::privacy_apply), this);
    apply_->setObjectName(QStringLiteral("privacy.apply"));
    apply_->setDefault(true);
    QPalette prominent = apply_->palette();
    prominent.setColor(QPalette::Button, WorkspaceTheme::current(ThemeColor::accent));
    prominent.setColor(QPalette::ButtonText, Qt::white);
    apply_->setPalette(prominent);
    connect(apply_, &QPushButton::clicked, this, [apply] { apply(); });
    footer->addWidget(apply_);
    column->addLayout(footer);

    setMinimumSize(760, 500);
    connect(model_, &PrivacyReviewModel::changed, this, &PrivacyReviewView::refresh);
    styles_[0]->setChecked(true);
    refresh();
}

double PrivacyReviewView::previewScale() const {
    const int width = model_->image().width();
    if (width <= 0) return zoom_;
    const double available = scroll_ ? scroll_->viewport()->width() : width;
    return std::min(available / width, 1.0) * zoom_;
}

QRectF PrivacyReviewView::markRect(const PrivacyRegion &region) const {
    return region.rect.adjusted(-coverOutset_, -coverOutset_, coverOutset_, coverOutset_);
}

void PrivacyReviewView::setZoom(double zoom) {
    zoom_ = std::clamp(zoom, 0.25, 3.0);
    if (slider_->value() != int(std::lround(zoom_ * 100))) slider_->setValue(int(std::lround(zoom_ * 100)));
    refresh();
}

bool PrivacyReviewView::eventFilter(QObject *watched, QEvent *event) {
    // The preview fits the image to the width it is given.
    if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Resize) refresh();
    return QWidget::eventFilter(watched, event);
}

void PrivacyReviewView::refresh() {
    const auto &regions = model_->regions();
    for (size_t i = 0; i < regions.size() && i < checks_.size(); ++i)
        checks_[i]->setChecked(model_->isIncluded(regions[i].id));
    const auto styles = PrivacyCoverStyles::allCases();
    for (size_t i = 0; i < styles.size(); ++i)
        if (styles[i] == model_->style() && !styles_[i]->isChecked()) styles_[i]->setChecked(true);
    percent_->setText(QString::number(static_cast<long long>(zoom_ * 100)) + QStringLiteral("%"));
    count_->setText(L10n::capture(CaptureUIKey::privacy_reviewCount,
                                  {QString::number(model_->included().size()), QString::number(regions.size())}));
    apply_->setEnabled(!model_->included().isEmpty());
    static_cast<PrivacyPreviewCanvas *>(canvas_)->layoutMarks();
}

// --- Controller ---

std::vector<PrivacyReviewController *> &PrivacyReviewController::openReviews() {
    static std::vector<PrivacyReviewController *> reviews;
    return reviews;
}

PrivacyReviewController::PrivacyReviewController(QImage image, std::vector<PrivacyRegion> regions, QWidget *parent,
                                                 std::function<void()> onDismiss, Completion completion,
                                                 double coverOutset)
    : QWidget(nullptr,
              Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint),
      parentWindow_(parent), completion_(std::move(completion)), onDismiss_(std::move(onDismiss)) {
    // Above an overlay that bypasses the window manager, only a window that
    // bypasses it too stays visible; it draws its own title row and grip.
    setObjectName(QStringLiteral("tessaron.capture.privacyReview"));
    setWindowTitle(L10n::capture(CaptureUIKey::privacy_reviewTitle));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    model_ = new PrivacyReviewModel(std::move(image), std::move(regions), this);
    QPointer<PrivacyReviewController> self(this);
    view_ = new PrivacyReviewView(
        model_, coverOutset,
        [self] {
            if (self) self->apply();
        },
        [self] {
            if (self) self->cancel();
        },
        this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("privacy.close"));
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    close->setAccessibleName(L10n::image(ImageUIKey::guide_cancel));
    connect(close, &QToolButton::clicked, this, [self] {
        if (self) self->cancel();
    });
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(8, 4, 8, 0);
    titleRow->addStretch(1);
    titleRow->addWidget(close);
    layout->addLayout(titleRow);
    layout->addWidget(view_, 1);
    layout->addWidget(new QSizeGrip(this), 0, Qt::AlignRight | Qt::AlignBottom);
    setMinimumSize(760, 500);
    resize(960, 650);
    if (parent) parent->installEventFilter(this);
    QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->geometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

PrivacyReviewController::~PrivacyReviewController() {
    std::erase(openReviews(), this);
}

void PrivacyReviewController::present() {
    openReviews().push_back(this);
    // The panel bypasses the window manager, so it takes the keyboard while
    // open; whoever held it before (the overlay, nobody in the editor) gets
    // it back when the panel goes, and nobody else.
    previousGrabber_ = QWidget::keyboardGrabber();
    if (previousGrabber_) previousGrabber_->releaseKeyboard();
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
    grabKeyboard();
}

void PrivacyReviewController::apply() {
    if (!completion_) return;
    const Completion completion = std::exchange(completion_, nullptr);
    completion(model_->chosen(), model_->style());
    close();
}

void PrivacyReviewController::cancel() {
    close();
}

void PrivacyReviewController::closeEvent(QCloseEvent *event) {
    windowWillClose();
    event->accept();
}

void PrivacyReviewController::windowWillClose() {
    if (closed_) return;
    closed_ = true;
    completion_ = nullptr;
    releaseKeyboard();
    if (const std::function<void()> dismiss = std::exchange(onDismiss_, nullptr)) dismiss();
    if (parentWindow_) parentWindow_->removeEventFilter(this);
    if (!parentClosing_ && parentWindow_ && parentWindow_->isVisible()) {
        parentWindow_->window()->raise();
        parentWindow_->activateWindow();
        parentWindow_->setFocus(Qt::ActiveWindowFocusReason);
    }
    if (!parentClosing_ && previousGrabber_ && previousGrabber_->isVisible()) previousGrabber_->grabKeyboard();
    previousGrabber_.clear();
    std::erase(openReviews(), this);
    hide();
    deleteLater();
}

bool PrivacyReviewController::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWindow_ && (event->type() == QEvent::Hide || event->type() == QEvent::Close)) {
        parentClosing_ = true;
        close();
    }
    return QWidget::eventFilter(watched, event);
}

void PrivacyReviewController::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!model_->included().isEmpty()) apply();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The top margin acts as the title bar: it moves the panel.
void PrivacyReviewController::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) moveFrom_ = event->globalPosition().toPoint() - pos();
}
void PrivacyReviewController::mouseMoveEvent(QMouseEvent *event) {
    if (moveFrom_) move(event->globalPosition().toPoint() - *moveFrom_);
}
void PrivacyReviewController::mouseReleaseEvent(QMouseEvent *) {
    moveFrom_.reset();
}

} // namespace tessaron
