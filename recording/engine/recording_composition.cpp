#include "recording/engine/recording_composition.h"

#include "imaging/image_encoding.h"
#include "core/files.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/engine/media_support.h"
#include "recording/engine/tempo_stretch.h"
#include "recording/project/recording_error.h"

extern "C" {
#include <libavutil/cpu.h>
}

#include <QBuffer>
#include <QFileInfo>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <optional>

namespace tessaron {

using namespace media;

namespace {

constexpr double epsilon = 1e-9;

// An RGB32 picture with room after each row and after the last: the colour
// converters write whole vectors, past the end of rows of most widths.
QImage paddedImage(QSize size) {
    const qsizetype stride = (qsizetype(size.width()) * 4 + 127) & ~qsizetype(63);
    void *memory = nullptr;
    if (posix_memalign(&memory, 64, size_t(stride) * size_t(size.height() + 2)) != 0) return {};
    return QImage(
        static_cast<uchar *>(memory), size.width(), size.height(), stride, QImage::Format_RGB32,
        [](void *p) { std::free(p); }, memory);
}

int displayRotation(const AVStream *stream) {
    size_t size = 0;
    const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    const double angle = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    if (std::isnan(angle)) return 0;
    // The matrix turns counter-clockwise; shown pictures turn the other way.
    int degrees = int(std::lround(-angle)) % 360;
    if (degrees < 0) degrees += 360;
    return (degrees / 90) * 90;
}

double streamDuration(const AVFormatContext *input, const AVStream *stream) {
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) return seconds(stream->duration, stream->time_base);
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0) return double(input->duration) / AV_TIME_BASE;
    return 0;
}

double streamStart(const AVStream *stream) {
    return stream->start_time == AV_NOPTS_VALUE ? 0 : seconds(stream->start_time, stream->time_base);
}

// The rate the pictures were taken at. The average is the pictures over the
// stream's length, and a segment written in fragments is longer by the sound
// encoder's delay, by which its muxer moved every stream: 29.66 for 60
// pictures at 30 a second. A render at that rate puts its pictures later and
// later against the sound, so a nominal rate close to the average is the rate.
double pictureRate(const AVStream *stream) {
    const auto valid = [](AVRational r) { return r.num > 0 && r.den > 0; };
    const double average = valid(stream->avg_frame_rate) ? av_q2d(stream->avg_frame_rate) : 0;
    const double nominal = valid(stream->r_frame_rate) ? av_q2d(stream->r_frame_rate) : 0;
    if (nominal > 0 && (average <= 0 || std::abs(nominal - average) <= 0.05 * average)) return nominal;
    return average;
}

// The segment as the composition needs it; nothing when it has no usable video.
std::optional<CompositionSegment> probeSegment(const QString &name, const QString &path) {
    InputPtr input;
    try {
        input = openInput(path);
    } catch (const MediaError &) {
        return std::nullopt;
    }
    CompositionSegment segment;
    segment.name = name;
    segment.path = path;
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return std::nullopt;
    const AVStream *v = input->streams[video];
    segment.videoStart = streamStart(v);
    segment.videoDuration = streamDuration(input.get(), v);
    if (!std::isfinite(segment.videoDuration) || segment.videoDuration <= 0) return std::nullopt;
    segment.width = v->codecpar->width;
    segment.height = v->codecpar->height;
    if (segment.width <= 0 || segment.height <= 0) return std::nullopt;
    segment.rotation = displayRotation(v);
    segment.frameRate = pictureRate(v);
    const double videoEnd = segment.videoStart + segment.videoDuration;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *a = input->streams[i];
        if (a->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const double start = streamStart(a);
        const double end = start + streamDuration(input.get(), a);
        const double s = std::max(start, segment.videoStart), e = std::min(end, videoEnd);
        CompositionSegment::Audio audio;
        audio.stream = int(i);
        if (std::isfinite(s) && std::isfinite(e) && e - s > 0) {
            audio.start = s - segment.videoStart;
            audio.end = e - segment.videoStart;
        } else {
            audio.stream = -1; // outside the picture: left out, keeps its position
        }
        segment.audio.push_back(audio);
    }
    return segment;
}

void checkCancelled(const std::atomic<bool> *cancelled) {
    if (cancelled && cancelled->load()) throw RecordingCancelled();
}

} // namespace

