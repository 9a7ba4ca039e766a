#include "recording/capture/sound_sources.h"

#include "core/on_demand_libraries.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>

namespace tessaron {

namespace {

struct Query {
    SoundSources result;
    int pending = 0;
    bool failed = false;
};

void onServer(pa_context *, const pa_server_info *info, void *data) {
    auto *query = static_cast<Query *>(data);
    if (info && info->default_source_name) query->result.defaultSource = QString::fromUtf8(info->default_source_name);
    --query->pending;
}

void onSource(pa_context *, const pa_source_info *info, int eol, void *data) {
    auto *query = static_cast<Query *>(data);
    if (eol != 0) {
        if (eol < 0) query->failed = true;
        --query->pending;
        return;
    }
    if (!info || !info->name) return;
    SoundSource source;
    source.name = QString::fromUtf8(info->name);
    source.description = info->description ? QString::fromUtf8(info->description) : source.name;
    source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    query->result.sources.push_back(source);
}

} // namespace

SoundSources readSoundSources() {
    // Without the client libraries no server is reachable; a recording with
    // sound says which library when it opens its source.
    if (OnDemand::sound()) return {};
    Query query;
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop) return {};
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Tessaron");
    // A missing server is an answer, not a reason to start one.
    if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (context) pa_context_unref(context);
        pa_mainloop_free(loop);
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool asked = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
        if (state == PA_CONTEXT_READY && !asked) {
            asked = true;
            query.pending = 2;
            if (pa_operation *op = pa_context_get_server_info(context, onServer, &query))
                pa_operation_unref(op);
            else
                --query.pending;
            if (pa_operation *op = pa_context_get_source_info_list(context, onSource, &query))
                pa_operation_unref(op);
            else
                --query.pending;
        }
        if (asked && query.pending <= 0) {
            query.result.reachable = !query.failed;
            break;
        }
        // Waits for the server at most 50 ms a turn, so the deadline holds.
        if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) break;
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    if (!query.result.reachable) return {};
    return query.result;
}

std::optional<QString> chooseMicrophone(const SoundSources &sources) {
    for (const SoundSource &source : sources.sources)
        if (source.name == sources.defaultSource && !source.monitor) return source.name;
    for (const SoundSource &source : sources.sources)
        if (!source.monitor) return source.name;
    return std::nullopt;
}

std::optional<QString> microphoneSource() {
    return chooseMicrophone(readSoundSources());
}

} // namespace tessaron
