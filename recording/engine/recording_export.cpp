#include "recording/engine/recording_export.h"

#include "core/hashing.h"
#include "core/json_coding.h"
#include "image/export/gif_palette.h"
#include "image/export/image_native_export.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/engine/media_support.h"
#include "recording/engine/recording_composition.h"
#include "recording/overlays/overlay_composition.h"
#include "recording/project/recording_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QScopeGuard>

#include <gif_lib.h>

extern "C" {
#include <libavutil/cpu.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace tessaron {

using namespace media;

namespace {

void checkCancelled(const std::atomic<bool> *cancelled) {
    if (cancelled && cancelled->load()) throw RecordingCancelled();
}

// Pictures at a fixed rate: for each time, the frame that is shown then.
class FrameSampler {
  public:
    // From the frame shown at `from` on. `lead`: how long before its own
    // time a frame is taken (half the output's picture interval takes the
    // source picture nearest to each output time).
    FrameSampler(const RecordingComposition &composition, QSize maxSize, int decoderThreads = 0, double from = 0,
                 double lead = 0)
        : reader_(composition, maxSize, decoderThreads), lead_(lead) {
        if (from > 0) reader_.seek(from);
        pull();
    }
    // The decoded frame shown at `time` and its segment; null when the
    // composition has no picture at all.
    const AVFrame *frameAt(double time, int &segment) {
        while (next_ && (!current_ || nextTime_ <= time + lead_ + 1e-6)) {
            current_ = std::move(next_);
            currentSegment_ = nextSegment_;
            ++generation_;
            pull();
        }
        segment = currentSegment_;
        return current_.get();
    }
    // The same as a picture, converted once however often it is shown.
    bool imageAt(double time, QImage &out) {
        int segment = 0;
        const AVFrame *frame = frameAt(time, segment);
        if (!frame) return false;
        if (imageGeneration_ != generation_) {
            image_ = reader_.toImage(frame, segment);
            imageGeneration_ = generation_;
        }
        out = image_;
        return true;
    }

  private:
    void pull() {
        const AVFrame *frame = reader_.nextDecoded(nextSegment_, nextTime_);
        next_.reset(frame ? av_frame_clone(frame) : nullptr);
        if (frame && !next_) throw MediaError(AVERROR(ENOMEM), QStringLiteral("frame"));
    }
    CompositionVideoReader reader_;
    double lead_ = 0;
    FramePtr current_, next_;
    int currentSegment_ = 0, nextSegment_ = 0;
    double nextTime_ = 0;
    uint64_t generation_ = 0, imageGeneration_ = ~uint64_t(0);
    QImage image_;
};

// Sixteen samples at a time in whole words: a sample times a keep, plus an
// add, never passes 255 · 255 + 127, and (t + 1 + t / 256) / 256 is t / 255
// for every such t.
using Samples = uint8_t __attribute__((vector_size(16)));
using Words = uint16_t __attribute__((vector_size(32)));

// `row` under one share kept and one colour added all along (the dimmed
// picture around a spotlight, a filled box).
void mixConstant(uint8_t *row, int n, uint16_t keep, uint16_t add) {
    const uint16_t bias = uint16_t(add + 127);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        Samples v;
        std::memcpy(&v, row + x, sizeof v);
        const Words t = __builtin_convertvector(v, Words) * keep + bias;
        const Samples out = __builtin_convertvector((t + 1 + (t >> 8)) >> 8, Samples);
        std::memcpy(row + x, &out, sizeof out);
    }
    for (; x < n; ++x) row[x] = uint8_t((row[x] * keep + bias) / 255);
}

// `row` under a share kept and a colour added for each sample.
void mixEach(uint8_t *row, const uint8_t *keep, const uint16_t *add, int n) {
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        Samples v, k;
        Words a;
        std::memcpy(&v, row + x, sizeof v);
        std::memcpy(&k, keep + x, sizeof k);
        std::memcpy(&a, add + x, sizeof a);
        const Words t = __builtin_convertvector(v, Words) * __builtin_convertvector(k, Words) + a + 127;
        const Samples out = __builtin_convertvector((t + 1 + (t >> 8)) >> 8, Samples);
        std::memcpy(row + x, &out, sizeof out);
    }
    for (; x < n; ++x) row[x] = uint8_t((row[x] * keep[x] + add[x] + 127) / 255);
}

