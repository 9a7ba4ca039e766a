#include "graph_views/workspace_graph_galaxy.h"

#include "graph_views/graph_motion_power.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/runtime_preferences.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QGuiApplication>
#include <QHash>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>
#include <QRadialGradient>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tessaron {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kFrameMilliseconds = 34; // never more than 30 frames a second
constexpr double kFocusSeconds = 0.4;
constexpr int kFocusStepMilliseconds = 70; // each link farther from the root waits this much longer
constexpr int kGlowStops = 24;
constexpr double kGlowReach = 1.25; // in blur radii past the dot's edge, where the glow is under 1 %

// e^-x I0(x), which stays finite where I0 alone overflows.
double scaledBesselI0(double x) {
    if (x < 600) return std::exp(-x) * std::cyl_bessel_i(0.0, x);
    return 1.0 / std::sqrt(2 * kPi * x);
}

// The glow's intensities from the centre out to its reach past the dot's
// edge, worked out once per dot size and blur.
const std::vector<double> &glowProfile(double radius, double blur) {
    static QHash<quint64, std::vector<double>> profiles;
    const quint64 key = (quint64(std::lround(radius * 64)) << 32) | quint64(std::lround(blur * 64));
    auto it = profiles.find(key);
    if (it == profiles.end()) {
        const double extent = radius + kGlowReach * blur;
        std::vector<double> profile(kGlowStops + 1);
        for (int k = 0; k <= kGlowStops; ++k)
            profile[size_t(k)] = WorkspaceGraphGalaxy::glowIntensity(radius, blur, extent * k / kGlowStops);
        it = profiles.insert(key, std::move(profile));
    }
    return *it;
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

double seconds(const QDateTime &from, const QDateTime &to) {
    return double(from.msecsTo(to)) / 1000.0;
}

// A capsule behind the two controls.
class Capsule : public QWidget {
  public:
    Capsule(std::function<QColor()> fill, QWidget *parent) : QWidget(parent), fill_(std::move(fill)) {}

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill_());
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }

  private:
    std::function<QColor()> fill_;
};
} // namespace

