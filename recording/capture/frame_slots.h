#pragma once

// The slots of a recording's frame rate and the pictures a screen cast
// delivered for them. Each delivered picture is shown, in order, in the
// first slot whose time it came by; a slot no new picture came for holds
// the one before. Which slot a picture gets depends on when it came, not on
// when the recorder looked: a recorder that wakes late on a busy machine
// fills the slots it overslept with the pictures that came for them, and
// two pictures that came close together (the source's beat is not ours)
// take two slots rather than one hiding the other. Only a source faster
// than the rate loses pictures: a picture two slots late goes once a newer
// one is that late too, so the video never lags far behind the screen.

#include <cstdint>
#include <deque>
#include <utility>

namespace tessaron {

template <typename Picture> class FrameSlots {
  public:
    explicit FrameSlots(double fps) : interval_(1.0 / fps) {}

    // A picture that came at `time`, seconds from the first slot's, in the
    // order they came. Of those that came before the first slot only the
    // newest counts.
    void delivered(Picture picture, double time) {
        if (next_ == 0 && time <= 0 && !waiting_.empty() && waiting_.back().time <= 0) waiting_.pop_back();
        waiting_.push_back({std::move(picture), time});
    }

    // Hands `write(slot, picture, fresh)` each slot whose time has come by
    // `now`, in order, from the first slot not handed yet; `fresh` is false
    // where the slot holds the picture before. No slot before the first
    // picture.
    template <typename Write> void fill(double now, Write &&write) {
        for (; double(next_) * interval_ <= now + 1e-6; ++next_) {
            const double time = double(next_) * interval_;
            while (waiting_.size() >= 2 && waiting_[1].time <= time - 2 * interval_) waiting_.pop_front();
            bool fresh = false;
            if (!waiting_.empty() && waiting_.front().time <= time) {
                shown_ = std::move(waiting_.front().picture);
                waiting_.pop_front();
                fresh = shownAny_ = true;
            }
            if (shownAny_) write(next_, shown_, fresh);
        }
    }

    // The next slot to be handed and its time.
    std::int64_t nextSlot() const { return next_; }
    double slotTime(std::int64_t slot) const { return double(slot) * interval_; }

  private:
    struct Waiting {
        Picture picture;
        double time;
    };
    double interval_;
    std::deque<Waiting> waiting_;
    Picture shown_{};
    bool shownAny_ = false;
    std::int64_t next_ = 0;
};

} // namespace tessaron
