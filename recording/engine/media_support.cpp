#include "recording/engine/media_support.h"

#include "core/on_demand_libraries.h"
#include "localization/failure_sentence.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/project/recording_error.h"

#include <QFile>

#include <malloc.h>
#include <sys/stat.h>

extern "C" {
#include <libavutil/cpu.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace tessaron::media {

void requireLibraries() {
    if (const std::optional<LibraryLoadFailure> failure = OnDemand::media())
        throw RecordingError::unavailable(
            LocalizedFailure::joined(L10n::video(VideoUIKey::error_libraries), L10n::libraryFailure(*failure)));
    // A decoded 4K picture is 12 MB and its packets up to a few. Once the
    // first such block went back, the allocator would raise its own limit
    // above them and keep them in the heaps of the decoder threads, where a
    // recording opened after another left its pictures behind (the Videos
    // page grew by a tenth with each visit). Blocks from a megabyte up are
    // mapped on their own and go back to the system when freed.
    static const bool tuned = [] { return mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1; }();
    (void)tuned;
}

void releaseFreedMemory() {
    malloc_trim(0);
}

void requireSoundLibraries() {
    if (const std::optional<LibraryLoadFailure> failure = OnDemand::sound())
        throw RecordingError::unavailable(
            LocalizedFailure::joined(L10n::video(VideoUIKey::error_libraries), L10n::libraryFailure(*failure)));
}

QString errorText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

int check(int code, const char *what) {
    if (code < 0) throw MediaError(code, QString::fromLatin1(what) + QStringLiteral(": ") + errorText(code));
    return code;
}

void FormatOutputDeleter::operator()(AVFormatContext *c) const {
    if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
}

FramePtr makeFrame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) throw MediaError(AVERROR(ENOMEM), QStringLiteral("frame"));
    return frame;
}

PacketPtr makePacket() {
    PacketPtr packet(av_packet_alloc());
    if (!packet) throw MediaError(AVERROR(ENOMEM), QStringLiteral("packet"));
    return packet;
}

namespace {
// The libraries' own progress lines are not for the user; failures come back as errors.
void quietLibraries() {
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)once;
}
} // namespace

InputPtr openInput(const QString &path) {
    quietLibraries();
    AVFormatContext *raw = nullptr;
    check(avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr), "open");
    InputPtr input(raw);
    check(avformat_find_stream_info(input.get(), nullptr), "stream info");
    return input;
}

CodecPtr openDecoder(const AVStream *stream, int threads) {
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) throw MediaError(AVERROR_DECODER_NOT_FOUND, QStringLiteral("decoder"));
    CodecPtr context(avcodec_alloc_context3(codec));
    check(avcodec_parameters_to_context(context.get(), stream->codecpar), "decoder parameters");
    context->pkt_timebase = stream->time_base;
    context->thread_count = threads;
    check(avcodec_open2(context.get(), codec, nullptr), "open decoder");
    return context;
}

double seconds(int64_t value, AVRational base) {
    return double(value) * av_q2d(base);
}

