#pragma once

// The floating capture toolbar: tools, the action and finish rows, the pixel
// inspector and measure rows and the options of the current tool. It keeps
// no state of its own: it is rebuilt from the tool model whenever the model
// changes, and reports everything through the host's three callbacks (see
// snip_change.h). The capture overlay and the image editor host it.

#include "capture/annotations/paint_kind.h"
#include "capture/tools/snip_change.h"

#include <QFrame>
#include <QPointer>

#include <vector>

class QBoxLayout;
class QVBoxLayout;

namespace tessaron {

class ShortcutStore;
class SnipToolModel;
enum class AppShortcut;

struct SnipToolbarOptions {
    double availableWidth = 640;
    bool editorMode = false;     // inside the image editor
    bool appending = false;      // delivered into an existing image target
    bool privateCapture = false; // goes to the private vault
    bool practice = false;       // the first-run practice
    std::vector<PaintKind> tools = defaultTools();
    std::vector<PaintKind> drawingTools = defaultDrawingTools();
    bool lastWatermarkStored = false; // shows the More menu's last-watermark entry

    // none, rect, ellipse, line, arrow, pencil, highlighter, mosaic, text,
    // number, sticker, magnifier, spotlight, eraser.
    static std::vector<PaintKind> defaultTools();
    // rect, ellipse, line, arrow, pencil, highlighter.
    static std::vector<PaintKind> defaultDrawingTools();
};

class SnipToolbarView : public QFrame {
    Q_OBJECT
  public:
    // `shortcuts` may be null (the built-in default chords are shown).
    SnipToolbarView(SnipToolModel *model, SnipToolbarOptions options, SnipToolbarCallbacks callbacks,
                    const ShortcutStore *shortcuts = nullptr, QWidget *parent = nullptr);

    SnipToolModel *model() const { return model_; }
    const SnipToolbarOptions &options() const { return options_; }
    // Rebuilds at once (model changes rebuild on the next event-loop turn).
    void rebuild();
    // The text after " · " in a tooltip: the user's chord, the
    // "settings.shortcuts.disabled" text, or the default chord.
    QString shortcutText(AppShortcut action) const;
    // Looks a control up by its identifier ("snip.tool.rect", "snip.measure" ...).
    QWidget *control(const QString &identifier) const;

    // Title helpers of the options row (fractions cut toward zero, the
    // opacity rounded).
    static QString stickerSizeTitle(double size);
    static QString rotationTitle(double degrees);
    static QString strengthTitle(double strength);
    static QString opacityTitle(double opacity);

  private:
    void scheduleRebuild();
    QWidget *buildToolRow();
    QWidget *buildToolLine(bool compactMeasure, bool twoLines);
    QWidget *buildActionRow();
    QWidget *buildActionGroups(bool compact);
    QWidget *buildFinishGroup(bool compact);
    QWidget *buildPracticeRow();
    QWidget *buildInspectorRow();
    QWidget *buildMeasureRow();
    QWidget *buildOptionsRow();
    QWidget *buildOptionsLine();
    QWidget *buildEditGroup();
    QWidget *toolButton(PaintKind kind);
    QWidget *measureButton(bool compact);
    QWidget *inspectorButton();

    SnipToolModel *model_;
    SnipToolbarOptions options_;
    SnipToolbarCallbacks callbacks_;
    QPointer<const ShortcutStore> shortcuts_;
    QVBoxLayout *rows_ = nullptr;
    QWidget *content_ = nullptr;
    bool rebuildPending_ = false;
};

} // namespace tessaron
