#pragma once

#include "recording/project/recording_project.h"

#include <QImage>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

struct AVFrame;

namespace tessaron {

// One recorded segment file as the composition sees it: its video range and
// the ranges of its audio tracks, in seconds of the file's own clock.
struct CompositionSegment {
    QString name;
    QString path;
    double videoStart = 0;
    double videoDuration = 0;
    int width = 0, height = 0;
    int rotation = 0; // degrees clockwise the picture is turned for display
    double frameRate = 0;
    struct Audio {
        int stream = -1;
        double start = 0; // seconds after the video start (the intersection with the video range)
        double end = 0;
    };
    std::vector<Audio> audio; // by position
};

// A part of one segment on the output timeline, in seconds after that
// segment's video start.
struct CompositionPiece {
    int segment = 0;
    double from = 0;
    double to = 0;
};

// The segments laid end to end, with an edit possibly applied: pieces in
// output order, a speed, and whether the sound is kept.
struct RecordingComposition {
    std::vector<CompositionSegment> segments;
    std::vector<CompositionPiece> pieces;
    double speed = 1;
    int audioTrackCount = 0; // composition audio tracks (positions that received audio)

    double sourceDuration() const;
    double duration() const { return sourceDuration() / speed; }
    bool hasAudio() const { return audioTrackCount > 0; }
    // Size of the pictures as shown (the first segment's, turned as it is shown).
    QSize renderSize() const;
    double frameRate() const;
};

struct CompositionBuild {
    RecordingComposition composition;
    QStringList usedSegments;
    QStringList skippedSegments;
};

// Throws RecordingError (noVideo, unavailable with the incomplete-segments
// text, invalidEdit, invalidFile) and stops with RecordingCancelled when
// `cancelled` becomes true before a segment is read.
CompositionBuild buildRecordingComposition(const RecordingProject &project, const RecordingStore &store, bool applyEdit,
                                           bool allSegments, const std::atomic<bool> *cancelled = nullptr);
// Cuts the removed and trimmed ranges out (from the end backwards) and sets
// the speed; the composition is untouched when the edit is invalid.
void applyRecordingEdit(const RecordingEdit &edit, RecordingComposition &composition, double duration);
// "poster.png": the first frame of the unedited recording, at most 480 x 270.
void writeRecordingPoster(const RecordingProject &project, const RecordingStore &store);

// One video file on its own as a composition; none when it has no usable picture.
std::optional<RecordingComposition> compositionOfFile(const QString &path);

// Whether the recording's files hold sound and no picture at all: such a
// file is not a damaged one, it has nothing to show.
bool recordingHasOnlySound(const RecordingProject &project, const RecordingStore &store);

// Hands what the heaps keep free back to the system: called once a
// recording's decoders and pictures have gone.
void releaseRecordingMemory();

// A cancelled task.
struct RecordingCancelled : std::exception {
    const char *what() const noexcept override { return "cancelled"; }
};

// Pictures of a composition in output order: each decoded frame with the
// output time from which it is shown.
class CompositionVideoReader {
  public:
    // Pictures at most `maxSize` (aspect kept); an empty size keeps the render
    // size. `decoderThreads` 0 takes enough to keep the processors busy.
    explicit CompositionVideoReader(const RecordingComposition &composition, QSize maxSize = {},
                                    int decoderThreads = 0);
    ~CompositionVideoReader();
    // The next frame as RGB32, turned as shown. False after the last frame.
    bool next(QImage &image, double &outputTime);
    // The next frame as the decoder gave it, valid until the next call; its
    // segment (by index) tells how it is turned. Null after the last frame.
    const AVFrame *nextDecoded(int &segment, double &outputTime);
    // A decoded frame of segment `segment` as `next` would give it.
    QImage toImage(const AVFrame *frame, int segment);
    // The next frame becomes the one shown at `outputTime` (nothing past the
    // end). The open file and decoder are kept: a target a little ahead is
    // decoded forward, others from the key frame before them.
    void seek(double outputTime);
    // A file ended well before where its piece does (cut off since the
    // composition was made): the pictures after that point are not there.
    bool endedEarly() const;

  private:
    struct State;
    std::unique_ptr<State> d;
};

// The sound of a composition in output order: every audio track mixed into
// interleaved stereo float samples at 44.1 kHz, the speed applied.
class CompositionAudioReader {
  public:
    explicit CompositionAudioReader(const RecordingComposition &composition);
    ~CompositionAudioReader();
    // Appends up to `count` samples (frames of two floats); returns how many,
    // 0 at the end.
    int read(std::vector<float> &out, int count);

  private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace tessaron
