#include "recording/project/recording_output_settings.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

QString rawValue(RecordingOutputFormat format) {
    return format == RecordingOutputFormat::gif ? QStringLiteral("gif") : QStringLiteral("mp4");
}

std::optional<RecordingOutputFormat> recordingOutputFormatFromRawValue(const QString &raw) {
    if (raw == QLatin1String("gif")) return RecordingOutputFormat::gif;
    if (raw == QLatin1String("mp4")) return RecordingOutputFormat::mp4;
    return std::nullopt;
}

const std::vector<RecordingOutputFormat> &allRecordingOutputFormats() {
    static const std::vector<RecordingOutputFormat> all{RecordingOutputFormat::gif, RecordingOutputFormat::mp4};
    return all;
}

std::vector<int> durationPresets(RecordingOutputFormat format) {
    if (format == RecordingOutputFormat::gif) return {3, 5, 10};
    return {60, 180, 300, 600};
}

int defaultDuration(RecordingOutputFormat format) {
    return format == RecordingOutputFormat::gif ? 5 : 60;
}

RecordingOutputSettings::RecordingOutputSettings(RecordingOutputFormat format, int quality)
    : format(format), quality(quality), durationLimit(defaultDuration(format)) {}

RecordingOutputSettings::RecordingOutputSettings(RecordingOutputFormat format, int quality,
                                                 std::optional<int> durationLimit)
    : format(format), quality(quality), durationLimit(durationLimit) {}

void RecordingOutputSettings::selectFormat(RecordingOutputFormat newFormat) {
    if (newFormat == format) return;
    format = newFormat;
    if (!durationLimit) return;
    const auto presets = durationPresets(format);
    if (std::find(presets.begin(), presets.end(), *durationLimit) != presets.end()) return;
    durationLimit = defaultDuration(format);
}

std::vector<int> RecordingOutputSettings::availableDurations() const {
    auto list = durationPresets(format);
    if (durationLimit && std::find(list.begin(), list.end(), *durationLimit) == list.end()) {
        list.push_back(*durationLimit);
        std::sort(list.begin(), list.end());
    }
    return list;
}

bool RecordingOutputSettings::valid() const {
    if (quality < 10 || quality > 100) return false;
    if (!durationLimit) return true;
    static const int allowed[] = {3, 5, 10, 60, 180, 300, 600};
    return std::find(std::begin(allowed), std::end(allowed), *durationLimit) != std::end(allowed);
}

std::optional<int> RecordingOutputSettings::captureLimit() const {
    if (format == RecordingOutputFormat::mp4) return durationLimit;
    return std::min(durationLimit.value_or(30), 30);
}

int RecordingOutputSettings::gifColors() const {
    const double value = std::round((double(quality) - 10.0) / 90.0 * 224.0 + 32.0);
    return int(std::clamp(value, 32.0, 256.0));
}

long long RecordingOutputSettings::videoBitRate(int width, int height, double fps) const {
    const double q = std::clamp(quality, 10, 100) / 100.0;
    const double floorRate = 224000.0 * q * q + 32000.0;
    const double f = (std::isnan(fps) || fps < 1.0) ? 1.0 : std::min(fps, 60.0);
    const double scaled = (0.14 * q * q + 0.025) * (double(width) * double(height) * f);
    return (long long)std::min(std::max(floorRate, scaled), 80000000.0);
}

} // namespace tessaron
