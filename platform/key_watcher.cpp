#include "platform/key_watcher.h"

#include "platform/key_layout.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

namespace tessaron::platform {

namespace {

class X11KeyWatcher final : public GlobalKeyWatcher {
  public:
    X11KeyWatcher(quint32 keyCode, std::function<void()> pressed) : keyCode_(keyCode), pressed_(std::move(pressed)) {}
    ~X11KeyWatcher() override { close(); }

    bool open() {
        int screenNumber = 0;
        connection_ = xcb_connect(nullptr, &screenNumber);
        if (!connection_ || xcb_connection_has_error(connection_)) return false;
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection_, &xcb_input_id);
        if (!extension || !extension->present) return false;
        xcb_input_xi_query_version_reply_t *version =
            xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 0), nullptr);
        const bool ok = version && version->major_version >= 2;
        std::free(version);
        if (!ok) return false;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
        if (!it.data) return false;
        struct {
            xcb_input_event_mask_t head;
            uint32_t mask;
        } mask = {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
        xcb_input_xi_select_events(connection_, it.data->root, 1, &mask.head);
        xcb_flush(connection_);
        notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { read(); });
        return true;
    }

  private:
    void read() {
        bool heard = false;
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
                auto *generic = reinterpret_cast<xcb_ge_generic_event_t *>(event);
                if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS &&
                    reinterpret_cast<xcb_input_raw_key_press_event_t *>(event)->detail == keyCode_)
                    heard = true;
            }
            std::free(event);
        }
        if (heard) QTimer::singleShot(0, QCoreApplication::instance(), pressed_);
    }
    void close() {
        notifier_.reset();
        if (connection_) xcb_disconnect(connection_);
        connection_ = nullptr;
    }

    quint32 keyCode_ = 0;
    std::function<void()> pressed_;
    xcb_connection_t *connection_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace

std::unique_ptr<GlobalKeyWatcher> GlobalKeyWatcher::watch(quint16 macKeyCode, std::function<void()> pressed) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    const auto keyCode = x11KeyCodeForMacKeyCode(macKeyCode);
    if (!keyCode) return nullptr;
    auto watcher = std::make_unique<X11KeyWatcher>(*keyCode, std::move(pressed));
    if (!watcher->open()) return nullptr;
    return watcher;
}

} // namespace tessaron::platform
