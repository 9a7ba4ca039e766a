#pragma once

// Short clips the tests make themselves with the segment encoder.

#include "recording/engine/media_support.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <algorithm>
#include <utility>
#include <cmath>
#include <numbers>
#include <vector>

namespace tessaron::testing {

using namespace tessaron::media;

// A clip whose pictures carry their own frame number in the red channel
// (4 levels a frame) under a moving white square, with a 440 Hz tone on
// `audioTracks` tracks. With `round` the red starts again every `round`
// frames and the green counts the rounds (16 levels each).
inline void makeClip(const QString &path, double seconds, int audioTracks, QSize size = {160, 96}, double fps = 30,
                     int keyInterval = 60, int round = 0) {
    Mp4Writer::Video video;
    video.width = size.width();
    video.height = size.height();
    video.fps = fps;
    video.crf = 10;
    video.preset = "ultrafast";
    video.keyInterval = keyInterval;
    Mp4Writer writer(path, video, audioTracks, 128000, Mp4Writer::Layout::plain);
    const int frames = int(std::lround(seconds * fps));
    QImage image(size, QImage::Format_RGB32);
    const int samplesPerFrame = int(audioRate / fps);
    std::vector<float> tone(size_t(2 * samplesPerFrame));
    int64_t sample = 0;
    for (int i = 0; i < frames; ++i) {
        // The lower half carries the frame number in red; colours run across the upper half.
        for (int y = 0; y < size.height(); ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < size.width(); ++x)
                row[x] = y >= size.height() / 2 ? (round > 0 ? qRgb(4 * (i % round), 40 + 16 * (i / round), 40)
                                                             : qRgb(std::min(255, 4 * i), 40, 40))
                                                : qRgb(255 * x / size.width(), 255 * y / size.height(), 128);
        }
        const int x = (i * 3) % std::max(1, size.width() - 16);
        for (int y = 8; y < 24 && y < size.height(); ++y)
            for (int dx = 0; dx < 16; ++dx) reinterpret_cast<QRgb *>(image.scanLine(y))[x + dx] = qRgb(255, 255, 255);
        const uint8_t *data[4] = {image.constBits(), nullptr, nullptr, nullptr};
        const int linesize[4] = {int(image.bytesPerLine()), 0, 0, 0};
        writer.writeVideo(data, linesize, i / fps);
        for (int s = 0; s < samplesPerFrame; ++s, ++sample) {
            const float v = 0.5f * float(std::sin(2 * std::numbers::pi * 440 * double(sample) / audioRate));
            tone[size_t(2 * s)] = tone[size_t(2 * s + 1)] = v;
        }
        for (int t = 0; t < audioTracks; ++t) writer.writeAudio(t, tone.data(), samplesPerFrame);
    }
    writer.finish();
}

// An MP4 of sound alone (a 440 Hz tone), as a sound recorder writes one.
inline void makeSoundOnlyClip(const QString &path, double seconds) {
    const QByteArray name = path.toLocal8Bit();
    AVFormatContext *raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, "mp4", name.constData()), "output");
    OutputPtr output(raw);
    const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    CodecPtr codec(avcodec_alloc_context3(aac));
    codec->sample_rate = audioRate;
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&codec->ch_layout, 2);
    codec->bit_rate = 128000;
    codec->time_base = AVRational{1, audioRate};
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(codec.get(), aac, nullptr), "open AAC encoder");
    AVStream *stream = avformat_new_stream(output.get(), nullptr);
    stream->time_base = codec->time_base;
    check(avcodec_parameters_from_context(stream->codecpar, codec.get()), "audio parameters");
    check(avio_open(&output->pb, name.constData(), AVIO_FLAG_WRITE), "create file");
    check(avformat_write_header(output.get(), nullptr), "write header");
    PacketPtr packet = makePacket();
    const auto drain = [&] {
        while (avcodec_receive_packet(codec.get(), packet.get()) == 0) {
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(output.get(), packet.get()), "write audio");
        }
    };
    const int64_t total = int64_t(seconds * audioRate);
    for (int64_t at = 0; at < total; at += codec->frame_size) {
        FramePtr frame = makeFrame();
        frame->nb_samples = codec->frame_size;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = audioRate;
        av_channel_layout_default(&frame->ch_layout, 2);
        check(av_frame_get_buffer(frame.get(), 0), "audio buffer");
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frame->nb_samples; ++i)
                reinterpret_cast<float *>(frame->data[c])[i] =
                    0.5f * float(std::sin(2 * std::numbers::pi * 440 * double(at + i) / audioRate));
        frame->pts = at;
        check(avcodec_send_frame(codec.get(), frame.get()), "encode audio");
        drain();
    }
    avcodec_send_frame(codec.get(), nullptr);
    drain();
    check(av_write_trailer(output.get()), "finish file");
}

// What a finished file holds, read back with the demuxer and decoder.
struct Probe {
    double duration = 0;
    int width = 0, height = 0;
    QString videoCodec;
    double fps = 0;
    int audioStreams = 0;
    QString audioCodec;
    int sampleRate = 0, channels = 0;
    int64_t audioBitRate = 0;
    std::vector<double> keyFrameTimes;
    std::vector<std::pair<double, int>> redByTime;   // decoded frames: time and red level at the centre
    std::vector<std::pair<double, int>> greenByTime; // the same for green
};

