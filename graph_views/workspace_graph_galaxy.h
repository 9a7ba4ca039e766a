#pragma once

// The knowledge graph drawn as a slowly turning galaxy: nodes at their laid
// out positions turning about the centre once every 240 seconds, breathing,
// with packets of light along the links. Click picks a node, a node drag pins
// it elsewhere, a background drag turns the galaxy by hand. Drawn with
// QPainter at up to 30 frames a second, and not at all while the motion is
// stopped (hidden, inactive, asleep, constrained, on battery or power-saver,
// reduced motion, not allowed, or paused).

#include "knowledge/graph/knowledge_graph.h"

#include <QDateTime>
#include <QHash>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QToolButton;

namespace tessaron {

// One node label to place: the box it takes below its node, the box above
// it as the fallback, and its rank (lower ranks are placed first).
struct GraphLabel {
    QRectF below;
    QRectF above;
    int rank = 0;
    QRectF dot; // its own node's dot, which it may touch
};

// Where each label goes, in the order given: below its node, else above it,
// else (for a hub's label) right or left of its dot, else nowhere (null) when
// each would cover a label of a lower rank or one of the `obstacles` (the
// dots of the hubs). Rank 0 labels (the picked, hovered or dragged node) are
// always placed.
std::vector<std::optional<QRectF>> placeGraphLabels(const std::vector<GraphLabel> &labels,
                                                    const std::vector<QRectF> &obstacles = {});

class GraphMotionPower;
class RuntimePreferences;

class WorkspaceGraphGalaxy : public QWidget {
    Q_OBJECT
  public:
    struct Inputs {
        KnowledgeGraph graph;
        bool expanded = false;
        bool motionAllowed = true;
        std::optional<QSet<QUuid>> focusedIDs;
        QHash<QUuid, int> distances;
    };

    // `runtime` and `power` may be null (nothing stops the motion from their side).
    WorkspaceGraphGalaxy(RuntimePreferences *runtime, GraphMotionPower *power, QWidget *parent = nullptr);
    ~WorkspaceGraphGalaxy() override;

    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return inputs_; }
    // The picked node, shared with the page: `selectedChanged` tells every change made here.
    std::optional<QUuid> selected() const { return selected_; }
    void setSelected(const std::optional<QUuid> &id);
    void setReduceMotion(bool value);
    bool reduceMotion() const { return reduceMotion_; }
    void setApplicationActive(bool value);

    // State, for tests and the controls.
    bool shouldAnimate() const;
    bool shouldOrbit() const;
    bool running() const { return running_; }
    bool orbitRunning() const { return orbitRunning_; }
    bool paused() const { return paused_; }
    double orbitAngle(const QDateTime &at) const;
    double motionTime(const QDateTime &at) const;
    QList<QUuid> hubIDs() const;
    const QHash<QUuid, KnowledgeGraphOrbit::Point> &overrides() const { return overrides_; }
    std::optional<QUuid> hovering() const { return hovering_; }
    // The screen points of one frame.
    QHash<QUuid, QPointF> positions(const QDateTime &at) const;
    // Whether a node's label is drawn (nodes out of focus never are).
    bool showsLabel(const KnowledgeGraph::Node &node, bool isHub) const;
    // How far a node is in focus at a moment: 1 in focus, 0 out of it, between
    // while its change of focus eases in (0.4 s, later the farther it lies).
    double focusLevel(const QUuid &id, const QDateTime &at) const;
    bool focusChanging(const QDateTime &at) const;
    // The clock of the focus changes and of the pause that keeps a click
    // right after a drag from picking; tests give a fixed one.
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    int framesDrawn() const { return frames_; }

    // Actions.
    void toggleSelection(const QUuid &id);
    void setHovering(bool entering, const QUuid &id);
    void setPointerInside(bool inside);
    void rotate(double dx);
    void endRotation();
    void moveNode(const QUuid &id, QPointF start, double theta, QPointF travel);
    void endNodeDrag();
    void reset();
    void togglePause();

    // Diameter of a node's dot.
    static double nodeDiameter(int degree, bool hub);
    // A node's glow, a shadow without offset: the share of the glow's colour at
    // `distance` from the centre of a dot of `radius` blurred by `blur`.
    static double glowIntensity(double radius, double blur, double distance);
    // The eased progress of a focus change, `x` from 0 to 1.
    static double easeInOut(double x);
    // The colour of a whole node view, by its role.
    QColor nodeColor(bool emphasized, bool hub) const;

  signals:
    void selectedChanged(const std::optional<QUuid> &id);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    void synchronizeClocks();
    void reevaluate();
    std::optional<QUuid> nodeAt(QPointF point) const;
    bool isDark() const;
    QColor highlight() const;
    QColor ink() const;
    void updateControls();
    QDateTime clockNow() const { return clock_ ? clock_() : QDateTime::currentDateTimeUtc(); }
    void startFocusChanges(const Inputs &before);
    void scheduleFocusFrame();
    const QPixmap &backdrop(double ratio);

    RuntimePreferences *runtime_;
    GraphMotionPower *power_;
    Inputs inputs_;
    std::optional<QUuid> selected_;
    bool reduceMotion_ = false;
    bool applicationActive_ = false;
    bool visible_ = false;
    bool pointerInside_ = false;
    std::optional<QUuid> hovering_;
    bool paused_ = false;
    double angle_ = 0;
    QDateTime epoch_ = QDateTime::currentDateTimeUtc();
    bool running_ = false;
    bool orbitRunning_ = false;
    double elapsed_ = 0;
    QDateTime motionEpoch_ = QDateTime::currentDateTimeUtc();
    std::optional<double> dragAngle_;
    std::optional<QUuid> dragged_;
    std::optional<QPointF> dragStart_;
    QDateTime lastDrag_ = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    QHash<QUuid, KnowledgeGraphOrbit::Point> overrides_;
    bool lastShouldAnimate_ = false;
    bool lastShouldOrbit_ = false;

    // Pointer gesture in progress.
    enum class Gesture { none, pressNode, dragNode, pressBackground, turn };
    Gesture gesture_ = Gesture::none;
    QPointF pressPoint_;
    std::optional<QUuid> pressNode_;
    QPointF pressNodeScreen_;
    double pressTheta_ = 0;

    struct FocusChange {
        double from = 1;
        double to = 1;
        QDateTime start; // after the node's delay
    };
    QHash<QUuid, FocusChange> focusChanges_;
    std::function<QDateTime()> clock_;

    QPixmap backdrop_;
    QString backdropKey_;
    QTimer frameClock_;
    QTimer focusClock_; // frames for focus changes while the motion clock rests
    int frames_ = 0;
    QToolButton *resetButton_ = nullptr;
    QToolButton *playButton_ = nullptr;
    QWidget *controls_ = nullptr;
};

} // namespace tessaron
