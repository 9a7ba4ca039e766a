#pragma once

// The stitcher's calls of one capture kept in a folder, so that a join that
// went wrong in a live capture can be replayed offline: each frame exactly
// as the stitcher got it, in the order it got them (a step back's retakes
// included), with the covered rectangle, the expected move and the result.
// Off unless TESSARON_SCROLL_STITCH_RECORD names a folder; each capture
// takes a subfolder of its own there.

#include "capture/scrolling/scroll_stitcher.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tessaron {

struct StitchCall {
    // retake: the frame given to ScrollStitcher::retake; its result unchanged where it took.
    enum class Kind { frame, resetMotion, retake };
    Kind kind = Kind::frame;
    QImage image;
    bool force = false;
    double time = 0;
    std::optional<int> expected;
    int slack = 0;
    QRect covered;
    ScrollStitchResult::Kind result = ScrollStitchResult::Kind::invalidFrame; // as recorded
};

class StitchRecord {
  public:
    // None when the variable is unset or the folder cannot be made.
    static std::unique_ptr<StitchRecord> fromEnvironment();
    explicit StitchRecord(QString folder) : folder_(std::move(folder)) {}
    // Called on the stitcher's thread, in the stitcher's order.
    void note(const StitchCall &call);

    // The calls kept in `folder`, in order; empty where it holds none. Also
    // a record kept small as test data: frames as PNG, each after the first
    // the pixels it changed over the frame before it, moved.
    static std::vector<StitchCall> read(const QString &folder);
    // A result's name as the record writes it.
    static const char *kindName(ScrollStitchResult::Kind kind);

  private:
    QString folder_;
    int count_ = 0;
};

} // namespace tessaron
