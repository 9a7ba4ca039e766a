#pragma once

// Undo copies of annotation items and the undo history the capture overlay
// and the image editor keep.

#include "capture/annotations/paint_item.h"

#include <QRectF>

#include <deque>
#include <optional>
#include <vector>

namespace tessaron {

// An immutable value copy of a PaintItem (every field; `width` is lineWidth,
// `outline` is outlineColor).
struct PaintSnapshot {
    PaintKind kind = PaintKind::none;
    std::vector<QPointF> points;
    QColor color;
    double cornerRadius = 8;
    ArrowStyle arrowStyle = ArrowStyle::open;
    std::shared_ptr<const AnnotationWatermark> watermark;
    std::optional<PixelRulerMark> measurement;
    double width = 1;
    QString text;
    double fontSize = 18;
    TextFace face = TextFace::sans;
    std::optional<QString> fontName;
    std::optional<QColor> outline;
    TextOutlineWeight outlineWeight = TextOutlineWeight::medium;
    bool rectangularEffect = true;
    double effectOpacity = 1;
    double effectStrength = 5;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    Qt::Alignment alignment = Qt::AlignLeft;
    TextBackdrop textBackdrop = TextBackdrop::plain;
    std::optional<QColor> textBackground;
    DoodleSticker sticker = DoodleSticker::smile;
    double stickerRotation = 0;
    bool stickerMirrored = false;
    double stickerSize = 64;
    double textWidth = 300;

    PaintSnapshot() = default;
    explicit PaintSnapshot(const PaintItem &item);

    // Memberwise; a NaN never equals itself, so a state holding one is
    // always recorded.
    friend bool operator==(const PaintSnapshot &a, const PaintSnapshot &b);
};

// One moment of an annotation canvas.
struct EditState {
    QRectF selection;
    std::vector<PaintSnapshot> items;
    qint64 nextNumber = 1;

    static EditState capture(const QRectF &selection, const std::vector<PaintItemRef> &items, qint64 nextNumber);
    // New items (new identities) rebuilt from the snapshots.
    std::vector<PaintItemRef> rebuildItems() const;

    friend bool operator==(const EditState &a, const EditState &b) {
        return a.selection == b.selection && a.nextNumber == b.nextNumber && a.items == b.items;
    }
};

// Undo and redo stacks: `past` ends with the most recent state. Recording a
// change keeps at most kLimit past states and empties `future`.
template <typename State> struct EditHistory {
    static constexpr size_t kLimit = 100;
    std::deque<State> past;
    std::deque<State> future;

    bool canUndo() const { return !past.empty(); }
    bool canRedo() const { return !future.empty(); }

    // Records the change from `before` to `after`; nothing when they are equal.
    // Returns whether a step was recorded.
    bool record(const State &before, const State &after) {
        if (before == after) return false;
        past.push_back(before);
        while (past.size() > kLimit) past.pop_front();
        future.clear();
        return true;
    }
    // The state to restore, after moving `current` onto the redo stack;
    // none (nothing changes) when there is nothing to undo.
    std::optional<State> undo(const State &current) {
        if (past.empty()) return std::nullopt;
        State restored = std::move(past.back());
        past.pop_back();
        future.push_back(current);
        return restored;
    }
    std::optional<State> redo(const State &current) {
        if (future.empty()) return std::nullopt;
        State restored = std::move(future.back());
        future.pop_back();
        past.push_back(current);
        return restored;
    }
};

} // namespace tessaron