// One H.264 encoder and what it needs to take pictures: the writer's own, or a part's.
class Mp4Writer::Encoder {
  public:
    Encoder(const Video &video, bool globalHeader, int threads, std::function<void(AVPacket *)> sink)
        : settings_(video), sink_(std::move(sink)) {
        const AVCodec *h264 = avcodec_find_encoder_by_name("libx264");
        if (!h264) throw MediaError(AVERROR_ENCODER_NOT_FOUND, QStringLiteral("libx264"));
        codec_.reset(avcodec_alloc_context3(h264));
        codec_->width = video.width;
        codec_->height = video.height;
        codec_->pix_fmt = AV_PIX_FMT_YUV420P;
        codec_->time_base = AVRational{1, 90000};
        codec_->framerate = av_d2q(video.fps, 100000);
        codec_->gop_size = video.keyInterval;
        codec_->keyint_min = 1;
        codec_->profile = FF_PROFILE_H264_HIGH;
        codec_->thread_count = 0;
        // The encoder alone would take half again as many threads as there are
        // processors, a picture in work for each; where the decoder's threads
        // and the drawing share the same processors the extra ones only cost
        // processor time (on two busy ones about 8% of an export's).
        if (video.threadPerProcessor) codec_->thread_count = av_cpu_count();
        if (video.slicedThreads) {
            // Threads on slices of one picture keep one picture in work instead
            // of one per thread (tens of megabytes each at 4K) and spend less
            // processor time on the same picture at the same quality. At most
            // eight: every slice edge costs the picture a little.
            codec_->thread_type = FF_THREAD_SLICE;
            codec_->thread_count = std::min(av_cpu_count(), 8);
        }
        if (threads > 0) {
            codec_->thread_type = FF_THREAD_FRAME;
            codec_->thread_count = threads;
        }
        if (video.bitRate > 0) {
            codec_->bit_rate = video.bitRate;
        } else {
            av_opt_set_int(codec_->priv_data, "crf", video.crf, 0);
        }
        av_opt_set(codec_->priv_data, "preset", video.preset, 0);
        if (globalHeader) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(codec_.get(), h264, nullptr), "open H.264 encoder");
        packet_ = makePacket();
        picture_ = makeFrame();
        picture_->format = AV_PIX_FMT_YUV420P;
        picture_->width = video.width;
        picture_->height = video.height;
        check(av_frame_get_buffer(picture_.get(), 0), "picture buffer");
    }
    ~Encoder() { sws_freeContext(frameScaler_); }

    AVCodecContext *codec() const { return codec_.get(); }

    void writeVideo(const uint8_t *const data[4], const int linesize[4], double time) {
        if (!scaler_) {
            scaler_.reset(sws_getContext(settings_.width, settings_.height, settings_.inputFormat, settings_.width,
                                         settings_.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                         nullptr));
            if (!scaler_) throw MediaError(AVERROR(EINVAL), QStringLiteral("scaler"));
        }
        const int64_t pts = nextPts(time);
        check(av_frame_make_writable(picture_.get()), "picture");
        sws_scale(scaler_.get(), data, linesize, 0, settings_.height, picture_->data, picture_->linesize);
        picture_->pts = pts;
        send(picture_.get());
    }

    void writeFrame(const AVFrame *picture, double time) {
        const int64_t pts = nextPts(time);
        const int w = settings_.width, h = settings_.height;
        const bool asIs = picture->format == AV_PIX_FMT_YUV420P && picture->buf[0] && picture->width >= w &&
                          picture->width - w <= 1 && picture->height >= h && picture->height - h <= 1;
        if (asIs) {
            // A new reference to the same planes: none of the decoder's frame
            // properties (picture type, side data) reach the encoder.
            FramePtr frame = makeFrame();
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = w;
            frame->height = h;
            for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
                frame->data[i] = picture->data[i];
                frame->linesize[i] = picture->linesize[i];
                if (picture->buf[i]) {
                    frame->buf[i] = av_buffer_ref(picture->buf[i]);
                    if (!frame->buf[i]) throw MediaError(AVERROR(ENOMEM), QStringLiteral("frame"));
                }
            }
            frame->pts = pts;
            send(frame.get());
        } else {
            frameScaler_ =
                sws_getCachedContext(frameScaler_, picture->width, picture->height, AVPixelFormat(picture->format), w,
                                     h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (!frameScaler_) throw MediaError(AVERROR(EINVAL), QStringLiteral("scaler"));
            check(av_frame_make_writable(picture_.get()), "picture");
            sws_scale(frameScaler_, picture->data, picture->linesize, 0, picture->height, picture_->data,
                      picture_->linesize);
            picture_->pts = pts;
            send(picture_.get());
        }
    }

    void flush() { send(nullptr); }

  private:
    void send(AVFrame *frame) {
        check(avcodec_send_frame(codec_.get(), frame), "encode video");
        while (true) {
            const int r = avcodec_receive_packet(codec_.get(), packet_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            check(r, "encode video");
            sink_(packet_.get());
            av_packet_unref(packet_.get());
        }
    }
    int64_t nextPts(double time) {
        int64_t pts = llround(std::max(time, 0.0) * 90000);
        if (pts <= lastPts_) pts = lastPts_ + 1;
        lastPts_ = pts;
        return pts;
    }

    Video settings_;
    std::function<void(AVPacket *)> sink_;
    CodecPtr codec_;
    PacketPtr packet_;
    FramePtr picture_;
    SwsPtr scaler_;
    SwsContext *frameScaler_ = nullptr; // cached for writeFrame's conversions
    int64_t lastPts_ = -1;
};