WorkspaceGraphGalaxy::WorkspaceGraphGalaxy(RuntimePreferences *runtime, GraphMotionPower *power, QWidget *parent)
    : QWidget(parent), runtime_(runtime), power_(power) {
    setObjectName(QStringLiteral("knowledge.graph.galaxy"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(AppFonts::body());
    frameClock_.setInterval(kFrameMilliseconds);
    frameClock_.setTimerType(Qt::PreciseTimer);
    connect(&frameClock_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    focusClock_.setInterval(kFrameMilliseconds);
    focusClock_.setSingleShot(true);
    connect(&focusClock_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    if (runtime_) connect(runtime_, &RuntimePreferences::changed, this, &WorkspaceGraphGalaxy::reevaluate);
    if (power_) {
        connect(power_, &GraphMotionPower::changed, this, &WorkspaceGraphGalaxy::reevaluate);
        // The desktop's choice of less motion holds here too.
        reduceMotion_ = power_->reduceMotion();
        connect(power_, &GraphMotionPower::changed, this, [this] {
            if (power_->reduceMotion() != reduceMotion_) setReduceMotion(power_->reduceMotion());
        });
    }
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { setApplicationActive(state == Qt::ApplicationActive); });

    controls_ = new Capsule([this] { return withAlpha(ink(), isDark() ? 0.06 : 0.045); }, this);
    auto *row = new QHBoxLayout(controls_);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    resetButton_ = new QToolButton(controls_);
    resetButton_->setObjectName(QStringLiteral("knowledge.graph.reset"));
    resetButton_->setAutoRaise(true);
    resetButton_->setToolTip(L10n::shell(ShellUIKey::home_graphReset));
    resetButton_->setAccessibleName(L10n::shell(ShellUIKey::home_graphReset));
    connect(resetButton_, &QToolButton::clicked, this, &WorkspaceGraphGalaxy::reset);
    row->addWidget(resetButton_);
    playButton_ = new QToolButton(controls_);
    playButton_->setObjectName(QStringLiteral("knowledge.graph.pause"));
    playButton_->setAutoRaise(true);
    connect(playButton_, &QToolButton::clicked, this, &WorkspaceGraphGalaxy::togglePause);
    row->addWidget(playButton_);
    updateControls();
}

WorkspaceGraphGalaxy::~WorkspaceGraphGalaxy() = default;

bool WorkspaceGraphGalaxy::isDark() const {
    return WorkspaceTheme::appearanceOf(palette()) == ThemeAppearance::dark;
}

QColor WorkspaceGraphGalaxy::highlight() const {
    return isDark() ? QColor::fromRgbF(0.43f, 0.82f, 0.69f) : WorkspaceTheme::current(ThemeColor::accent);
}

QColor WorkspaceGraphGalaxy::ink() const {
    return isDark() ? QColor(Qt::white) : palette().color(QPalette::WindowText);
}

void WorkspaceGraphGalaxy::setInputs(Inputs inputs) {
    QList<QUuid> before, after;
    for (const auto &n : inputs_.graph.nodes) before << n.id();
    for (const auto &n : inputs.graph.nodes) after << n.id();
    Inputs previous = std::exchange(inputs_, std::move(inputs));
    if (previous.focusedIDs != inputs_.focusedIDs || !focusChanges_.isEmpty()) startFocusChanges(previous);
    if (before != after) {
        // Pins of nodes that stay survive a rebuild.
        const QSet<QUuid> keep(after.begin(), after.end());
        for (auto it = overrides_.begin(); it != overrides_.end();)
            it = keep.contains(it.key()) ? std::next(it) : overrides_.erase(it);
    }
    reevaluate();
    update();
}

void WorkspaceGraphGalaxy::setSelected(const std::optional<QUuid> &id) {
    if (id == selected_) return;
    selected_ = id;
    reevaluate();
    update();
}

void WorkspaceGraphGalaxy::setReduceMotion(bool value) {
    reduceMotion_ = value;
    if (value) focusChanges_.clear(); // focus changes jump
    updateControls();
    reevaluate();
    update();
}

void WorkspaceGraphGalaxy::setApplicationActive(bool value) {
    applicationActive_ = value;
    reevaluate();
}

bool WorkspaceGraphGalaxy::shouldAnimate() const {
    const bool asleep = runtime_ && (runtime_->sleeping() || runtime_->constrained());
    const bool saving = power_ && power_->restricted();
    return !asleep && !saving && visible_ && inputs_.motionAllowed && !reduceMotion_ && !paused_ && applicationActive_;
}

bool WorkspaceGraphGalaxy::shouldOrbit() const {
    return shouldAnimate() && !dragged_ && !dragAngle_ && !pointerInside_ && !selected_ && !inputs_.focusedIDs;
}

double WorkspaceGraphGalaxy::orbitAngle(const QDateTime &at) const {
    return angle_ + (orbitRunning_ ? std::max(0.0, seconds(epoch_, at)) * kPi / 120.0 : 0.0);
}

double WorkspaceGraphGalaxy::motionTime(const QDateTime &at) const {
    return elapsed_ + (running_ ? std::max(0.0, seconds(motionEpoch_, at)) : 0.0);
}

void WorkspaceGraphGalaxy::synchronizeClocks() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    angle_ = std::fmod(orbitAngle(now), 2 * kPi);
    elapsed_ = motionTime(now);
    epoch_ = now;
    motionEpoch_ = now;
    running_ = shouldAnimate();
    orbitRunning_ = shouldOrbit();
    if (running_ && !frameClock_.isActive())
        frameClock_.start();
    else if (!running_)
        frameClock_.stop();
}

void WorkspaceGraphGalaxy::reevaluate() {
    const bool animate = shouldAnimate(), orbit = shouldOrbit();
    if (animate != lastShouldAnimate_ || orbit != lastShouldOrbit_) {
        lastShouldAnimate_ = animate;
        lastShouldOrbit_ = orbit;
        synchronizeClocks();
    }
    updateControls();
}

QList<QUuid> WorkspaceGraphGalaxy::hubIDs() const {
    QList<const KnowledgeGraph::Node *> linked;
    for (const auto &n : inputs_.graph.nodes)
        if (n.degree > 0) linked << &n;
    std::stable_sort(linked.begin(), linked.end(), [](const auto *a, const auto *b) {
        if (a->degree != b->degree) return a->degree > b->degree;
        return canonicalString(a->id()) < canonicalString(b->id());
    });
    QList<QUuid> hubs;
    for (const auto *n : linked) {
        if (hubs.size() == (inputs_.expanded ? 5 : 3)) break;
        hubs << n->id();
    }
    return hubs;
}

QHash<QUuid, QPointF> WorkspaceGraphGalaxy::positions(const QDateTime &at) const {
    const double theta = orbitAngle(at), c = std::cos(theta), s = std::sin(theta);
    const double w = width(), h = height();
    QHash<QUuid, QPointF> points;
    for (const auto &node : inputs_.graph.nodes) {
        const KnowledgeGraphOrbit::Point p =
            overrides_.value(node.id(), KnowledgeGraphOrbit::clamped({node.x, node.y}));
        const double u = (p.x - 0.5) * 0.88, v = (p.y - 0.5) * 0.88;
        points.insert(node.id(), QPointF((u * c - v * s + 0.5) * w, (u * s + v * c + 0.5) * (h - 24) + 8));
    }
    return points;
}

double WorkspaceGraphGalaxy::nodeDiameter(int degree, bool hub) {
    if (hub) return degree >= 18 ? 15 : 9 + degree / 3;
    return degree >= 12 ? 7 : 3 + degree / 3;
}

QColor WorkspaceGraphGalaxy::nodeColor(bool emphasized, bool hub) const {
    if (emphasized) return highlight();
    if (hub) return isDark() ? QColor(Qt::white) : QColor::fromRgbF(0.23f, 0.32f, 0.34f);
    return isDark() ? QColor::fromRgbF(0.68f, 0.71f, 0.75f) : QColor::fromRgbF(0.48f, 0.55f, 0.58f);
}

double WorkspaceGraphGalaxy::glowIntensity(double radius, double blur, double distance) {
    // A shadow's blur radius spans two deviations of the Gaussian it blurs with.
    const double sigma = blur / 2;
    distance = std::abs(distance);
    if (radius <= 0) return 0;
    if (sigma <= 0) return distance <= radius ? 1 : 0;
    // The disc convolved with the Gaussian, integrated over the disc's radii
    // (Simpson's rule); the angles fold into the Bessel function.
    const double s2 = sigma * sigma;
    const auto integrand = [&](double rho) {
        return rho / s2 * std::exp(-(rho - distance) * (rho - distance) / (2 * s2)) *
               scaledBesselI0(rho * distance / s2);
    };
    constexpr int steps = 96;
    const double h = radius / steps;
    double sum = integrand(0) + integrand(radius);
    for (int i = 1; i < steps; ++i) sum += integrand(i * h) * (i % 2 ? 4 : 2);
    return std::clamp(sum * h / 3, 0.0, 1.0);
}

double WorkspaceGraphGalaxy::easeInOut(double x) {
    // The cubic curve through (0.42, 0) and (0.58, 1), the usual ease in and out.
    x = std::clamp(x, 0.0, 1.0);
    const auto curve = [](double t, double p1, double p2) {
        const double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    double lo = 0, hi = 1;
    for (int i = 0; i < 30; ++i) {
        const double mid = (lo + hi) / 2;
        (curve(mid, 0.42, 0.58) < x ? lo : hi) = mid;
    }
    return curve((lo + hi) / 2, 0, 1);
}

namespace {
double levelOf(double from, double to, const QDateTime &start, const QDateTime &at) {
    const double s = seconds(start, at);
    if (s <= 0) return from;
    if (s >= kFocusSeconds) return to;
    return from + (to - from) * WorkspaceGraphGalaxy::easeInOut(s / kFocusSeconds);
}
} // namespace

double WorkspaceGraphGalaxy::focusLevel(const QUuid &id, const QDateTime &at) const {
    const auto change = focusChanges_.constFind(id);
    if (change == focusChanges_.cend() || reduceMotion_) {
        const bool inFocus = !inputs_.focusedIDs || inputs_.focusedIDs->contains(id);
        return inFocus ? 1 : 0;
    }
    return levelOf(change->from, change->to, change->start, at);
}

bool WorkspaceGraphGalaxy::focusChanging(const QDateTime &at) const {
    if (reduceMotion_) return false;
    for (const FocusChange &change : focusChanges_)
        if (seconds(change.start, at) < kFocusSeconds) return true;
    return false;
}

void WorkspaceGraphGalaxy::startFocusChanges(const Inputs &before) {
    const QDateTime at = clockNow();
    QSet<QUuid> known;
    for (const auto &n : before.graph.nodes) known.insert(n.id());
    QHash<QUuid, FocusChange> changes;
    for (const auto &n : inputs_.graph.nodes) {
        const QUuid id = n.id();
        // A node new to the graph shows its state at once.
        if (!known.contains(id)) continue;
        const bool was = !before.focusedIDs || before.focusedIDs->contains(id);
        const bool is = !inputs_.focusedIDs || inputs_.focusedIDs->contains(id);
        const auto running = focusChanges_.constFind(id);
        if (was == is) {
            if (running != focusChanges_.cend()) changes.insert(id, *running);
            continue;
        }
        if (reduceMotion_) continue;
        // An interrupted change goes on from where it is.
        const double from = running != focusChanges_.cend() ? levelOf(running->from, running->to, running->start, at)
                                                            : (was ? 1.0 : 0.0);
        const int steps = std::clamp(inputs_.distances.value(id, 0), 0, 4);
        changes.insert(id, {from, is ? 1.0 : 0.0, at.addMSecs(qint64(steps) * kFocusStepMilliseconds)});
    }
    focusChanges_ = std::move(changes);
    scheduleFocusFrame();
}

void WorkspaceGraphGalaxy::scheduleFocusFrame() {
    if (!frameClock_.isActive() && !focusClock_.isActive() && focusChanging(clockNow())) focusClock_.start();
}

bool WorkspaceGraphGalaxy::showsLabel(const KnowledgeGraph::Node &node, bool isHub) const {
    const QUuid id = node.id();
    const bool inFocus = !inputs_.focusedIDs || inputs_.focusedIDs->contains(id);
    if (!inFocus) return false;
    const bool emphasized = selected_ == id || hovering_ == id || dragged_ == id || node.matched;
    if (emphasized) return true;
    if (!isHub || selected_ || hovering_) return false;
    if (inputs_.expanded) return true;
    // The one label names the most linked note (ties: the smaller id text),
    // not whichever of the hubs has the smallest id.
    const QList<QUuid> hubs = hubIDs();
    return !hubs.isEmpty() && hubs.first() == id;
}

namespace {
// The square a hub's dot and ring take around its centre.
QRectF hubDot(QPointF centre, int degree) {
    const double r = WorkspaceGraphGalaxy::nodeDiameter(degree, true) / 2 + 3;
    return QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
}
} // namespace

std::vector<std::optional<QRectF>> placeGraphLabels(const std::vector<GraphLabel> &labels,
                                                    const std::vector<QRectF> &obstacles) {
    std::vector<size_t> order(labels.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&labels](size_t a, size_t b) { return labels[a].rank < labels[b].rank; });
    std::vector<std::optional<QRectF>> placed(labels.size());
    std::vector<QRectF> taken;
    const auto free = [&taken, &obstacles](const QRectF &box, const QRectF &own) {
        const auto meets = [&box](const QRectF &t) { return t.intersects(box); };
        return std::none_of(taken.begin(), taken.end(), meets) &&
               std::none_of(obstacles.begin(), obstacles.end(), [&](const QRectF &t) { return t != own && meets(t); });
    };
    for (size_t i : order) {
        const GraphLabel &label = labels[i];
        // A hub's label may also stand beside its dot, right or left.
        std::vector<QRectF> sides;
        if (!label.dot.isNull()) {
            const QSizeF size = label.below.size();
            const double top = label.dot.center().y() - size.height() / 2;
            sides = {QRectF(QPointF(label.dot.right() + 2, top), size),
                     QRectF(QPointF(label.dot.left() - 2 - size.width(), top), size)};
        }
        if (label.rank == 0 || free(label.below, label.dot))
            placed[i] = label.below;
        else if (free(label.above, label.dot))
            placed[i] = label.above;
        else if (const auto side =
                     std::find_if(sides.begin(), sides.end(), [&](const QRectF &box) { return free(box, label.dot); });
                 side != sides.end())
            placed[i] = *side;
        else
            continue;
        taken.push_back(*placed[i]);
    }
    return placed;
}

std::optional<QUuid> WorkspaceGraphGalaxy::nodeAt(QPointF point) const {
    const QHash<QUuid, QPointF> points = positions(QDateTime::currentDateTimeUtc());
    // Later nodes lie above earlier ones.
    for (auto it = inputs_.graph.nodes.crbegin(); it != inputs_.graph.nodes.crend(); ++it) {
        const QPointF c = points.value(it->id());
        if (QLineF(c, point).length() <= 14) return it->id();
    }
    return std::nullopt;
}

namespace {
// One box pass over a line of premultiplied pixels, edges extended.
void boxLine(uchar *line, int count, qsizetype step, int radius, std::vector<int> &copy) {
    copy.resize(size_t(count) * 4);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 4; ++c) copy[size_t(i) * 4 + c] = line[i * step + c];
    const auto at = [&](int i, int c) { return copy[size_t(std::clamp(i, 0, count - 1)) * 4 + c]; };
    const int width = 2 * radius + 1;
    for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int i = -radius; i <= radius; ++i) sum += at(i, c);
        for (int i = 0; i < count; ++i) {
            line[i * step + c] = uchar(sum / width);
            sum += at(i + radius + 1, c) - at(i - radius, c);
        }
    }
}

