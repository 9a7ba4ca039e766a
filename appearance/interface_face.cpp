#include "appearance/interface_face.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

namespace tessaron::AppFonts {

namespace {
struct InterfaceFace {
    std::mutex mutex;
    std::condition_variable found;
    bool pending = false;
    QString family;
};
InterfaceFace &interfaceFace() {
    static InterfaceFace face;
    return face;
}
} // namespace

void findInterfaceFace(QThreadPool *pool) {
    InterfaceFace &face = interfaceFace();
    {
        std::lock_guard lock(face.mutex);
        if (face.pending) return;
        face.pending = true;
    }
    pool->start([&face] {
        // The family of the face the font database loads for the font.
        const QString family = QFontInfo(QGuiApplication::font()).family();
        std::lock_guard lock(face.mutex);
        face.family = family;
        face.pending = false;
        face.found.notify_all();
    });
}

void useInterfaceFace() {
    InterfaceFace &face = interfaceFace();
    QString family;
    {
        std::unique_lock lock(face.mutex);
        face.found.wait(lock, [&] { return !face.pending; });
        family = face.family;
    }
    QFont font = QApplication::font();
    if (family.isEmpty() || font.families().contains(family)) return;
    font.setFamilies({family});
    QApplication::setFont(font);
}

} // namespace tessaron::AppFonts