double RecordingComposition::sourceDuration() const {
    double total = 0;
    for (const auto &piece : pieces) total += piece.to - piece.from;
    return total;
}

QSize RecordingComposition::renderSize() const {
    if (segments.empty()) return {};
    const auto &s = segments.front();
    return (s.rotation == 90 || s.rotation == 270) ? QSize(s.height, s.width) : QSize(s.width, s.height);
}

double RecordingComposition::frameRate() const {
    for (const auto &s : segments)
        if (s.frameRate > 0 && std::isfinite(s.frameRate)) return s.frameRate;
    return 30;
}

CompositionBuild buildRecordingComposition(const RecordingProject &project, const RecordingStore &store, bool applyEdit,
                                           bool allSegments, const std::atomic<bool> *cancelled) {
    media::requireLibraries();
    CompositionBuild build;
    auto &composition = build.composition;
    double insertion = 0;
    std::vector<bool> positions;
    for (const QString &name : project.segments) {
        checkCancelled(cancelled);
        const QString path = store.media(project.id, name);
        auto segment = probeSegment(name, path);
        if (!segment) {
            if (allSegments) throw RecordingError::unavailable(L10n::video(VideoUIKey::error_incompleteSegments));
            build.skippedSegments << name;
            continue;
        }
        for (size_t n = 0; n < segment->audio.size(); ++n) {
            if (segment->audio[n].stream < 0) continue;
            if (positions.size() <= n) positions.resize(n + 1, false);
            positions[n] = true;
        }
        composition.pieces.push_back({int(composition.segments.size()), 0, segment->videoDuration});
        insertion += segment->videoDuration;
        composition.segments.push_back(std::move(*segment));
        build.usedSegments << name;
    }
    composition.audioTrackCount = int(std::count(positions.begin(), positions.end(), true));
    if (!(insertion > 0)) throw RecordingError::noVideo();
    // Files cut off since the recording was saved: its edit no longer fits,
    // and it is the file that is damaged, not the edit.
    if (applyEdit && insertion + 0.25 < project.duration)
        throw RecordingError::unavailable(L10n::video(VideoUIKey::error_incompleteSegments));
    if (applyEdit) {
        applyRecordingEdit(project.edit, composition, insertion);
        if (project.edit.muted) composition.audioTrackCount = 0;
    }
    return build;
}

void applyRecordingEdit(const RecordingEdit &edit, RecordingComposition &composition, double duration) {
    const RecordingTimeMap map(edit, duration);
    // Kept spans of the assembled timeline, cut at the segment boundaries.
    std::vector<CompositionPiece> kept;
    for (const auto &span : map.spans) {
        double offset = 0;
        for (const auto &piece : composition.pieces) {
            const double length = piece.to - piece.from;
            const double s = std::max(span.start, offset), e = std::min(span.end, offset + length);
            if (e - s > epsilon) kept.push_back({piece.segment, piece.from + (s - offset), piece.from + (e - offset)});
            offset += length;
        }
    }
    composition.pieces = std::move(kept);
    composition.speed = map.speed;
}

// ---------------------------------------------------------------- pictures

struct CompositionVideoReader::State {
    const RecordingComposition &composition;
    size_t piece = 0;
    double pieceOffset = 0; // source seconds of the pieces before
    double startFrom = 0;   // seconds after the open piece's segment start from which it is shown
    bool pieceOpen = false;
    // The segment whose file and decoder are open; kept across pieces and seeks.
    int openSegment = -1;
    InputPtr input;
    CodecPtr decoder;
    int stream = -1;
    FramePtr frame = makeFrame();
    FramePtr held; // the last frame before the shown start
    // The last frame the decoder gave since it was opened or flushed, and
    // its time; a target ahead of it can be decoded forward without a seek.
    FramePtr last;
    double lastTime = 0;
    bool positionKnown = false;
    bool fresh = false; // opened and nothing read yet
    struct Ready {
        FramePtr frame;
        int segment = 0;
        double time = 0;
    };
    std::deque<Ready> ready;
    Ready handed; // the frame last handed out raw, alive until the next call
    PacketPtr packet = makePacket();
    bool draining = false;
    // Until the frame shown at the open piece's start is out: a key frame
    // past it needs nothing decoded before, so it is kept back while the
    // decoder gives out what it holds, instead of decoding it and the frames
    // after it beside the ones that are wanted.
    bool toStart = false;
    bool drainingToStart = false;
    bool endedEarly = false;
    PacketPtr keptKey = makePacket();
    bool keyKept = false;
    int decoderThreads = 0; // 0: as many as keep the processors busy
    SwsPtr scaler;
    int scalerW = 0, scalerH = 0, scalerFormat = -1, scalerOutW = 0, scalerOutH = 0;
    QSize target;
    QSize maxSize;

