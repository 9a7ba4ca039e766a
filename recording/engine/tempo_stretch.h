#pragma once

// Changes the tempo of interleaved stereo sound without changing its pitch,
// keeping every sound where its picture goes: a sound at input sample c
// comes out at c / speed, within a few milliseconds.
//
// Overlap-add of short windows, each placed within a few milliseconds of
// its due position where it continues the last one best. Filters that
// search a whole window for the best fit move a click by up to that window
// (tens of milliseconds, back and forth); here the search is kept short and
// the windows are centred on their due time.

#include <cstdint>
#include <vector>

namespace tessaron {

class TempoStretch {
  public:
    // `speed` > 0: output time = input time / speed.
    explicit TempoStretch(double speed);

    // Appends to `out` what is ready of the stretched sound.
    void push(const float *samples, int count, std::vector<float> &out);
    // The rest: the output ends at the input's length divided by the speed.
    void finish(std::vector<float> &out);

  private:
    void frames(std::vector<float> &out, bool ending);
    float at(int64_t position, int channel) const;

    double speed_;
    std::vector<float> input_; // stereo samples from `inputStart_` on
    int64_t inputStart_ = 0;
    int64_t inputCount_ = 0;     // all samples pushed
    std::vector<float> overlap_; // the window's second half waiting for the next one
    std::vector<float> window_;
    std::vector<float> reference_, candidates_; // the search's samples, kept between windows
    int64_t frame_ = -1;                        // output window; the one before the first fills the overlap
    int64_t previous_ = 0;                      // where the last window was taken from
    bool hasPrevious_ = false;
    int64_t written_ = 0;
};

} // namespace tessaron
