#pragma once

// A passing state (busy, loading, preparing) watched as a model announces it.
// Work on a worker may end before the call that started it returns (the
// continuation then runs at once), so reading the state after the call can
// find it over already; what the test proves is that it was announced.

#include <QObject>

#include <functional>
#include <utility>

namespace tessaron::testing {

class Announced {
  public:
    // Watches `signal` of `sender` from now on; `holds` is asked at each emission.
    template <typename Sender, typename Signal>
    Announced(const Sender *sender, Signal signal, std::function<bool()> holds) : holds_(std::move(holds)) {
        connection_ = QObject::connect(sender, signal, [this] { seen_ = seen_ || holds_(); });
    }
    ~Announced() { QObject::disconnect(connection_); }
    Announced(const Announced &) = delete;
    Announced &operator=(const Announced &) = delete;

    // Whether the state held at an announcement since the start or the last reset.
    bool seen() const { return seen_; }
    void reset() { seen_ = false; }

  private:
    std::function<bool()> holds_;
    QMetaObject::Connection connection_;
    bool seen_ = false;
};

} // namespace tessaron::testing