    explicit State(const RecordingComposition &c) : composition(c) {
        if (!c.pieces.empty()) startFrom = c.pieces.front().from;
    }

    double frameTime(const AVFrame *f, const CompositionSegment &segment) const {
        const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        return seconds(pts, input->streams[stream]->time_base) - segment.videoStart;
    }

    // How long the frame is shown, from its packet's duration; 0 when unknown.
    double frameDuration(const AVFrame *f) const {
#if LIBAVUTIL_VERSION_MAJOR >= 58
        const int64_t d = f->duration;
#else
        const int64_t d = f->pkt_duration;
#endif
        return d > 0 ? seconds(d, input->streams[stream]->time_base) : 0;
    }

    // Seconds (segment clock) of the key frame at or before `at`; NaN when the index does not say.
    double keyFrameBefore(double at, const CompositionSegment &segment) const {
        AVStream *s = input->streams[stream];
        const int64_t ts = int64_t((segment.videoStart + at) / av_q2d(s->time_base));
        const AVIndexEntry *entry = avformat_index_get_entry_from_timestamp(s, ts, AVSEEK_FLAG_BACKWARD);
        if (!entry || !(entry->flags & AVINDEX_KEYFRAME)) return std::nan("");
        return seconds(entry->timestamp, s->time_base) - segment.videoStart;
    }

    // Whether decoding on from where the decoder stands reaches `from`
    // sooner than a seek would: nothing shown there has been passed, and no
    // key frame lies between.
    bool continuesTo(double from, const CompositionSegment &segment) const {
        if (fresh && from <= epsilon) return true;
        if (!positionKnown || lastTime > from + epsilon) return false;
        const double key = keyFrameBefore(from, segment);
        if (std::isnan(key)) return from - lastTime < 2;
        return key <= lastTime + epsilon;
    }

    void openPiece() {
        const auto &p = composition.pieces[piece];
        const auto &segment = composition.segments[size_t(p.segment)];
        if (openSegment != p.segment || !input) {
            decoder.reset();
            input.reset();
            openSegment = -1;
            input = openInput(segment.path);
            stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            check(stream, "video stream");
            // Each thread holds back a frame and its pictures: one more than
            // the processors this process may use (as the command-line ffmpeg
            // takes) keeps them all busy, more only adds memory and a longer
            // wait for a seek's target; a few keep up with playing.
            decoder = openDecoder(input->streams[stream],
                                  decoderThreads > 0 ? decoderThreads : std::clamp(av_cpu_count() + 1, 2, 5));
            openSegment = p.segment;
            last.reset();
            positionKnown = false;
            draining = false;
            fresh = true;
            dropKeptKey();
        }
        held.reset();
        if (continuesTo(startFrom, segment)) {
            // The frame last decoded may be the one shown at the start.
            if (last) held.reset(av_frame_clone(last.get()));
        } else {
            const AVStream *s = input->streams[stream];
            const int64_t ts = int64_t((segment.videoStart + startFrom) / av_q2d(s->time_base));
            av_seek_frame(input.get(), stream, ts, AVSEEK_FLAG_BACKWARD);
            avcodec_flush_buffers(decoder.get());
            last.reset();
            positionKnown = false;
            draining = false;
            dropKeptKey();
        }
        fresh = false;
        pieceOpen = true;
        toStart = true;
    }

    void dropKeptKey() {
        av_packet_unref(keptKey.get());
        keyKept = false;
        drainingToStart = false;
    }

    void closePiece() {
        pieceOffset += composition.pieces[piece].to - composition.pieces[piece].from;
        ++piece;
        pieceOpen = false;
        if (piece < composition.pieces.size()) startFrom = composition.pieces[piece].from;
    }

