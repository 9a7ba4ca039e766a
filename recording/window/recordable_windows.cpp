#include "recording/window/recordable_windows.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"
#include "recording/project/recording_error.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tessaron {

namespace {

struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};

xcb_atom_t atom(xcb_connection_t *c, const char *name) {
    std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QByteArray propertyBytes(xcb_connection_t *c, xcb_get_property_cookie_t cookie, xcb_atom_t type) {
    std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->format != 8 || (type != XCB_ATOM_NONE && reply->type != type)) return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

// The titles of windows by id: the EWMH name in UTF-8, else the old WM_NAME.
std::vector<QString> titles(const std::vector<quint32> &ids) {
    std::vector<QString> out(ids.size());
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c) return out;
    const xcb_atom_t netName = atom(c, "_NET_WM_NAME"), utf8 = atom(c, "UTF8_STRING");
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
    cookies.reserve(ids.size());
    // Every question is sent before any answer is read: one round trip for all.
    for (quint32 id : ids)
        cookies.emplace_back(xcb_get_property(c, 0, id, netName, utf8, 0, 1024),
                             xcb_get_property(c, 0, id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024));
    for (size_t i = 0; i < ids.size(); ++i) {
        const QByteArray modern = propertyBytes(c, cookies[i].first, utf8);
        const QByteArray old = propertyBytes(c, cookies[i].second, XCB_ATOM_NONE);
        out[i] = !modern.isEmpty() ? QString::fromUtf8(modern) : QString::fromLatin1(old);
        out[i] = out[i].trimmed();
    }
    return out;
}

} // namespace

std::vector<RecordableWindow> listShareableWindows() {
    platform::ScreenSource &source = platform::ScreenSource::shared();
    if (!source.available()) throw RecordingError::unavailable(L10n::video(VideoUIKey::window_unavailable));
    const std::vector<platform::ScreenWindow> windows = source.windows();
    std::vector<quint32> ids;
    ids.reserve(windows.size());
    for (const auto &w : windows) ids.push_back(w.id);
    const std::vector<QString> names = titles(ids);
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