// Three box passes each way come close to a Gaussian blur of deviation `sigma` pixels.
void blur(QImage &image, double sigma) {
    const int radius = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    std::vector<int> copy;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < image.height(); ++y) boxLine(image.scanLine(y), image.width(), 4, radius, copy);
        for (int x = 0; x < image.width(); ++x)
            boxLine(image.bits() + qsizetype(x) * 4, image.height(), image.bytesPerLine(), radius, copy);
    }
}
} // namespace

const QPixmap &WorkspaceGraphGalaxy::backdrop(double ratio) {
    const bool dark = isDark();
    const QColor window = palette().color(QPalette::Window), hl = highlight();
    const QColor base = dark ? QColor(23, 25, 28) : WorkspaceTheme::current(ThemeColor::surface);
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    const QString key = QStringLiteral("%1x%2@%3 %4 %5 %6 %7 %8")
                            .arg(width())
                            .arg(height())
                            .arg(ratio)
                            .arg(dark)
                            .arg(window.rgba())
                            .arg(hl.rgba())
                            .arg(base.rgba())
                            .arg(accent.rgba());
    if (key == backdropKey_) return backdrop_;
    const double w = width(), h = height();
    // Opaque throughout, so each frame copies it instead of blending it.
    QImage image(QSize(std::max(1, qCeil(w * ratio)), std::max(1, qCeil(h * ratio))), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(window);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, w, h), 10, 10);
        p.setClipPath(clip);
        // Base and tint.
        p.fillRect(QRectF(0, 0, w, h), base);
        if (!dark) p.fillRect(QRectF(0, 0, w, h), withAlpha(accent, 0.025));
        // The central glow, blurred by 24 points: drawn and blurred at a quarter of the size, then laid on.
        const double scale = ratio / 4;
        QImage glow(QSize(std::max(1, qCeil(w * scale)), std::max(1, qCeil(h * scale))),
                    QImage::Format_ARGB32_Premultiplied);
        glow.fill(Qt::transparent);
        {
            QPainter g(&glow);
            g.setRenderHint(QPainter::Antialiasing);
            g.scale(scale, scale);
            QRadialGradient gradient(QPointF(w / 2, h / 2), std::max(0.35 * w, 1.0));
            gradient.setColorAt(0, withAlpha(hl, 0.07));
            gradient.setColorAt(1, withAlpha(hl, 0));
            g.setPen(Qt::NoPen);
            g.setBrush(gradient);
            g.drawEllipse(QPointF(w / 2, h / 2), 0.425 * w, 0.425 * h);
        }
        blur(glow, 12 * scale); // a blur radius spans two deviations
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, w, h), glow);
    }
    backdrop_ = QPixmap::fromImage(std::move(image));
    backdropKey_ = key;
    return backdrop_;
}