    void seek(double time) {
        ready.clear();
        held.reset();
        pieceOpen = false;
        const double source = std::max(0.0, time) * composition.speed;
        double offset = 0;
        piece = composition.pieces.size();
        for (size_t i = 0; i < composition.pieces.size(); ++i) {
            const auto &p = composition.pieces[i];
            const double length = p.to - p.from;
            if (offset + length > source + epsilon) {
                piece = i;
                pieceOffset = offset;
                startFrom = p.from + std::max(0.0, source - offset);
                break;
            }
            offset += length;
        }
    }

    // Whether `packet` is a key frame decoded after everything shown up to
    // the piece's start: decode times never pass presentation times.
    bool keyPastStart() const {
        if (!(packet->flags & AV_PKT_FLAG_KEY) || packet->dts == AV_NOPTS_VALUE) return false;
        const auto &segment = composition.segments[size_t(openSegment)];
        return seconds(packet->dts, input->streams[stream]->time_base) - segment.videoStart > startFrom + epsilon;
    }

    // The next decoded frame of the open file into `frame`; false at its end.
    bool decodeOne() {
        while (true) {
            const int r = avcodec_receive_frame(decoder.get(), frame.get());
            if (r == 0) {
                const auto &segment = composition.segments[size_t(openSegment)];
                if (!last) last = makeFrame();
                av_frame_unref(last.get());
                av_frame_ref(last.get(), frame.get());
                lastTime = frameTime(frame.get(), segment);
                positionKnown = true;
                return true;
            }
            if (r == AVERROR_EOF) {
                if (!drainingToStart) return false;
                // All it held is out; it goes on from the key frame kept back.
                avcodec_flush_buffers(decoder.get());
                drainingToStart = false;
                continue;
            }
            if (r != AVERROR(EAGAIN)) check(r, "decode video");
            if (draining) return false;
            if (keyKept) {
                keyKept = false;
                avcodec_send_packet(decoder.get(), keptKey.get());
                av_packet_unref(keptKey.get());
                continue;
            }
            const int read = av_read_frame(input.get(), packet.get());
            if (read < 0) {
                draining = true;
                avcodec_send_packet(decoder.get(), nullptr);
                continue;
            }
            if (packet->stream_index == stream) {
                if (toStart && keyPastStart()) {
                    av_packet_move_ref(keptKey.get(), packet.get());
                    keyKept = drainingToStart = true;
                    avcodec_send_packet(decoder.get(), nullptr);
                    continue;
                }
                avcodec_send_packet(decoder.get(), packet.get());
            }
            av_packet_unref(packet.get());
        }
    }

    // Fills `ready` with the next frame(s) in output order; false after the last.
    bool advance() {
        const double speed = composition.speed;
        while (ready.empty() && piece < composition.pieces.size()) {
            const auto &p = composition.pieces[piece];
            const auto &segment = composition.segments[size_t(p.segment)];
            if (!pieceOpen) openPiece();
            const double shownFrom = (pieceOffset + (startFrom - p.from)) / speed;
            bool pieceEnded = true;
            while (decodeOne()) {
                const double t = frameTime(frame.get(), segment);
                if (t < startFrom - epsilon) {
                    // A frame that lasts past the start is the one shown there:
                    // no need to decode the next one to know.
                    const double lasts = frameDuration(frame.get());
                    if (lasts > 0 && t + lasts > startFrom + epsilon) {
                        ready.push_back({FramePtr(av_frame_clone(frame.get())), p.segment, shownFrom});
                        held.reset();
                        av_frame_unref(frame.get());
                        pieceEnded = false;
                        break;
                    }
                    held.reset(av_frame_clone(frame.get()));
                    av_frame_unref(frame.get());
                    continue;
                }
                if (t >= p.to - epsilon) {
                    av_frame_unref(frame.get());
                    break;
                }
                // The frame shown at the start may have come before it.
                if (held && t > startFrom + epsilon) ready.push_back({std::move(held), p.segment, shownFrom});
                held.reset();
                ready.push_back({FramePtr(av_frame_clone(frame.get())), p.segment,
                                 (pieceOffset + std::max(0.0, t - p.from)) / speed});
                av_frame_unref(frame.get());
                pieceEnded = false;
                break;
            }
            if (!ready.empty()) toStart = false;
            if (!pieceEnded) break;
            // The file's end came well before the piece's: cut off since it was read.
            const double rate = segment.frameRate > 0 ? segment.frameRate : 30;
            if (draining && p.to - (positionKnown ? lastTime : p.from) > std::max(0.5, 3 / rate)) endedEarly = true;
            if (held) ready.push_back({std::move(held), p.segment, shownFrom});
            held.reset();
            closePiece();
        }
        return !ready.empty();
    }

