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

} // namespace tessaron::testing
