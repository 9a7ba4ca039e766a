#pragma once

// A pointer and a keyboard driven as a user's on whichever test desktop runs:
// on sway the wlroots virtual devices (WaylandInput), on GNOME mutter's
// remote-desktop session of the WaylandSession. The calls are WaylandInput's.

#include "tests/support/wayland_input.h"
#include "tests/support/wayland_session.h"

#include <QHash>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace tessaron::testing {

class DesktopInput {
  public:
    explicit DesktopInput(WaylandSession &session) : session_(session) {}

    // False with error() set when the desktop takes no input from the test.
    bool start() {
        if (session_.desktop() != Desktop::sway) return true;
        seat_ = std::make_unique<WaylandInput>(session_.waylandDisplay());
        if (!seat_->start()) return fail(seat_->error());
        seat_->setLayout(session_.layout());
        return true;
    }
    QString error() const { return error_; }
    // After the outputs changed (sway only: GNOME's monitor stays).
    void setLayout(const QRect &layout) {
        if (seat_) seat_->setLayout(layout);
    }

    bool moveTo(QPointF point) {
        if (seat_) return seat_->moveTo(point) || fail(seat_->error());
        return session_.movePointer(point) || fail(QStringLiteral("the desktop took no pointer motion"));
    }
    bool press() {
        if (seat_) return seat_->press() || fail(seat_->error());
        return session_.pointerButton(true) || fail(QStringLiteral("the desktop took no button"));
    }
    bool release() {
        if (seat_) return seat_->release() || fail(seat_->error());
        return session_.pointerButton(false) || fail(QStringLiteral("the desktop took no button"));
    }
    bool click(QPointF point) { return moveTo(point) && press() && release(); }
    bool drag(QPointF from, QPointF to, int steps = 12) {
        if (!moveTo(from) || !press()) return false;
        for (int i = 1; i <= steps; ++i)
            if (!moveTo(from + (to - from) * (qreal(i) / steps))) return false;
        return release();
    }

    // A chord of xkb names joined by '+', as WaylandInput::tap takes it.
    bool tap(const QString &chord) {
        if (seat_) return seat_->tap(chord) || fail(seat_->error());
        std::vector<quint32> held;
        const QStringList parts = chord.split(QLatin1Char('+'));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const quint32 sym = i + 1 < parts.size() ? modifier(parts[i]) : named(parts[i]);
            if (sym == 0) return fail(QStringLiteral("no key for ") + parts[i]);
            held.push_back(sym);
        }
        bool ok = true;
        for (quint32 sym : held) ok = ok && session_.keysym(sym, true);
        for (auto it = held.rbegin(); it != held.rend(); ++it) ok = session_.keysym(*it, false) && ok;
        return ok || fail(QStringLiteral("the desktop took no key of ") + chord);
    }
    // Plain text of printable ASCII: mutter adds the Shift a character needs.
    bool type(const QString &text) {
        if (seat_) return seat_->type(text) || fail(seat_->error());
        for (const QChar c : text) {
            if (c.unicode() < 0x20 || c.unicode() > 0x7e) return fail(QStringLiteral("no key types ") + QString(c));
            if (!session_.pressKey(c.unicode())) return fail(QStringLiteral("the desktop took no key"));
        }
        return true;
    }

  private:
    bool fail(const QString &reason) {
        error_ = reason;
        return false;
    }
    static quint32 modifier(const QString &name) {
        static const QHash<QString, quint32> keys = {{QStringLiteral("ctrl"), 0xffe3},
                                                     {QStringLiteral("shift"), 0xffe1},
                                                     {QStringLiteral("alt"), 0xffe9},
                                                     {QStringLiteral("super"), 0xffeb}};
        return keys.value(name.toLower());
    }
    // X keysyms: Latin-1 characters are their own (letters in lower case).
    static quint32 named(const QString &name) {
        static const QHash<QString, quint32> keys = {
            {QStringLiteral("return"), 0xff0d}, {QStringLiteral("escape"), 0xff1b},
            {QStringLiteral("tab"), 0xff09},    {QStringLiteral("backspace"), 0xff08},
            {QStringLiteral("delete"), 0xffff}, {QStringLiteral("space"), 0x20},
            {QStringLiteral("left"), 0xff51},   {QStringLiteral("up"), 0xff52},
            {QStringLiteral("right"), 0xff53},  {QStringLiteral("down"), 0xff54}};
        if (name.size() == 1 && name.at(0).unicode() > 0x20 && name.at(0).unicode() < 0x7f)
            return name.at(0).toLower().unicode();
        return keys.value(name.toLower());
    }

    WaylandSession &session_;
    std::unique_ptr<WaylandInput> seat_;
    QString error_;
};

} // namespace tessaron::testing