void WorkspaceGraphGalaxy::paintEvent(QPaintEvent *) {
    ++frames_;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const double t = motionTime(now);
    const double h = height();
    const bool dark = isDark();
    const QColor hl = highlight(), inkColor = ink();
    QPainter p(this);
    // Backdrop (base, tint, central glow, rounded corners): drawn once per size and look.
    const QPaintDevice *target = p.paintEngine() ? p.paintEngine()->paintDevice() : nullptr;
    p.drawPixmap(0, 0, backdrop(target ? target->devicePixelRatioF() : devicePixelRatioF()));
    p.setRenderHint(QPainter::Antialiasing);

    const QHash<QUuid, QPointF> points = positions(now);
    const auto &focus = inputs_.focusedIDs;
    const QDateTime focusNow = clockNow();

    // Edges, in one pass.
    for (qsizetype i = 0; i < inputs_.graph.edges.size(); ++i) {
        const KnowledgeGraph::Edge &e = inputs_.graph.edges[i];
        const auto a = points.constFind(e.source), b = points.constFind(e.target);
        if (a == points.constEnd() || b == points.constEnd()) continue;
        const bool inFocus = !focus || (focus->contains(e.source) && focus->contains(e.target));
        const bool touching = selected_ && (*selected_ == e.source || *selected_ == e.target);
        const QColor c = touching ? hl : inkColor;
        const double opacity = !inFocus ? 0.025 : touching ? 0.42 : e.isExplicit ? 0.22 : 0.1;
        QPen pen(withAlpha(c, opacity), touching ? 0.9 : 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        if (!e.isExplicit) pen.setDashPattern({2 / pen.widthF(), 4 / pen.widthF()});
        p.setPen(pen);
        p.drawLine(*a, *b);
        if (inFocus && i <= 39 && !reduceMotion_) {
            const double period = double(i % 7) + 14;
            double f = 0.618 * double(i) + t / period;
            f -= std::floor(f);
            const QPointF at = *a + (*b - *a) * f;
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(c, 0.06));
            p.drawEllipse(at, 3, 3);
            p.setBrush(withAlpha(c, touching ? 0.75 : 0.4));
            p.drawEllipse(at, 0.9, 0.9);
        }
    }

    // Nodes, in graph order (a later node lies above an earlier one).
    const QList<QUuid> hubs = hubIDs();
    const QFont bodyFont = AppFonts::body();
    // Measured on this widget, as the text is drawn: on an output whose
    // density differs from the first screen's, metrics of the screen default
    // gave narrower boxes than the drawn labels, and the labels overlapped.
    const QFontMetricsF metrics(bodyFont, this);
    p.setFont(bodyFont);
    struct Label {
        QString text;
        QRectF box;
        GraphLabel place;
        double opacity = 1;
        bool emphasized = false;
    };
    std::vector<Label> labels;
    for (qsizetype index = 0; index < inputs_.graph.nodes.size(); ++index) {
        const KnowledgeGraph::Node &node = inputs_.graph.nodes[index];
        const QUuid id = node.id();
        const QPointF centre = points.value(id);
        const bool hub = hubs.contains(id);
        const bool emphasized = selected_ == id || hovering_ == id || dragged_ == id || node.matched;
        const double level = focusLevel(id, focusNow);
        const double diameter = nodeDiameter(node.degree, hub);
        const QColor colour = nodeColor(emphasized, hub);
        const double amplitude = hub || emphasized ? 0.07 : 0.025;
        const double breathing = reduceMotion_ ? 1.0 : 1.0 + std::sin(1.7 * double(index) + 1.15 * t) * amplitude;
        p.save();
        const double opacity = 0.1 + 0.9 * level;
        p.setOpacity(opacity);
        p.translate(centre);
        if (level < 1) p.scale(0.8 + 0.2 * level, 0.8 + 0.2 * level);
        if (emphasized) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(colour, 0.12));
            p.drawEllipse(QPointF(0, 0), 14, 14);
        }
        p.scale(breathing, breathing);
        // Glow: the dot's shadow without offset, blurred as a Gaussian blurs it.
        const double glowOpacity = dark ? (emphasized ? 0.7 : hub ? 0.5 : 0.1) : (emphasized ? 0.25 : 0.1);
        const double blur = emphasized ? 9 : hub ? 6 : 2;
        const QColor glowColour = dark ? colour : WorkspaceTheme::current(ThemeColor::accent);
        const double extent = diameter / 2 + kGlowReach * blur;
        QRadialGradient glow(QPointF(0, 0), extent);
        const std::vector<double> &profile = glowProfile(diameter / 2, blur);
        for (int k = 0; k <= kGlowStops; ++k)
            glow.setColorAt(double(k) / kGlowStops, withAlpha(glowColour, glowOpacity * profile[size_t(k)]));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(QPointF(0, 0), extent, extent);
        p.setBrush(colour);
        p.drawEllipse(QPointF(0, 0), diameter / 2, diameter / 2);
        if (hub) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(withAlpha(colour, 0.25), 0.7));
            p.drawEllipse(QPointF(0, 0), diameter / 2 + 3, diameter / 2 + 3);
        }
        p.restore();
        if (showsLabel(node, hub)) {
            const double boxWidth = inputs_.expanded ? 132 : 100;
            const QRectF box(centre.x() - boxWidth / 2, centre.y() - 14 + 22, boxWidth, metrics.height() + 4);
            Label label;
            label.text = metrics.elidedText(node.draft.title, Qt::ElideRight, boxWidth);
            // Labels keep clear of one another by the room their text takes.
            const double textWidth = std::min(boxWidth, metrics.horizontalAdvance(label.text) + 6);
            const QRectF text(centre.x() - textWidth / 2, box.top() + 1, textWidth, box.height() - 2);
            label.place = {text, text.translated(0, -(box.top() - (centre.y() - 14)) - text.height() - 1),
                           selected_ == id || hovering_ == id || dragged_ == id ? 0
                           : node.matched                                       ? 1
                                                                                : 2 + int(hubs.indexOf(id)),
                           hub ? hubDot(centre, node.degree) : QRectF()};
            label.box = box;
            label.opacity = opacity;
            label.emphasized = emphasized;
            labels.push_back(std::move(label));
        }
    }
    // Labels over every node, placed by rank so that none covers another.
    std::vector<GraphLabel> boxes;
    boxes.reserve(labels.size());
    for (const Label &label : labels) boxes.push_back(label.place);
    // No label is written over a hub's dot: the hubs stay visible in a crowd.
    std::vector<QRectF> dots;
    for (const QUuid &hub : hubs) {
        const auto node = std::find_if(inputs_.graph.nodes.cbegin(), inputs_.graph.nodes.cend(),
                                       [&hub](const KnowledgeGraph::Node &n) { return n.id() == hub; });
        if (node == inputs_.graph.nodes.cend()) continue;
        dots.push_back(hubDot(points.value(hub), node->degree));
    }
    const std::vector<std::optional<QRectF>> places = placeGraphLabels(boxes, dots);
    for (size_t i = 0; i < labels.size(); ++i) {
        if (!places[i]) continue;
        const Label &label = labels[i];
        const QRectF box = label.box.translated(places[i]->center() - label.place.below.center());
        p.setOpacity(label.opacity);
        p.setPen(withAlpha(inkColor, label.emphasized ? 1.0 : 0.75));
        p.drawText(box, Qt::AlignHCenter | Qt::AlignVCenter, label.text);
        p.setOpacity(1);
    }
    // Finished focus changes go; running ones ask for the next frame.
    for (auto it = focusChanges_.begin(); it != focusChanges_.end();)
        it = seconds(it->start, focusNow) >= kFocusSeconds ? focusChanges_.erase(it) : std::next(it);
    scheduleFocusFrame();

    // Legend, expanded only.
    if (inputs_.expanded) {
        const QFont legendFont = AppFonts::body();
        const QFontMetricsF lm(legendFont);
        p.setFont(legendFont);
        const QColor text = withAlpha(inkColor, dark ? 0.48 : 0.6);
        const std::pair<QColor, QString> items[] = {
            {nodeColor(false, false), L10n::shell(ShellUIKey::home_graphOrdinary)},
            {nodeColor(false, true), L10n::shell(ShellUIKey::home_graphCore)},
            {hl, L10n::shell(ShellUIKey::home_graphFocus)}};
        double x = 10;
        const double y = h - 10 - lm.height();
        for (const auto &[colour, label] : items) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(QPointF(x + 2, y + lm.height() / 2), 2, 2);
            x += 8;
            p.setPen(text);
            p.drawText(QPointF(x, y + lm.ascent()), label);
            x += lm.horizontalAdvance(label) + 12;
        }
    }
}

