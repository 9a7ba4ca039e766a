#include "recording/window/recordable_windows.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"
#include "recording/project/recording_error.h"

#include <QGuiApplication>
#include <QScreen>

namespace tessaron {

std::vector<RecordableWindow> listShareableWindows(platform::ScreenSource &source) {
    if (!source.available()) throw RecordingError::unavailable(L10n::video(VideoUIKey::window_unavailable));
    const std::vector<platform::ScreenWindow> windows = source.windows();
    std::vector<quint32> ids;
    ids.reserve(windows.size());
    for (const auto &w : windows) ids.push_back(w.id);
    const std::vector<QString> names = source.titles(ids);
    std::vector<RecordableWindow> out;
    out.reserve(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        const platform::ScreenWindow &w = windows[i];
        QScreen *screen = QGuiApplication::screenAt(w.frame.center());
        const double ratio = screen ? screen->devicePixelRatio() : 1.0;
        RecordableWindow window;
        window.windowID = w.id;
        window.title = names[i];
        window.applicationName = w.appClass;
        if (w.pid) window.processID = *w.pid;
        window.frame = QRectF(QPointF(w.frame.topLeft()) / ratio, QSizeF(w.frame.size()) / ratio);
        out.push_back(std::move(window));
    }
    return out;
}

std::vector<RecordableWindow> recordableWindows(const std::vector<RecordableWindow> &windows, qint64 ownProcess) {
    std::vector<RecordableWindow> out;
    for (const auto &w : windows) {
        if (w.frame.width() < 80 || w.frame.height() < 80) continue;
        if (w.processID && *w.processID == ownProcess) continue;
        if (w.title.isEmpty()) continue;
        out.push_back(w);
    }
    return out;
}

} // namespace tessaron