// Draws overlays into a YUV 4:2:0 frame. The overlays visible together are
// drawn once, into the rectangles they cover, and kept per row as runs: runs
// they leave as they are are skipped, runs of one share and colour (most of a
// spotlight's dimmed picture, a filled box) mixed with those two alone, and
// the rest (edges, text, pictures) with a share and a colour per sample.
// Each frame is then copied from the decoded one a row at a time and those
// runs mixed into the row while it is still at hand.
class YuvOverlayPainter {
  public:
    ~YuvOverlayPainter() {
        for (auto &[key, context] : contexts_) sws_freeContext(context);
    }

    // `out` (writable, like `in`, of size `size`) as `in` with the overlays
    // visible at `time`.
    void draw(AVFrame *out, const AVFrame *in, QSize size, const OverlayComposition &overlays, double time) {
        std::vector<std::size_t> visible = overlays.visibleLayers(time);
        if (visible != visible_ || size != size_) {
            prepare(size, overlays, time);
            visible_ = std::move(visible);
            size_ = size;
        }
        for (int plane = 0; plane < 3; ++plane) {
            const int width = plane == 0 ? in->width : (in->width + 1) / 2;
            const int height = plane == 0 ? in->height : (in->height + 1) / 2;
            const Runs &runs = plane == 0 ? luma_ : chroma_;
            const int channel = plane == 0 ? 0 : plane - 1;
            for (int y = 0; y < height; ++y) {
                uint8_t *row = out->data[plane] + ptrdiff_t(y) * out->linesize[plane];
                std::memcpy(row, in->data[plane] + ptrdiff_t(y) * in->linesize[plane], size_t(width));
                if (y >= runs.rows()) continue;
                for (uint32_t i = runs.rowStart[size_t(y)]; i < runs.rowStart[size_t(y) + 1]; ++i) {
                    const Run &run = runs.runs[i];
                    if (run.each)
                        mixEach(row + run.x, runs.keep.data() + run.at, runs.add[channel].data() + run.at, run.n);
                    else
                        mixConstant(row + run.x, run.n, run.keep, run.add[channel]);
                }
            }
        }
    }

  private:
    // A stretch of one row the overlays change: with one share and colour
    // for all of it, or with those of each sample at `at` in the tables.
    struct Run {
        int x = 0, n = 0;
        bool each = false;
        uint8_t keep = 255;
        uint16_t add[2] = {0, 0};
        size_t at = 0;
    };
    // Every row's runs in one plane (one colour channel for luma, two for
    // chroma, which share their share kept).
    struct Runs {
        std::vector<uint32_t> rowStart{0};
        std::vector<Run> runs;
        std::vector<uint8_t> keep;
        std::vector<uint16_t> add[2];
        int rows() const { return int(rowStart.size()) - 1; }
    };
    // One plane of one rectangle: for each sample, the share of the picture
    // under it that stays (0-255) and what the overlays add (times 255).
    struct Samples2D {
        int x = 0, y = 0, w = 0, h = 0;
        std::vector<uint8_t> keep;
        std::vector<uint16_t> add[2];
    };

    // The rectangles' samples as runs, row by row of the plane (`height` rows).
    static Runs runsOf(const std::vector<Samples2D> &rects, int height, int channels) {
        // Shorter stretches of one value are mixed per sample: a run's own
        // upkeep would cost more than it saves.
        constexpr int kShortest = 16;
        Runs out;
        out.rowStart.assign(size_t(height) + 1, 0);
        for (int y = 0; y < height; ++y) {
            for (const Samples2D &r : rects) {
                if (y < r.y || y >= r.y + r.h) continue;
                const size_t base = size_t(y - r.y) * size_t(r.w);
                const auto same = [&](int a, int b) {
                    const size_t i = base + size_t(a), j = base + size_t(b);
                    return r.keep[i] == r.keep[j] && r.add[0][i] == r.add[0][j] &&
                           (channels < 2 || r.add[1][i] == r.add[1][j]);
                };
                Run each;
                each.each = true;
                each.n = 0;
                const auto endEach = [&] {
                    if (each.n > 0) out.runs.push_back(each);
                    each.n = 0;
                };
                for (int x = 0; x < r.w;) {
                    int end = x + 1;
                    while (end < r.w && same(x, end)) ++end;
                    const size_t i = base + size_t(x);
                    if (end - x >= kShortest) {
                        endEach();
                        // Untouched where nothing covers and nothing is added.
                        if (!(r.keep[i] == 255 && r.add[0][i] == 0 && (channels < 2 || r.add[1][i] == 0))) {
                            Run run;
                            run.x = r.x + x;
                            run.n = end - x;
                            run.keep = r.keep[i];
                            run.add[0] = r.add[0][i];
                            run.add[1] = channels < 2 ? 0 : r.add[1][i];
                            out.runs.push_back(run);
                        }
                    } else {
                        if (each.n == 0) {
                            each.x = r.x + x;
                            each.at = out.keep.size();
                        }
                        for (int k = x; k < end; ++k) {
                            const size_t j = base + size_t(k);
                            out.keep.push_back(r.keep[j]);
                            out.add[0].push_back(r.add[0][j]);
                            if (channels > 1) out.add[1].push_back(r.add[1][j]);
                        }
                        each.n += end - x;
                    }
                    x = end;
                }
                endEach();
            }
            out.rowStart[size_t(y) + 1] = uint32_t(out.runs.size());
        }
        return out;
    }