void WorkspaceGraphGalaxy::updateControls() {
    if (!playButton_) return;
    const QColor tone = withAlpha(ink(), 0.65);
    resetButton_->setIcon(symbolIcon(QStringLiteral("arrow.counterclockwise"), tone, 12));
    const bool showsPlay = paused_ || reduceMotion_;
    playButton_->setIcon(symbolIcon(showsPlay ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"), tone, 12));
    const QString tip = L10n::shell(paused_ ? ShellUIKey::home_graphPlay : ShellUIKey::home_graphPause);
    playButton_->setToolTip(tip);
    playButton_->setAccessibleName(tip);
    playButton_->setEnabled(!reduceMotion_);
    controls_->adjustSize();
    controls_->move(width() - controls_->width() - 8, 8);
    controls_->raise();
}

void WorkspaceGraphGalaxy::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    visible_ = true;
    applicationActive_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
    synchronizeClocks();
    lastShouldAnimate_ = shouldAnimate();
    lastShouldOrbit_ = shouldOrbit();
    updateControls();
}

void WorkspaceGraphGalaxy::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    visible_ = false;
    synchronizeClocks();
    lastShouldAnimate_ = shouldAnimate();
    lastShouldOrbit_ = shouldOrbit();
}

void WorkspaceGraphGalaxy::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateControls();
}