Mp4Writer::Mp4Writer(const QString &path, const Video &video, int audioTracks, int audioBitRate, Layout layout)
    : settings_(video) {
    quietLibraries();
    AVFormatContext *raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, "mp4", QFile::encodeName(path).constData()), "output");
    output_.reset(raw);
    packet_ = makePacket();

    video_ = std::make_unique<Encoder>(video, output_->oformat->flags & AVFMT_GLOBALHEADER, video.threads,
                                       [this](AVPacket *packet) { writePacket(packet); });
    videoStream_ = avformat_new_stream(output_.get(), nullptr);
    if (!videoStream_) throw MediaError(AVERROR(ENOMEM), QStringLiteral("stream"));
    videoStream_->time_base = video_->codec()->time_base;
    videoStream_->avg_frame_rate = video_->codec()->framerate;
    check(avcodec_parameters_from_context(videoStream_->codecpar, video_->codec()), "video parameters");

    for (int i = 0; i < audioTracks; ++i) {
        const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac) throw MediaError(AVERROR_ENCODER_NOT_FOUND, QStringLiteral("aac"));
        AudioTrack track;
        track.codec.reset(avcodec_alloc_context3(aac));
        track.codec->sample_rate = audioRate;
        track.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&track.codec->ch_layout, 2);
        track.codec->bit_rate = audioBitRate;
        track.codec->time_base = AVRational{1, audioRate};
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) track.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(track.codec.get(), aac, nullptr), "open AAC encoder");
        track.stream = avformat_new_stream(output_.get(), nullptr);
        if (!track.stream) throw MediaError(AVERROR(ENOMEM), QStringLiteral("stream"));
        track.stream->time_base = track.codec->time_base;
        check(avcodec_parameters_from_context(track.stream->codecpar, track.codec.get()), "audio parameters");
        track.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 4096));
        audio_.push_back(std::move(track));
    }

    check(avio_open(&output_->pb, QFile::encodeName(path).constData(), AVIO_FLAG_WRITE), "create file");
    // Recordings are private like every file of ours, whatever the umask says.
    ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR);
    AVDictionary *options = nullptr;
    if (layout == Layout::fastStart) av_dict_set(&options, "movflags", "+faststart", 0);
    if (layout == Layout::fragmented) {
        // A fragment every tenth of a second, on the disk as soon as it is
        // written: a recorder that ends without finishing the file (its
        // desktop's compositor gone, a crash) loses little more than what
        // the encoder still held.
        av_dict_set(&options, "movflags", "+empty_moov+default_base_moof", 0);
        av_dict_set(&options, "frag_duration", "100000", 0);
        output_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        output_->flush_packets = 1;
        // Pictures are not held back waiting for a sound source that stopped.
        output_->max_interleave_delta = 200000;
    }
    const int header = avformat_write_header(output_.get(), &options);
    av_dict_free(&options);
    check(header, "write header");
}

Mp4Writer::~Mp4Writer() = default;

void Mp4Writer::writePacket(AVPacket *packet) {
    av_packet_rescale_ts(packet, video_->codec()->time_base, videoStream_->time_base);
    packet->stream_index = videoStream_->index;
    check(av_interleaved_write_frame(output_.get(), packet), "write video");
}

void Mp4Writer::writeVideo(const uint8_t *const data[4], const int linesize[4], double time) {
    video_->writeVideo(data, linesize, time);
    ++videoFrames_;
}

void Mp4Writer::writeFrame(const AVFrame *picture, double time) {
    video_->writeFrame(picture, time);
    ++videoFrames_;
}

void Mp4Writer::endVideo() {
    if (videoEnded_) return;
    videoEnded_ = true;
    video_->flush();
}

namespace {
// A packet in a part's file: its times in the encoder's time base, then its bytes.
struct SpooledPacket {
    int64_t pts, dts, duration;
    int32_t flags, size;
};
} // namespace

Mp4Writer::Part::Part(const Mp4Writer &writer, int threads, std::FILE *file) : spool_(file) {
    if (!spool_) throw PartFileError(EBADF);
    try {
        encoder_ = std::make_unique<Encoder>(
            writer.settings_, writer.output_->oformat->flags & AVFMT_GLOBALHEADER, threads, [this](AVPacket *packet) {
                const SpooledPacket head{packet->pts, packet->dts, packet->duration, packet->flags, packet->size};
                errno = 0;
                if (std::fwrite(&head, sizeof head, 1, spool_) != 1 ||
                    std::fwrite(packet->data, 1, size_t(packet->size), spool_) != size_t(packet->size))
                    throw PartFileError(errno ? errno : EIO);
            });
    } catch (...) {
        std::fclose(spool_);
        throw;
    }
}

