#pragma once

// Small owners and helpers around the FFmpeg libraries, shared by the
// segment writer, the composition readers and the exports. Only included by
// .cpp files of this folder.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "core/error.h"

#include <QString>

#include <cstdio>
#include <functional>
#include <memory>

namespace tessaron::media {

// A failure of the media libraries; described to the user as a damaged or
// unsupported video (the domain "media" of the failure sentences).
class MediaError : public Error {
  public:
    MediaError(int code, const QString &what) : Error(QStringLiteral("media"), code, what) {}
};

// A part's own file could not be written or read back (its folder full, say):
// the export can still be made without it.
class PartFileError : public MediaError {
  public:
    explicit PartFileError(int errnoValue) : MediaError(AVERROR(errnoValue), QStringLiteral("part file")) {}
};

QString errorText(int code);
// Throws RecordingError (the feature's sentence, naming the library and why)
// where FFmpeg cannot be loaded; loads it otherwise. Asked before the first
// call into FFmpeg of every road: recording, the editor, exports.
void requireLibraries();
// Hands what the heaps keep free back to the system: called once a
// recording's decoders and pictures have gone.
void releaseFreedMemory();
// The same for PulseAudio, asked before a recording's first sound source.
void requireSoundLibraries();
// Throws MediaError when `code` is negative.
int check(int code, const char *what);

struct FormatInputDeleter {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct FormatOutputDeleter {
    void operator()(AVFormatContext *c) const;
};
struct CodecDeleter {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext *c) const { sws_freeContext(c); }
};
struct SwrDeleter {
    void operator()(SwrContext *c) const { swr_free(&c); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
};

using InputPtr = std::unique_ptr<AVFormatContext, FormatInputDeleter>;
using OutputPtr = std::unique_ptr<AVFormatContext, FormatOutputDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;

FramePtr makeFrame();
PacketPtr makePacket();
InputPtr openInput(const QString &path);
// A decoder for the stream, with threads where the codec allows them (0:
// as many as the machine has).
CodecPtr openDecoder(const AVStream *stream, int threads = 0);
double seconds(int64_t value, AVRational base);

constexpr int audioRate = 44100;

// Encodes pictures with libx264 and interleaved stereo float samples with
// AAC into one MPEG-4 file.
class Mp4Writer {
  public:
    struct Video {
        int width = 0, height = 0;
        double fps = 30;
        long long bitRate = 0; // 0: constant quality (crf below)
        int crf = 20;
        int keyInterval = 60;
        const char *preset = "veryfast";
        AVPixelFormat inputFormat = AV_PIX_FMT_BGRA;
        // The encoder's threads share each picture in slices instead of
        // working on several pictures at once (see the constructor).
        bool slicedThreads = false;
        // Whole-picture threads: one per processor this process may use
        // instead of the encoder's own half again as many (see the constructor).
        bool threadPerProcessor = false;
        // Whole-picture threads, when above 0: that many, whatever the two above say.
        int threads = 0;
    };
    // `fragmented`: written in fragments, so that a file whose writer was
    // killed stays readable up to its last fragment (segments being recorded).
    // `fastStart`: the index moved before the media when the file is
    // finished, so that a player reading it over the network starts at once.
    enum class Layout { plain, fragmented, fastStart };
    Mp4Writer(const QString &path, const Video &video, int audioTracks, int audioBitRate, Layout layout);
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer &) = delete;
    Mp4Writer &operator=(const Mp4Writer &) = delete;

    class Encoder;
    // A later stretch of the video encoded on its own, at the same time as
    // the writer's, from a key frame on: its packets wait in an unnamed
    // temporary file until the writer takes them after its own.
    class Part {
      public:
        // The writer's settings with `threads` encoder threads; its packets
        // go to `file` (open for reading and writing, the part's from now on).
        Part(const Mp4Writer &writer, int threads, std::FILE *file);
        ~Part();
        Part(const Part &) = delete;
        Part &operator=(const Part &) = delete;
        // As the writer's own, at times from the start of the whole video.
        void writeVideo(const uint8_t *const data[4], const int linesize[4], double time);
        void writeFrame(const AVFrame *picture, double time);
        // The encoder's last packets; the part is complete.
        void finish();

      private:
        friend class Mp4Writer;
        std::unique_ptr<Encoder> encoder_;
        std::FILE *spool_ = nullptr;
        bool finished_ = false;
    };
    // Whether the part's pictures can follow the writer's in one stream (the
    // same stream headers).
    bool joins(const Part &part) const;
    // Ends the writer's own pictures and writes the finished part's after
    // them; `before` is told the time of each of its pictures first (for
    // the sound up to there).
    void append(Part &part, const std::function<void(double)> &before);
    // Ends the writer's own pictures: the encoder's last packets.
    void endVideo();

    // A picture in `inputFormat` at `time` seconds from the start (strictly increasing).
    void writeVideo(const uint8_t *const data[4], const int linesize[4], double time);
    // A decoded picture at `time`. One in YUV 4:2:0 of the video's size (or
    // a pixel larger, cut off) goes to the encoder as it is, without a copy;
    // others are converted and scaled to it.
    void writeFrame(const AVFrame *picture, double time);
    // Interleaved stereo float samples at 44.1 kHz, continuing the track.
    void writeAudio(int track, const float *samples, int count);
    void finish();
    int64_t videoFrames() const { return videoFrames_; }

  private:
    struct AudioTrack {
        AVStream *stream = nullptr;
        CodecPtr codec;
        FifoPtr fifo;
        int64_t next = 0;
    };
    void writePacket(AVPacket *packet);
    void encodeAudio(AudioTrack &track, AVFrame *frame);
    void drainAudio(AudioTrack &track, bool flush);
    OutputPtr output_;
    AVStream *videoStream_ = nullptr;
    std::unique_ptr<Encoder> video_;
    PacketPtr packet_;
    std::vector<AudioTrack> audio_;
    Video settings_;
    int64_t videoFrames_ = 0;
    bool videoEnded_ = false, finished_ = false;
};

} // namespace tessaron::media