    QImage convert(const AVFrame *f, const CompositionSegment &segment) {
        const QSize render = composition.renderSize();
        if (target.isEmpty()) {
            target = render;
            if (!maxSize.isEmpty() && (render.width() > maxSize.width() || render.height() > maxSize.height()))
                target = render.scaled(maxSize, Qt::KeepAspectRatio);
            target.setWidth(std::max(2, target.width()));
            target.setHeight(std::max(2, target.height()));
        }
        const bool turned = segment.rotation == 90 || segment.rotation == 270;
        const QSize shown = turned ? QSize(f->height, f->width) : QSize(f->width, f->height);
        QSize fitted = shown.scaled(target, Qt::KeepAspectRatio);
        fitted = fitted.expandedTo(QSize(1, 1));
        const QSize decodeSize = turned ? fitted.transposed() : fitted;
        if (!scaler || scalerW != f->width || scalerH != f->height || scalerFormat != f->format ||
            QSize(scalerOutW, scalerOutH) != decodeSize) {
            scaler.reset(sws_getContext(f->width, f->height, AVPixelFormat(f->format), decodeSize.width(),
                                        decodeSize.height(), AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
            if (!scaler) throw MediaError(AVERROR(EINVAL), QStringLiteral("scaler"));
            scalerW = f->width;
            scalerH = f->height;
            scalerFormat = f->format;
            scalerOutW = decodeSize.width();
            scalerOutH = decodeSize.height();
        }
        QImage image = paddedImage(decodeSize);
        if (image.isNull()) throw MediaError(AVERROR(ENOMEM), QStringLiteral("picture"));
        uint8_t *dst[4] = {image.bits(), nullptr, nullptr, nullptr};
        int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(scaler.get(), f->data, f->linesize, 0, f->height, dst, dstStride);
        if (segment.rotation != 0) image = image.transformed(QTransform().rotate(segment.rotation));
        if (image.size() == target) return image;
        QImage canvas(target, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        for (int y = 0; y < image.height(); ++y) {
            const int row = (target.height() - image.height()) / 2 + y;
            if (row < 0 || row >= target.height()) continue;
            const int x0 = (target.width() - image.width()) / 2;
            memcpy(canvas.scanLine(row) + 4 * std::max(0, x0), image.constScanLine(y),
                   size_t(4 * std::min(image.width(), target.width())));
        }
        return canvas;
    }
};

CompositionVideoReader::CompositionVideoReader(const RecordingComposition &composition, QSize maxSize,
                                               int decoderThreads)
    : d(std::make_unique<State>(composition)) {
    d->maxSize = maxSize;
    d->decoderThreads = decoderThreads;
}

CompositionVideoReader::~CompositionVideoReader() = default;

bool CompositionVideoReader::next(QImage &image, double &outputTime) {
    auto &s = *d;
    s.handed = {};
    if (!s.advance()) return false;
    auto &front = s.ready.front();
    image = s.convert(front.frame.get(), s.composition.segments[size_t(front.segment)]);
    outputTime = front.time;
    s.ready.pop_front();
    return true;
}

const AVFrame *CompositionVideoReader::nextDecoded(int &segment, double &outputTime) {
    auto &s = *d;
    s.handed = {};
    if (!s.advance()) return nullptr;
    s.handed = std::move(s.ready.front());
    s.ready.pop_front();
    segment = s.handed.segment;
    outputTime = s.handed.time;
    return s.handed.frame.get();
}

QImage CompositionVideoReader::toImage(const AVFrame *frame, int segment) {
    return d->convert(frame, d->composition.segments[size_t(segment)]);
}

void CompositionVideoReader::seek(double outputTime) {
    d->handed = {};
    d->seek(outputTime);
}

// ---------------------------------------------------------------- sound

namespace {

// One audio track of one segment, read forward as stereo float samples at
// 44.1 kHz positioned on the segment's clock (sample 0 = the video start).
class SegmentAudioStream {
  public:
    SegmentAudioStream(const CompositionSegment &segment, const CompositionSegment::Audio &audio, double from)
        : segment_(segment), range_(audio) {
        input_ = openInput(segment.path);
        stream_ = audio.stream;
        decoder_ = openDecoder(input_->streams[stream_]);
        AVChannelLayout stereo;
        av_channel_layout_default(&stereo, 2);
        SwrContext *raw = nullptr;
        check(swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, audioRate, &decoder_->ch_layout,
                                  decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr),
              "resampler");
        resampler_.reset(raw);
        check(swr_init(resampler_.get()), "resampler");
        if (from > epsilon) {
            const AVStream *s = input_->streams[stream_];
            const int64_t ts = int64_t((segment.videoStart + from - 0.5) / av_q2d(s->time_base));
            av_seek_frame(input_.get(), stream_, std::max<int64_t>(ts, 0), AVSEEK_FLAG_BACKWARD);
            avcodec_flush_buffers(decoder_.get());
        }
    }

    // Adds the samples [begin, end) of the segment's clock into `mix`.
    void mixInto(float *mix, int64_t begin, int64_t end) {
        const int64_t first = llround(range_.start * audioRate), last = llround(range_.end * audioRate);
        while (!ended_ && bufferStart_ + int64_t(buffer_.size() / 2) < end) decodeMore();
        for (int64_t i = std::max(begin, bufferStart_); i < end; ++i) {
            if (i < first || i >= last) continue;
            const int64_t at = i - bufferStart_;
            if (at < 0 || at >= int64_t(buffer_.size() / 2)) continue;
            mix[2 * (i - begin)] += buffer_[size_t(2 * at)];
            mix[2 * (i - begin) + 1] += buffer_[size_t(2 * at + 1)];
        }
        // Drop what lies before the next request.
        const int64_t drop = std::clamp<int64_t>(end - bufferStart_, 0, int64_t(buffer_.size() / 2));
        buffer_.erase(buffer_.begin(), buffer_.begin() + 2 * drop);
        bufferStart_ += drop;
    }

  private:
    void append(const uint8_t **in, int inCount, std::optional<int64_t> position) {
        const int capacity = swr_get_out_samples(resampler_.get(), inCount) + 32;
        std::vector<float> out(size_t(2 * capacity));
        uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(out.data())};
        const int got = swr_convert(resampler_.get(), outPlanes, capacity, in, inCount);
        if (got <= 0) return;
        int skip = 0;
        if (!started_) {
            bufferStart_ = position.value_or(0);
            started_ = true;
        } else if (position) {
            // A gap in the stream is filled with silence; an overlap is dropped.
            const int64_t expected = bufferStart_ + int64_t(buffer_.size() / 2);
            if (*position > expected + audioRate / 20)
                buffer_.resize(buffer_.size() + size_t(2 * (*position - expected)), 0.f);
            else if (*position < expected - audioRate / 20)
                skip = int(std::min<int64_t>(expected - *position, got));
        }
        buffer_.insert(buffer_.end(), out.begin() + 2 * skip, out.begin() + 2 * got);
    }

    void decodeMore() {
        const AVRational base = input_->streams[stream_]->time_base;
        while (true) {
            const int r = avcodec_receive_frame(decoder_.get(), frame_.get());
            if (r == 0) {
                const int64_t pts =
                    frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
                std::optional<int64_t> position;
                if (pts != AV_NOPTS_VALUE) position = llround((seconds(pts, base) - segment_.videoStart) * audioRate);
                append(const_cast<const uint8_t **>(frame_->extended_data), frame_->nb_samples, position);
                av_frame_unref(frame_.get());
                return;
            }
            if (r == AVERROR_EOF) {
                append(nullptr, 0, std::nullopt);
                ended_ = true;
                return;
            }
            if (r != AVERROR(EAGAIN)) check(r, "decode audio");
            const int read = av_read_frame(input_.get(), packet_.get());
            if (read < 0) {
                draining_ = true;
                avcodec_send_packet(decoder_.get(), nullptr);
                continue;
            }
            if (packet_->stream_index == stream_) avcodec_send_packet(decoder_.get(), packet_.get());
            av_packet_unref(packet_.get());
        }
    }

    const CompositionSegment &segment_;
    CompositionSegment::Audio range_;
    InputPtr input_;
    CodecPtr decoder_;
    SwrPtr resampler_;
    int stream_ = -1;
    std::vector<float> buffer_;
    int64_t bufferStart_ = 0;
    bool started_ = false;
    bool ended_ = false;
    bool draining_ = false;
    FramePtr frame_ = makeFrame();
    PacketPtr packet_ = makePacket();
};

} // namespace

struct CompositionAudioReader::State {
    const RecordingComposition &composition;
    size_t piece = 0;
    bool open = false;
    std::vector<std::unique_ptr<SegmentAudioStream>> streams;
    int64_t cursor = 0, end = 0;
    std::unique_ptr<TempoStretch> tempo;
    std::vector<float> queue;
    bool finished = false;
    explicit State(const RecordingComposition &c) : composition(c) {
        if (c.speed != 1) tempo = std::make_unique<TempoStretch>(c.speed);
        if (!c.hasAudio()) finished = true;
    }