Mp4Writer::Part::~Part() {
    encoder_.reset();
    if (spool_) std::fclose(spool_);
}

void Mp4Writer::Part::writeVideo(const uint8_t *const data[4], const int linesize[4], double time) {
    encoder_->writeVideo(data, linesize, time);
}

void Mp4Writer::Part::writeFrame(const AVFrame *picture, double time) {
    encoder_->writeFrame(picture, time);
}

void Mp4Writer::Part::finish() {
    if (finished_) return;
    encoder_->flush();
    errno = 0;
    if (std::fflush(spool_) != 0) throw PartFileError(errno ? errno : EIO);
    finished_ = true;
}

bool Mp4Writer::joins(const Part &part) const {
    const AVCodecContext *a = video_->codec(), *b = part.encoder_->codec();
    return a->extradata_size == b->extradata_size &&
           (a->extradata_size == 0 || memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) == 0);
}

void Mp4Writer::append(Part &part, const std::function<void(double)> &before) {
    if (!part.finished_ || !joins(part)) throw MediaError(AVERROR(EINVAL), QStringLiteral("part"));
    endVideo();
    errno = 0;
    if (std::fseek(part.spool_, 0, SEEK_SET) != 0) throw PartFileError(errno ? errno : EIO);
    const AVRational base = part.encoder_->codec()->time_base;
    // A packet of its own: the sound written in between uses the writer's.
    PacketPtr packet = makePacket();
    SpooledPacket head{};
    while (std::fread(&head, sizeof head, 1, part.spool_) == 1) {
        check(av_new_packet(packet.get(), head.size), "packet");
        if (std::fread(packet->data, 1, size_t(head.size), part.spool_) != size_t(head.size)) {
            av_packet_unref(packet.get());
            throw PartFileError(EIO);
        }
        packet->pts = head.pts;
        packet->dts = head.dts;
        packet->duration = head.duration;
        packet->flags = head.flags;
        if (before) before(seconds(head.pts, base));
        writePacket(packet.get());
        av_packet_unref(packet.get());
        ++videoFrames_;
    }
    if (std::ferror(part.spool_)) throw PartFileError(EIO);
}

void Mp4Writer::encodeAudio(AudioTrack &track, AVFrame *frame) {
    check(avcodec_send_frame(track.codec.get(), frame), "encode audio");
    while (true) {
        const int r = avcodec_receive_packet(track.codec.get(), packet_.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        check(r, "encode audio");
        av_packet_rescale_ts(packet_.get(), track.codec->time_base, track.stream->time_base);
        packet_->stream_index = track.stream->index;
        check(av_interleaved_write_frame(output_.get(), packet_.get()), "write audio");
    }
}

void Mp4Writer::drainAudio(AudioTrack &track, bool flush) {
    const int frameSize = track.codec->frame_size > 0 ? track.codec->frame_size : 1024;
    while (av_audio_fifo_size(track.fifo.get()) >= frameSize || (flush && av_audio_fifo_size(track.fifo.get()) > 0)) {
        const int n = std::min(frameSize, av_audio_fifo_size(track.fifo.get()));
        FramePtr frame = makeFrame();
        frame->nb_samples = n;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = audioRate;
        av_channel_layout_default(&frame->ch_layout, 2);
        check(av_frame_get_buffer(frame.get(), 0), "audio buffer");
        av_audio_fifo_read(track.fifo.get(), reinterpret_cast<void **>(frame->data), n);
        frame->pts = track.next;
        track.next += n;
        encodeAudio(track, frame.get());
    }
}

void Mp4Writer::writeAudio(int index, const float *samples, int count) {
    if (index < 0 || index >= int(audio_.size()) || count <= 0) return;
    auto &track = audio_[size_t(index)];
    std::vector<float> left(static_cast<size_t>(count)), right(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        left[size_t(i)] = samples[2 * i];
        right[size_t(i)] = samples[2 * i + 1];
    }
    void *planes[2] = {left.data(), right.data()};
    check(av_audio_fifo_write(track.fifo.get(), planes, count), "audio queue");
    drainAudio(track, false);
}

void Mp4Writer::finish() {
    if (finished_) return;
    finished_ = true;
    endVideo();
    for (auto &track : audio_) {
        drainAudio(track, true);
        encodeAudio(track, nullptr);
    }
    check(av_write_trailer(output_.get()), "finish file");
    // The last buffered bytes reach the disk here; a full one says so now.
    check(avio_closep(&output_->pb), "finish file");
}

} // namespace tessaron::media
