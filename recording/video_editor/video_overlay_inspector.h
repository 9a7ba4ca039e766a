#pragma once

#include <QFrame>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QSlider;
class QToolButton;

namespace tessaron {

class VideoEditorModel;
struct VideoOverlay;
enum class VideoOverlayKind;

// The property panel of the selected overlay: its text and font, step
// number, colour, line width, opacity, rotation and time range, with
// preview, duplicate, stacking and delete. It holds no values of its own:
// every row reads the editor's current edit and writes through the editor's
// overlay operations, so each change is validated and undoable; a slider
// drag is one undo step.
class VideoOverlayInspector : public QWidget {
    Q_OBJECT

  public:
    explicit VideoOverlayInspector(VideoEditorModel *editor, QWidget *parent = nullptr);
    ~VideoOverlayInspector() override;

    // 340 wide; taller for a text overlay.
    static QSize panelSize(std::optional<VideoOverlayKind> kind);
    // The overlay the rows were built for, none while nothing is selected.
    std::optional<QUuid> shownOverlay() const { return builtID_; }

  protected:
    void hideEvent(QHideEvent *event) override;

  private:
    struct Rows;
    void modelChanged();
    void build();
    void refresh();
    // The live value of the shown overlay: from the edit, else the snapshot.
    VideoOverlay current() const;
    void write(const std::function<void(VideoOverlay &)> &change);
    QSlider *slider(QWidget *parent, int min, int max, const std::function<void(VideoOverlay &, int)> &set);

    QPointer<VideoEditorModel> editor_;
    QScrollArea *scroll_ = nullptr;
    std::unique_ptr<Rows> rows_;
    std::optional<QUuid> builtID_;
    std::optional<VideoOverlayKind> builtKind_;
    std::unique_ptr<VideoOverlay> snapshot_;
    bool refreshing_ = false;
};

// The inspector in a popover that follows the editor's
// `showingOverlayInspector`: shown beside the anchor while it is true and
// hidden when it turns false; closed in any other way, it clears it.
class VideoOverlayInspectorPopover : public QFrame {
    Q_OBJECT

  public:
    VideoOverlayInspectorPopover(VideoEditorModel *editor, QWidget *parent);

    // The control the popover opens at (the properties button), or the
    // widget it opens over when that is hidden.
    std::function<QWidget *()> anchor;
    VideoOverlayInspector *inspector() const { return inspector_; }

  protected:
    void hideEvent(QHideEvent *event) override;

  private:
    void sync();
    void present();

    QPointer<VideoEditorModel> editor_;
    VideoOverlayInspector *inspector_ = nullptr;
    bool presenting_ = false;
};

// The decimal integer a number overlay shows: an optional sign, then digits
// only, within 64 bits; 1 for anything else.
qint64 overlayStepNumber(const QString &text);

} // namespace tessaron
