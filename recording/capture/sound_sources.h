#pragma once

// The sound server's recording sources as the recorder chooses among them.
// A monitor source plays back what the computer outputs: it is the system
// audio, never the microphone.

#include <QString>

#include <optional>
#include <vector>

namespace tessaron {

struct SoundSource {
    QString name;
    QString description;
    bool monitor = false;
};

struct SoundSources {
    std::vector<SoundSource> sources; // in the server's order
    QString defaultSource;
    bool reachable = false; // the sound server answered
};

// Asks the sound server (PulseAudio or PipeWire's PulseAudio service) for its
// sources; an unreachable server gives an empty, unreachable list.
SoundSources readSoundSources();

// The microphone to record: the default source unless it is a monitor, else
// the first source that is not one; none when every source is a monitor.
std::optional<QString> chooseMicrophone(const SoundSources &sources);
std::optional<QString> microphoneSource();

} // namespace tessaron