inline Probe probe(const QString &path) {
    Probe p;
    InputPtr input = openInput(path);
    p.duration = double(input->duration) / AV_TIME_BASE;
    const int v = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v < 0) return p;
    const AVStream *vs = input->streams[v];
    p.width = vs->codecpar->width;
    p.height = vs->codecpar->height;
    p.videoCodec = QString::fromLatin1(avcodec_get_name(vs->codecpar->codec_id));
    p.fps = av_q2d(vs->avg_frame_rate);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *s = input->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        ++p.audioStreams;
        p.audioCodec = QString::fromLatin1(avcodec_get_name(s->codecpar->codec_id));
        p.sampleRate = s->codecpar->sample_rate;
        p.channels = s->codecpar->ch_layout.nb_channels;
        p.audioBitRate = s->codecpar->bit_rate;
    }
    CodecPtr decoder = openDecoder(vs);
    PacketPtr packet = makePacket();
    FramePtr frame = makeFrame();
    SwsPtr scaler;
    const auto take = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            if (!scaler)
                scaler.reset(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                            frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
            QImage image(frame->width, frame->height, QImage::Format_RGB32);
            uint8_t *dst[4] = {image.bits(), nullptr, nullptr, nullptr};
            int stride[4] = {int(image.bytesPerLine()), 0, 0, 0};
            sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, dst, stride);
            const double t =
                seconds(frame->best_effort_timestamp, vs->time_base) - seconds(vs->start_time, vs->time_base);
            p.redByTime.emplace_back(t, qRed(image.pixel(image.width() / 2, image.height() - 4)));
            p.greenByTime.emplace_back(t, qGreen(image.pixel(image.width() / 2, image.height() - 4)));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == v) {
            if (packet->flags & AV_PKT_FLAG_KEY) p.keyFrameTimes.push_back(seconds(packet->pts, vs->time_base));
            avcodec_send_packet(decoder.get(), packet.get());
            take();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    take();
    std::sort(p.redByTime.begin(), p.redByTime.end());
    std::sort(p.greenByTime.begin(), p.greenByTime.end());
    return p;
}

// A clip of black pictures, white ones at each of `events` (seconds) and a
// click in the sound at the same moments: what a player shows of the two is
// their sync.
// With `flashFrames` each flash lasts that many pictures (a faster output
// still shows it).
inline void makeFlashClip(const QString &path, Mp4Writer::Layout layout, double seconds,
                          const std::vector<double> &events, QSize size = {64, 48}, int flashFrames = 1) {
    Mp4Writer::Video video;
    video.width = size.width();
    video.height = size.height();
    video.crf = 10;
    video.preset = "ultrafast";
    Mp4Writer writer(path, video, 1, 128000, layout);
    QImage black(size, QImage::Format_RGB32), white(size, QImage::Format_RGB32);
    black.fill(Qt::black);
    white.fill(Qt::white);
    const int perFrame = audioRate / 30;
    std::vector<float> sound(size_t(2 * perFrame));
    std::vector<int64_t> clicks;
    for (double e : events) clicks.push_back(std::llround(e * audioRate));
    const int frames = int(std::lround(seconds * 30));
    for (int i = 0; i < frames; ++i) {
        const bool flash = std::any_of(events.begin(), events.end(), [&](double e) {
            const long first = std::lround(e * 30);
            return i >= first && i < first + flashFrames;
        });
        const QImage &image = flash ? white : black;
        const uint8_t *data[4] = {image.constBits(), nullptr, nullptr, nullptr};
        const int linesize[4] = {int(image.bytesPerLine()), 0, 0, 0};
        writer.writeVideo(data, linesize, i / 30.0);
        for (int s = 0; s < perFrame; ++s) {
            const int64_t at = int64_t(i) * perFrame + s;
            const bool on =
                std::any_of(clicks.begin(), clicks.end(), [&](int64_t c) { return at >= c && at < c + 441; });
            sound[size_t(2 * s)] = sound[size_t(2 * s + 1)] = on ? 0.8f : 0.f;
        }
        writer.writeAudio(0, sound.data(), perFrame);
    }
    writer.finish();
}

// Where a player puts the white pictures and the clicks' onsets, in seconds
// of the picture's clock.
struct Events {
    std::vector<double> flashes, clicks;
};

inline Events flashesAndClicks(const QString &path) {
    Events events;
    bool dark = true;
    for (const auto &[t, red] : probe(path).redByTime) {
        if (red > 200 && dark) events.flashes.push_back(t);
        dark = red < 60;
    }
    InputPtr input = openInput(path);
    const int a = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const int v = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (a < 0 || v < 0) return events;
    const AVStream *as = input->streams[a];
    const double videoZero = seconds(input->streams[v]->start_time, input->streams[v]->time_base);
    CodecPtr decoder = openDecoder(as);
    PacketPtr packet = makePacket();
    FramePtr frame = makeFrame();
    double lastLoud = -1;
    const auto take = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            const float *left = reinterpret_cast<const float *>(frame->extended_data[0]);
            for (int i = 0; i < frame->nb_samples; ++i) {
                if (std::abs(left[i]) <= 0.3f) continue;
                const double t = seconds(frame->pts, as->time_base) + double(i) / frame->sample_rate - videoZero;
                if (lastLoud < 0 || t - lastLoud > 0.1) events.clicks.push_back(t);
                lastLoud = t;
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == a && avcodec_send_packet(decoder.get(), packet.get()) >= 0) take();
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    take();
    return events;
}

} // namespace tessaron::testing
