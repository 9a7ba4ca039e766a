#include "platform/media_playback.h"

#include "platform/modules.h"

namespace tessaron::platform {

namespace {

struct Loaded {
    const MediaPlayback *playback = nullptr;
    std::optional<LibraryLoadFailure> failure;
};

Loaded load() {
    Loaded result;
    if (void *entry = loadModuleEntry("libtessaron-playback.so", "tessaron_media_playback", result.failure))
        result.playback = reinterpret_cast<TessaronMediaPlaybackEntry>(entry)();
    return result;
}

} // namespace

const MediaPlayback *mediaPlayback(std::optional<LibraryLoadFailure> *failure) {
    static const Loaded loaded = load();
    if (failure) *failure = loaded.failure;
    return loaded.playback;
}

} // namespace tessaron::platform
