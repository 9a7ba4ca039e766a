#pragma once

// The last answer of a slow display query, kept by display number: askers
// that come while a load runs share it, and a load overtaken by a change of
// the screens (an invalidation) publishes nothing. Main thread only.

#include <QRectF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tessaron {

template <typename Value> class DisplaySnapshotCache {
  public:
    using Values = std::map<quint32, Value>;
    // Answers the loaded values, or nothing when the load failed.
    using Load = std::function<void(std::function<void(std::optional<Values>)>)>;
    using Done = std::function<void(std::optional<Value>)>;

    explicit DisplaySnapshotCache(Load load) : load_(std::move(load)) {}

    void value(quint32 id, Done done) {
        if (auto it = values_.find(id); it != values_.end()) return done(it->second);
        const int remembered = revision_;
        const bool start = !pending_;
        if (start) pending_ = std::make_shared<Pending>();
        auto pending = pending_;
        pending->askers.push_back([this, id, remembered, done](bool current) {
            if (!current || revision_ != remembered) return done(std::nullopt);
            auto it = values_.find(id);
            done(it == values_.end() ? std::nullopt : std::optional<Value>(it->second));
        });
        if (!start) return;
        load_([this, pending, remembered](std::optional<Values> loaded) {
            if (pending->cancelled || revision_ != remembered) {
                for (auto &asker : pending->askers) asker(false);
                return;
            }
            pending_.reset();
            if (loaded) values_ = std::move(*loaded);
            for (auto &asker : pending->askers) asker(true);
        });
    }

    void invalidate() {
        ++revision_;
        values_.clear();
        if (pending_) {
            pending_->cancelled = true;
            auto askers = std::move(pending_->askers);
            pending_->askers.clear();
            pending_.reset();
            for (auto &asker : askers) asker(false);
        }
    }

    int revision() const { return revision_; }
    bool loading() const { return pending_ != nullptr; }
    const Values &values() const { return values_; }

  private:
    struct Pending {
        std::vector<std::function<void(bool)>> askers;
        bool cancelled = false;
    };
    Values values_;
    std::shared_ptr<Pending> pending_;
    int revision_ = 0;
    Load load_;
};

// One screen as the capture overlay sees it.
struct CaptureDisplayGeometry {
    quint32 id = 0;
    QRectF frame;
    double scale = 1;
    bool operator==(const CaptureDisplayGeometry &o) const {
        return id == o.id && frame == o.frame && scale == o.scale;
    }
};

} // namespace tessaron