    void prepare(QSize size, const OverlayComposition &overlays, double time) {
        std::vector<Samples2D> lumaRects, chromaRects;
        for (const QRect &r : joined(overlays.coveredRects(size, time), size)) {
            // The overlays alone over nothing, premultiplied: their colour
            // where they cover, and how much they cover.
            const qsizetype stride = (qsizetype(r.width()) * 4 + 127) & ~qsizetype(63);
            std::vector<uchar> memory(size_t(stride) * size_t(r.height() + 2), 0);
            QImage band(memory.data(), r.width(), r.height(), stride, QImage::Format_ARGB32_Premultiplied);
            {
                QPainter painter(&band);
                painter.translate(-r.x(), -r.y());
                overlays.drawOverlays(painter, size, time);
            }
            // That colour in the frame's planes. The conversion is affine, so
            // mixing there is mixing the pictures: out = under · (1 − a) +
            // converted − (1 − a) · (the conversion of black).
            const int lumaStride = (r.width() + 127) & ~63, chromaStride = (r.width() / 2 + 127) & ~63;
            std::vector<uint8_t> scratch(size_t(lumaStride + chromaStride) * size_t(r.height() + 2));
            uint8_t *luma = scratch.data();
            uint8_t *cb = luma + size_t(lumaStride) * size_t(r.height() + 2);
            uint8_t *cr = cb + size_t(chromaStride) * size_t(r.height() / 2 + 1);
            uint8_t *out[4] = {luma, cb, cr, nullptr};
            const int outStrides[4] = {lumaStride, chromaStride, chromaStride, 0};
            const uint8_t *in[4] = {band.constBits(), nullptr, nullptr, nullptr};
            const int inStrides[4] = {int(band.bytesPerLine()), 0, 0, 0};
            sws_scale(context(r.size()), in, inStrides, 0, r.height(), out, outStrides);

            const int w = r.width(), h = r.height(), cw = w / 2, ch = h / 2;
            Samples2D y{r.x(), r.y(), w, h, {}, {}};
            Samples2D c{r.x() / 2, r.y() / 2, cw, ch, {}, {}};
            y.keep.resize(size_t(w) * size_t(h));
            y.add[0].resize(y.keep.size());
            c.keep.resize(size_t(cw) * size_t(ch));
            c.add[0].resize(c.keep.size());
            c.add[1].resize(c.keep.size());
            const auto alpha = [&](int x, int y) {
                return int(qAlpha(reinterpret_cast<const QRgb *>(band.constScanLine(y))[x]));
            };
            // What is added stays within what the cover lets through, so
            // that a sample never mixes above 255.
            const auto added = [](int converted, int a, int black) {
                return uint16_t(std::clamp(converted * 255 - (255 - a) * black, 0, 255 * a));
            };
            for (int row = 0; row < h; ++row)
                for (int x = 0; x < w; ++x) {
                    const int a = alpha(x, row);
                    const size_t i = size_t(row) * size_t(w) + size_t(x);
                    y.keep[i] = uint8_t(255 - a);
                    y.add[0][i] = added(luma[ptrdiff_t(row) * lumaStride + x], a, 16);
                }
            for (int row = 0; row < ch; ++row)
                for (int x = 0; x < cw; ++x) {
                    const int a = (alpha(2 * x, 2 * row) + alpha(2 * x + 1, 2 * row) + alpha(2 * x, 2 * row + 1) +
                                   alpha(2 * x + 1, 2 * row + 1) + 2) /
                                  4;
                    const size_t i = size_t(row) * size_t(cw) + size_t(x);
                    c.keep[i] = uint8_t(255 - a);
                    c.add[0][i] = added(cb[ptrdiff_t(row) * chromaStride + x], a, 128);
                    c.add[1][i] = added(cr[ptrdiff_t(row) * chromaStride + x], a, 128);
                }
            lumaRects.push_back(std::move(y));
            chromaRects.push_back(std::move(c));
        }
        luma_ = runsOf(lumaRects, size.height(), 1);
        chroma_ = runsOf(chromaRects, (size.height() + 1) / 2, 2);
    }