void WorkspaceGraphGalaxy::enterEvent(QEnterEvent *event) {
    QWidget::enterEvent(event);
    setPointerInside(true);
}

void WorkspaceGraphGalaxy::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    setPointerInside(false);
}

bool WorkspaceGraphGalaxy::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (const auto id = nodeAt(help->pos()))
            for (const auto &n : inputs_.graph.nodes)
                if (n.id() == *id) {
                    QToolTip::showText(help->globalPos(), n.draft.title, this);
                    return true;
                }
        QToolTip::hideText();
        return true;
    }
    if (event->type() == QEvent::Resize) updateControls();
    return QWidget::event(event);
}

void WorkspaceGraphGalaxy::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    pressPoint_ = event->position();
    pressNode_ = nodeAt(pressPoint_);
    if (pressNode_) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        pressNodeScreen_ = positions(now).value(*pressNode_);
        pressTheta_ = orbitAngle(now);
        gesture_ = Gesture::pressNode;
    } else {
        gesture_ = Gesture::pressBackground;
    }
}

void WorkspaceGraphGalaxy::mouseMoveEvent(QMouseEvent *event) {
    const QPointF travel = event->position() - pressPoint_;
    const bool far = std::hypot(travel.x(), travel.y()) >= 3;
    switch (gesture_) {
    case Gesture::none: {
        const std::optional<QUuid> over = nodeAt(event->position());
        if (over != hovering_) {
            if (hovering_) setHovering(false, *hovering_);
            if (over) setHovering(true, *over);
        }
        return;
    }
    case Gesture::pressNode:
        if (!far) return;
        gesture_ = Gesture::dragNode;
        [[fallthrough]];
    case Gesture::dragNode:
        moveNode(*pressNode_, pressNodeScreen_, pressTheta_, travel);
        return;
    case Gesture::pressBackground:
        if (!far) return;
        gesture_ = Gesture::turn;
        [[fallthrough]];
    case Gesture::turn:
        rotate(travel.x());
        return;
    }
}

