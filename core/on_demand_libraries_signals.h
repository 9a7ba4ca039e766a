#pragma once

// Connections to the signals of a library loaded on demand. The program
// reaches such a library's functions through entry points of its own, so the
// address of a signal taken in the program is not the library's: a connection
// made with it (&QNetworkReply::finished) finds no signal. These connect by
// the signal's name, as the library's meta-object lists it.

#include <QObject>

#include <functional>

namespace tessaron {

// Runs `function` in `context`'s thread whenever `sender` emits `signal`
// (written as SIGNAL(finished()) writes it); its arguments are dropped. The
// connection goes with either object. False when the sender has no such signal.
bool connectSignalByName(QObject *sender, const char *signal, const QObject *context, std::function<void()> function);

namespace detail {
// Takes the signal by name and passes it on as a signal of its own.
class SignalRelay : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  public slots:
    void relay() { emit relayed(); }
  signals:
    void relayed();
};
} // namespace detail

} // namespace tessaron