    // The rectangles widened to whole chroma samples and aligned columns,
    // overlapping ones joined so that no pixel is mixed twice.
    static std::vector<QRect> joined(std::vector<QRect> rects, QSize size) {
        for (QRect &r : rects) {
            const int x0 = r.left() & ~15, y0 = r.top() & ~1;
            const int x1 = std::min(size.width(), (r.right() + 2) & ~1);
            const int y1 = std::min(size.height(), (r.bottom() + 2) & ~1);
            r = QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
        }
        for (bool merged = true; merged;) {
            merged = false;
            for (size_t i = 0; i < rects.size() && !merged; ++i)
                for (size_t j = i + 1; j < rects.size() && !merged; ++j)
                    if (rects[i].intersects(rects[j])) {
                        rects[i] |= rects[j];
                        rects.erase(rects.begin() + ptrdiff_t(j));
                        merged = true;
                    }
        }
        return rects;
    }

    SwsContext *context(QSize size) {
        const auto key = std::make_pair(size.width(), size.height());
        auto it = contexts_.find(key);
        if (it != contexts_.end()) return it->second;
        if (contexts_.size() >= 32) {
            for (auto &[k, c] : contexts_) sws_freeContext(c);
            contexts_.clear();
        }
        SwsContext *c = sws_getContext(size.width(), size.height(), AV_PIX_FMT_BGRA, size.width(), size.height(),
                                       AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!c) throw MediaError(AVERROR(EINVAL), QStringLiteral("scaler"));
        contexts_.emplace(key, c);
        return c;
    }

    std::map<std::pair<int, int>, SwsContext *> contexts_;
    Runs luma_, chroma_;
    std::vector<std::size_t> visible_;
    QSize size_;
};

// `kept` made writable when it is like `like`, else a new frame like it.
FramePtr writableLike(FramePtr kept, const AVFrame *like) {
    if (kept && (kept->width != like->width || kept->height != like->height || kept->format != like->format))
        kept.reset();
    if (!kept) {
        kept = makeFrame();
        kept->format = like->format;
        kept->width = like->width;
        kept->height = like->height;
        check(av_frame_get_buffer(kept.get(), 0), "picture");
    }
    check(av_frame_make_writable(kept.get()), "picture");
    return kept;
}

// One picture for the encoder: a decoded frame (`spare`: one of the queue's
// own, to be given back) or a picture in BGRA.
struct Picture {
    FramePtr frame;
    QImage image;
    bool spare = false;
    double time = 0;
};

// The pictures between the drawing thread and the encoder, at most
// `capacity` waiting, and the frames of our own they are drawn into.
class PictureQueue {
  public:
    explicit PictureQueue(size_t capacity) : capacity_(capacity) {}

    // False once the encoder stopped taking.
    bool put(Picture picture) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || waiting_.size() < capacity_; });
        if (stopped_) return false;
        waiting_.push_back(std::move(picture));
        changed_.notify_all();
        return true;
    }
    // False after the last picture, or when the drawing failed (see rethrow()).
    bool take(Picture &picture) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !waiting_.empty() || finished_; });
        if (waiting_.empty()) return false;
        picture = std::move(waiting_.front());
        waiting_.pop_front();
        changed_.notify_all();
        return true;
    }
    // A writable frame like `like`, one given back where there is one.
    FramePtr spare(const AVFrame *like) {
        FramePtr frame;
        {
            std::lock_guard lock(mutex_);
            if (!spares_.empty()) {
                frame = std::move(spares_.back());
                spares_.pop_back();
            }
        }
        return writableLike(std::move(frame), like);
    }
    void giveBack(FramePtr frame) {
        std::lock_guard lock(mutex_);
        spares_.push_back(std::move(frame));
    }
    void fail(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = error;
    }
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }
    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    void rethrow() {
        std::lock_guard lock(mutex_);
        if (error_) std::rethrow_exception(error_);
    }

  private:
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Picture> waiting_;
    std::vector<FramePtr> spares_;
    std::exception_ptr error_;
    bool finished_ = false, stopped_ = false;
};