void WorkspaceGraphGalaxy::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    const Gesture gesture = gesture_;
    gesture_ = Gesture::none;
    if (gesture == Gesture::pressNode && pressNode_)
        toggleSelection(*pressNode_);
    else if (gesture == Gesture::dragNode)
        endNodeDrag();
    else if (gesture == Gesture::turn)
        endRotation();
}

void WorkspaceGraphGalaxy::toggleSelection(const QUuid &id) {
    if (lastDrag_.msecsTo(clockNow()) <= 200) return;
    selected_ = selected_ == id ? std::nullopt : std::optional<QUuid>(id);
    emit selectedChanged(selected_);
    reevaluate();
    update();
}

void WorkspaceGraphGalaxy::setHovering(bool entering, const QUuid &id) {
    if (entering)
        hovering_ = id;
    else if (hovering_ == id)
        hovering_.reset();
    update();
}

void WorkspaceGraphGalaxy::setPointerInside(bool inside) {
    pointerInside_ = inside;
    if (!inside) hovering_.reset();
    reevaluate();
    update();
}

void WorkspaceGraphGalaxy::rotate(double dx) {
    if (!dragAngle_) {
        dragAngle_ = angle_;
        reevaluate();
    }
    angle_ = *dragAngle_ + dx / std::max(double(width()), 100.0) * 2 * kPi;
    update();
}