    void produce() {
        if (piece >= composition.pieces.size()) {
            if (tempo) tempo->finish(queue);
            finished = true;
            return;
        }
        const auto &p = composition.pieces[piece];
        const auto &segment = composition.segments[size_t(p.segment)];
        if (!open) {
            streams.clear();
            for (const auto &audio : segment.audio)
                if (audio.stream >= 0) streams.push_back(std::make_unique<SegmentAudioStream>(segment, audio, p.from));
            cursor = llround(p.from * audioRate);
            end = llround(p.to * audioRate);
            open = true;
        }
        const int64_t chunk = std::min<int64_t>(end - cursor, 4096);
        if (chunk > 0) {
            std::vector<float> mix(size_t(2 * chunk), 0.f);
            for (auto &stream : streams) stream->mixInto(mix.data(), cursor, cursor + chunk);
            for (float &v : mix) v = std::clamp(v, -1.f, 1.f);
            cursor += chunk;
            if (tempo)
                tempo->push(mix.data(), int(chunk), queue);
            else
                queue.insert(queue.end(), mix.begin(), mix.end());
        }
        if (cursor >= end) {
            streams.clear();
            open = false;
            ++piece;
        }
    }
};

CompositionAudioReader::CompositionAudioReader(const RecordingComposition &composition)
    : d(std::make_unique<State>(composition)) {}

CompositionAudioReader::~CompositionAudioReader() = default;

int CompositionAudioReader::read(std::vector<float> &out, int count) {
    while (!d->finished && int(d->queue.size() / 2) < count) d->produce();
    const int n = std::min(count, int(d->queue.size() / 2));
    out.insert(out.end(), d->queue.begin(), d->queue.begin() + 2 * n);
    d->queue.erase(d->queue.begin(), d->queue.begin() + 2 * n);
    return n;
}

std::optional<RecordingComposition> compositionOfFile(const QString &path) {
    media::requireLibraries();
    auto segment = probeSegment(QFileInfo(path).fileName(), path);
    if (!segment) return std::nullopt;
    RecordingComposition composition;
    composition.pieces.push_back({0, 0, segment->videoDuration});
    composition.audioTrackCount = int(std::count_if(segment->audio.begin(), segment->audio.end(),
                                                    [](const CompositionSegment::Audio &a) { return a.stream >= 0; }));
    composition.segments.push_back(std::move(*segment));
    return composition;
}

bool CompositionVideoReader::endedEarly() const {
    return d->endedEarly;
}

bool recordingHasOnlySound(const RecordingProject &project, const RecordingStore &store) {
    bool sound = false;
    for (const QString &name : project.segments) {
        InputPtr input;
        try {
            input = openInput(store.media(project.id, name));
        } catch (const std::exception &) {
            continue; // unreadable or unsafe: says nothing either way
        }
        if (av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) >= 0) return false;
        if (av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0) sound = true;
    }
    return sound;
}

void releaseRecordingMemory() {
    media::releaseFreedMemory();
}

// ---------------------------------------------------------------- poster

void writeRecordingPoster(const RecordingProject &project, const RecordingStore &store) {
    const auto build = buildRecordingComposition(project, store, false, false);
    CompositionVideoReader reader(build.composition);
    // The reader scales to fit the render size; the poster fits 480 x 270.
    QImage frame;
    double time = 0;
    if (!reader.next(frame, time)) throw RecordingError::noVideo();
    if (frame.width() > 480 || frame.height() > 270)
        frame = frame.scaled(QSize(480, 270), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QByteArray png = encodePNG(frame);
    if (png.isEmpty()) return;
    core::writeFileAtomically(store.media(project.id, QStringLiteral("poster.png")), png);
}

} // namespace tessaron