QImage fitted(const QImage &image, int width, int height) {
    if (image.width() == width && image.height() == height) return image;
    if (image.width() >= width && image.height() >= height && image.width() - width <= 1 &&
        image.height() - height <= 1)
        return image.copy(0, 0, width, height);
    return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The export's pictures in order from frame `from` on: decoded, fitted, the
// overlays and presentation drawn.
class PictureSource {
  public:
    PictureSource(const RecordingComposition &composition, const OverlayComposition *burnIn, QSize size, double fps,
                  int64_t from)
        : composition_(composition), burnIn_(burnIn), size_(size), fps_(fps),
          // One decoder thread: the encoder's threads keep the processors
          // busy, and the decoder's own would only add their upkeep (on two
          // processors a tenth or more of its processor time) and pictures
          // held in work. The pictures are the same either way.
          // Each output time shows the source picture nearest to it: the one
          // before it would show every picture up to a whole interval late
          // against its sound.
          sampler_(composition, {}, 1, double(from) / fps, 0.5 / fps) {}

    // Frame `k`; `spare` gives a writable frame like the one it is given.
    Picture make(int64_t k, const std::function<FramePtr(const AVFrame *)> &spare) {
        Picture out;
        out.time = double(k) / fps_;
        int segment = 0;
        const AVFrame *decoded = sampler_.frameAt(out.time, segment);
        if (!decoded) throw RecordingError::noVideo();
        // Upright frames of the video's size go to the encoder as decoded,
        // with overlays painted into the parts they cover; others through a
        // picture.
        const bool asDecoded = composition_.segments[size_t(segment)].rotation == 0 &&
                               decoded->format == AV_PIX_FMT_YUV420P && decoded->width >= size_.width() &&
                               decoded->width - size_.width() <= 1 && decoded->height >= size_.height() &&
                               decoded->height - size_.height() <= 1 && !(burnIn_ && burnIn_->hasPresentation());
        if (asDecoded) {
            if (burnIn_ && !burnIn_->visibleLayers(out.time).empty()) {
                // A picture of our own, written over: the decoder's own are
                // pictures later frames are decoded from.
                out.frame = spare(decoded);
                painter_.draw(out.frame.get(), decoded, size_, *burnIn_, out.time);
                out.spare = true;
            } else {
                out.frame.reset(av_frame_clone(decoded));
                if (!out.frame) throw MediaError(AVERROR(ENOMEM), QStringLiteral("frame"));
            }
        } else {
            if (!sampler_.imageAt(out.time, picture_)) throw RecordingError::noVideo();
            out.image = fitted(picture_, size_.width(), size_.height());
            if (burnIn_) out.image = burnIn_->apply(out.image, out.time);
        }
        return out;
    }

  private:
    const RecordingComposition &composition_;
    const OverlayComposition *burnIn_;
    QSize size_;
    double fps_;
    FrameSampler sampler_;
    YuvOverlayPainter painter_;
    QImage picture_;
};

// Hands a picture to the writer or to a part of it.
template <typename Target> void encodePicture(Target &target, const Picture &picture) {
    if (picture.frame) {
        target.writeFrame(picture.frame.get(), picture.time);
    } else {
        const uint8_t *data[4] = {picture.image.constBits(), nullptr, nullptr, nullptr};
        const int linesize[4] = {int(picture.image.bytesPerLine()), 0, 0, 0};
        target.writeVideo(data, linesize, picture.time);
    }
}

} // namespace

int encodedSide(double renderSide) {
    if (!std::isfinite(renderSide)) return 2;
    const long long side = (long long)renderSide;
    return side >= 2 ? int(side - side % 2) : 2;
}

int keyFrameInterval(double fps) {
    return std::max(1, int(2 * fps));
}

std::FILE *unnamedTemporaryFile() {
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, gone at once.
        QByteArray name = folder + "/.tessaron-part-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.constData());
    }
    if (fd < 0) return nullptr;
    std::FILE *file = ::fdopen(fd, "w+b");
    if (!file) {
        const int code = errno;
        ::close(fd);
        errno = code;
    }
    return file;
}

