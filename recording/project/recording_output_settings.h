#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tessaron {

enum class RecordingOutputFormat { gif, mp4 };

QString rawValue(RecordingOutputFormat format);
std::optional<RecordingOutputFormat> recordingOutputFormatFromRawValue(const QString &raw);
const std::vector<RecordingOutputFormat> &allRecordingOutputFormats();
std::vector<int> durationPresets(RecordingOutputFormat format);
int defaultDuration(RecordingOutputFormat format);

// What a recording becomes: the format, a quality of 10 to 100 and the
// longest recording the user asked for. The only place where quality turns
// into encoder numbers.
struct RecordingOutputSettings {
    RecordingOutputFormat format = RecordingOutputFormat::mp4;
    int quality = 100;
    std::optional<int> durationLimit;

    RecordingOutputSettings() = default;
    RecordingOutputSettings(RecordingOutputFormat format, int quality);
    RecordingOutputSettings(RecordingOutputFormat format, int quality, std::optional<int> durationLimit);

    static RecordingOutputSettings legacy() { return {RecordingOutputFormat::mp4, 100, std::nullopt}; }

    void selectFormat(RecordingOutputFormat newFormat);
    std::vector<int> availableDurations() const;
    bool valid() const;
    std::optional<int> captureLimit() const;
    int gifColors() const;
    long long videoBitRate(int width, int height, double fps) const;

    bool operator==(const RecordingOutputSettings &) const = default;
};

} // namespace tessaron