void WorkspaceGraphGalaxy::endRotation() {
    dragAngle_.reset();
    reevaluate();
}

void WorkspaceGraphGalaxy::moveNode(const QUuid &id, QPointF start, double theta, QPointF travel) {
    if (!dragged_) {
        dragged_ = id;
        dragStart_ = start;
        reevaluate();
    }
    if (*dragged_ != id || !dragStart_) return;
    const KnowledgeGraphOrbit::Point point = KnowledgeGraphOrbit::clamped(KnowledgeGraphOrbit::unproject(
        dragStart_->x() + travel.x(), dragStart_->y() + travel.y() - 8, theta, width(), height() - 24));
    overrides_.insert(id, point);
    lastDrag_ = clockNow();
    update();
}

void WorkspaceGraphGalaxy::endNodeDrag() {
    dragged_.reset();
    dragStart_.reset();
    lastDrag_ = clockNow();
    reevaluate();
    update();
}

void WorkspaceGraphGalaxy::reset() {
    overrides_.clear();
    angle_ = 0;
    epoch_ = QDateTime::currentDateTimeUtc();
    if (selected_) {
        selected_.reset();
        emit selectedChanged(selected_);
    }
    reevaluate();
    update();
}

void WorkspaceGraphGalaxy::togglePause() {
    paused_ = !paused_;
    reevaluate();
    update();
}

} // namespace tessaron