void reencodeRecording(const RecordingProject &project, const RecordingStore &store, const QString &destination,
                       const std::atomic<bool> *cancelled, const ExportPartFile &partFile) {
    const auto build = buildRecordingComposition(project, store, true, true, cancelled);
    const auto &composition = build.composition;
    const QSize render = composition.renderSize();
    if (render.isEmpty()) throw RecordingError::noVideo();
    Mp4Writer::Video video;
    video.width = encodedSide(render.width());
    video.height = encodedSide(render.height());
    video.fps = composition.frameRate();
    if (!(video.fps > 0)) video.fps = 30;
    video.bitRate = project.outputSettings().videoBitRate(video.width, video.height, video.fps);
    video.keyInterval = keyFrameInterval(video.fps);
    video.preset = "veryfast";
    video.inputFormat = AV_PIX_FMT_BGRA;
    // The encoder's threads work on whole pictures, one per processor, at
    // every size. Slices of one picture kept one picture in work instead of
    // one per thread above 1080p, but they wait for each other and for the
    // frame type decisions made between pictures: on two processors a 4K
    // export kept one and a half of them busy, where ffmpeg kept nearly two.
    const bool large = qint64(video.width) * video.height > 1920 * 1088;
    video.threadPerProcessor = true;
    const double duration = composition.duration();
    const int64_t frames = std::max<int64_t>(1, int64_t(std::ceil(duration * video.fps - 1e-6)));
    // Up to 1080p, on two processors or more, a long enough export is made in
    // two halves at once, each decoded, drawn and encoded in one thread of
    // its own with half the processors, the second from a key frame of its
    // own and joined after the first. The encoders' own threads on whole
    // pictures and a decoder beside them took about a tenth more processor
    // time for the same pictures (on two busy processors, beside the same
    // work in halves); each half's rate control keeps the bit rate.
    const int processors = std::max(1, av_cpu_count());
    const bool halves = !large && processors >= 2 && frames >= 4 * int64_t(video.keyInterval);
    // Overlays and the presentation are burned into every frame.
    const auto burnIn = makeOverlayComposition(project, store, QSize(video.width, video.height), true, true);
    const QSize frameSize(video.width, video.height);

    // The whole export; false when it was to be in halves and the second
    // could not be made or kept (its file's folder full, say), so that it is
    // made again by one encoder.
    const auto write = [&](bool inHalves) -> bool {
        Mp4Writer::Video settings = video;
        if (inHalves) settings.threads = std::max(1, processors / 2);
        // A project without output settings is written ready for the network
        // (its index before the media). With output settings the index stays at
        // the end: moving it rewrites the whole file after the encoding.
        Mp4Writer writer(destination, settings, composition.hasAudio() ? 1 : 0, 192000,
                         project.output ? Mp4Writer::Layout::plain : Mp4Writer::Layout::fastStart);

        std::unique_ptr<CompositionAudioReader> audio;
        if (composition.hasAudio()) audio = std::make_unique<CompositionAudioReader>(composition);
        int64_t audioWritten = 0;
        std::vector<float> samples;
        // The sound up to `until` seconds, or to its end.
        const auto writeSound = [&](double until) {
            if (!audio) return;
            const int64_t last = std::isfinite(until) ? llround(until * audioRate) : INT64_MAX;
            while (audioWritten < last) {
                checkCancelled(cancelled);
                samples.clear();
                const int got = audio->read(samples, int(std::min<int64_t>(last - audioWritten, 4096)));
                if (got == 0) break;
                writer.writeAudio(0, samples.data(), got);
                audioWritten += got;
            }
        };

        std::unique_ptr<Mp4Writer::Part> part;
        if (inHalves) {
            try {
                part = std::make_unique<Mp4Writer::Part>(writer, settings.threads,
                                                         partFile ? partFile() : unnamedTemporaryFile());
            } catch (const MediaError &) {
                return false; // no file for it, or no second encoder
            }
            if (!writer.joins(*part)) return false;
        }
        if (part) {
            const int64_t middle = frames / 2;
            std::atomic<bool> stop{false}, failed{false};
            std::exception_ptr failure;
            std::thread second([&] {
                try {
                    PictureSource source(composition, burnIn.get(), frameSize, video.fps, middle);
                    FramePtr spare;
                    for (int64_t k = middle; k < frames && !stop.load(); ++k) {
                        checkCancelled(cancelled);
                        Picture next =
                            source.make(k, [&](const AVFrame *like) { return writableLike(std::move(spare), like); });
                        encodePicture(*part, next);
                        if (next.spare) spare = std::move(next.frame);
                    }
                    if (!stop.load()) part->finish();
                } catch (...) {
                    failure = std::current_exception();
                    failed = true;
                }
            });
            // The second half's thread ends before anything it uses goes, on every way out.
            bool joined = false;
            const auto joinSecond = qScopeGuard([&] {
                if (joined) return;
                stop = true;
                second.join();
            });
            PictureSource source(composition, burnIn.get(), frameSize, video.fps, 0);
            FramePtr spare;
            for (int64_t k = 0; k < middle && !failed.load(); ++k) {
                checkCancelled(cancelled);
                Picture next =
                    source.make(k, [&](const AVFrame *like) { return writableLike(std::move(spare), like); });
                encodePicture(writer, next);
                if (next.spare) spare = std::move(next.frame);
                writeSound(next.time + 1.0 / video.fps);
            }
            // The first half's last pictures while the second may still be at work.
            if (!failed.load()) writer.endVideo();
            second.join();
            joined = true;
            if (failure) {
                // A cancelled export ends; anything else the second half met
                // (its file, its decoder) is left to one encoder, which ends
                // in the same sentence where the failure is real.
                try {
                    std::rethrow_exception(failure);
                } catch (const RecordingCancelled &) {
                    throw;
                } catch (const std::exception &) {
                    return false;
                }
            }
            try {
                writer.append(*part, [&](double time) { writeSound(time + 1.0 / video.fps); });
            } catch (const PartFileError &) {
                return false;
            }
            part.reset();
        } else {
            // The pictures are decoded and drawn on a thread of their own, ahead
            // of the encoder, which would otherwise wait for the drawing of the
            // next. Up to 1080p a few ahead even out the decoder's uneven pace
            // (on two busy processors about 5% of an export's time); above it
            // two, each 12 MB at 4K.
            PictureQueue queue(large ? 2 : 4);
            std::thread producer([&] {
                try {
                    PictureSource source(composition, burnIn.get(), frameSize, video.fps, 0);
                    for (int64_t k = 0; k < frames && !queue.stopped(); ++k) {
                        checkCancelled(cancelled);
                        if (!queue.put(source.make(k, [&](const AVFrame *like) { return queue.spare(like); }))) break;
                    }
                } catch (...) {
                    queue.fail(std::current_exception());
                }
                queue.finish();
            });
            // The drawing thread ends before anything it uses goes, on every way out.
            const auto joinProducer = qScopeGuard([&] {
                queue.stop();
                producer.join();
            });
            Picture next;
            while (queue.take(next)) {
                checkCancelled(cancelled);
                encodePicture(writer, next);
                if (next.spare) queue.giveBack(std::move(next.frame));
                writeSound(next.time + 1.0 / video.fps);
                next = {};
            }
            queue.rethrow();
        }
        writeSound(std::numeric_limits<double>::infinity());
        checkCancelled(cancelled);
        writer.finish();
        return true;
    };
    if (!(halves && write(true))) write(false);
}

void exportRecordingVideo(const RecordingProject &project, const RecordingStore &store, const QString &destination,
                          const std::atomic<bool> *cancelled, const ExportPartFile &partFile) {
    if (project.output && !project.output->valid()) throw RecordingError::invalidEdit();
    media::requireLibraries();
    reencodeRecording(project, store, destination, cancelled, partFile);
}

int gifFrameCount(double duration) {
    const int n = int(std::ceil(12 * duration));
    return n < 2 ? 1 : n;
}

int gifFrameDelay(int i, double duration) {
    const double start = std::round(double(i) / 12 * 100);
    const double end = std::round(std::min(double(i + 1) / 12, duration) * 100);
    return std::max(1, int(end - start));
}

namespace {

struct GifCloser {
    void operator()(GifFileType *gif) const {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};

void gifCheck(int result) {
    if (result != GIF_OK) throw RecordingError::invalidFile();
}

} // namespace

void exportRecordingGIF(const RecordingProject &project, const RecordingStore &store, const QString &destination,
                        const std::atomic<bool> *cancelled) {
    if (!project.outputSettings().valid()) throw RecordingError::invalidEdit();
    const auto build = buildRecordingComposition(project, store, true, true, cancelled);
    const double d = build.composition.duration();
    if (!(d <= 30)) throw RecordingError::unavailable(L10n::video(VideoUIKey::error_gifDuration));
    const int n = gifFrameCount(d);
    QSize size = build.composition.renderSize();
    if (size.width() > 720 || size.height() > 720) size = size.scaled(QSize(720, 720), Qt::KeepAspectRatio);
    size = size.expandedTo(QSize(1, 1));

    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(
        EGifOpenFileName(QFile::encodeName(destination).constData(), false, &error));
    if (!gif) throw RecordingError::invalidFile();
    EGifSetGifVersion(gif.get(), true);
    gifCheck(EGifPutScreenDesc(gif.get(), size.width(), size.height(), 8, 0, nullptr));
    // Loops forever.
    gifCheck(EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE));
    gifCheck(EGifPutExtensionBlock(gif.get(), 11, "NETSCAPE2.0"));
    const unsigned char loop[3] = {1, 0, 0};
    gifCheck(EGifPutExtensionBlock(gif.get(), 3, loop));
    gifCheck(EGifPutExtensionTrailer(gif.get()));

    // Without output settings the frames still need a palette: the fullest one.
    const int colors = project.output ? project.output->gifColors() : 256;
    const auto burnIn = makeOverlayComposition(project, store, size, true, true);
    FrameSampler sampler(build.composition, size);
    QImage picture;
    for (int i = 0; i < n; ++i) {
        checkCancelled(cancelled);
        if (!sampler.imageAt(double(i) / 12, picture)) throw RecordingError::noVideo();
        QImage frame =
            picture.size() == size ? picture : picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (burnIn) frame = burnIn->apply(frame, double(i) / 12);
        QImage indexed;
        try {
            indexed = GIFPalette::quantize(frame, colors, cancelled);
        } catch (const ImageExportCancelled &) {
            throw RecordingCancelled();
        }
        const auto table = indexed.colorTable();
        int mapSize = 2;
        while (mapSize < table.size()) mapSize *= 2;
        std::vector<GifColorType> entries(size_t(mapSize), GifColorType{0, 0, 0});
        for (int c = 0; c < table.size(); ++c)
            entries[size_t(c)] =
                GifColorType{GifByteType(qRed(table[c])), GifByteType(qGreen(table[c])), GifByteType(qBlue(table[c]))};
        ColorMapObject *map = GifMakeMapObject(mapSize, entries.data());
        if (!map) throw RecordingError::invalidFile();
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, gifFrameDelay(i, d), NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        const int put = EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
                                EGifPutImageDesc(gif.get(), 0, 0, size.width(), size.height(), false, map) == GIF_OK
                            ? GIF_OK
                            : GIF_ERROR;
        GifFreeMapObject(map);
        gifCheck(put);
        for (int y = 0; y < size.height(); ++y)
            gifCheck(EGifPutLine(gif.get(), const_cast<GifPixelType *>(indexed.constScanLine(y)), size.width()));
    }
    GifFileType *raw = gif.release();
    if (EGifCloseFile(raw, &error) != GIF_OK) throw RecordingError::invalidFile();
}

QString renderedRecordingName(const RecordingProject &project) {
    const bool gif = project.output && project.output->format == RecordingOutputFormat::gif;
    return QStringLiteral("render-") + core::sha256Hex(project.encode(true)) + (gif ? ".gif" : ".mp4");
}

QString renderedRecordingFile(const RecordingProject &project, const RecordingStore &store,
                              const std::atomic<bool> *cancelled) {
    checkCancelled(cancelled);
    if (project.phase != RecordingPhase::ready) throw RecordingError::invalidEdit();
    if (!project.outputSettings().valid()) throw RecordingError::invalidEdit();
    const QString name = renderedRecordingName(project);
    const QString finalPath = store.media(project.id, name);
    if (QFileInfo::exists(finalPath)) return finalPath;
    const bool gif = name.endsWith(QLatin1String(".gif"));
    const QString temporary =
        store.media(project.id, QStringLiteral(".render-") + core::uuidString(QUuid::createUuid()) +
                                    (gif ? QStringLiteral(".gif") : QStringLiteral(".mp4")));
    try {
        if (gif)
            exportRecordingGIF(project, store, temporary, cancelled);
        else
            exportRecordingVideo(project, store, temporary, cancelled);
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
    if (cancelled && cancelled->load()) {
        QFile::remove(temporary);
        throw RecordingCancelled();
    }
    if (!QFileInfo::exists(finalPath)) {
        if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(finalPath).constData()) != 0 &&
            !QFileInfo::exists(finalPath)) {
            const int code = errno;
            QFile::remove(temporary);
            throw posixError(code);
        }
    }
    QFile::remove(temporary);
    return finalPath;
}

} // namespace tessaron
