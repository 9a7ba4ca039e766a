#pragma once

// The paper fibres of a manuscript page: a fixed linear congruential stream,
// seeded anew for every page, so one canvas size always gets the same fibres.

#include <QLineF>
#include <QSizeF>

#include <vector>

namespace tessaron {

class ManuscriptFibreGenerator {
  public:
    // The next raw draw, 0 to 65535.
    quint32 nextRaw() {
        state_ = state_ * 6364136223846793005ULL + 1ULL;
        return quint32((state_ >> 32) & 0xFFFF);
    }
    double next() { return nextRaw() / 65535.0; }

    // One short stroke per 110 square points, kept 22 points off the edges.
    static std::vector<QLineF> fibres(const QSizeF &page) {
        ManuscriptFibreGenerator generator;
        const int count = int(page.width() * page.height() / 110);
        std::vector<QLineF> out;
        out.reserve(std::size_t(std::max(0, count)));
        for (int i = 0; i < count; ++i) {
            const double r1 = generator.next(), r2 = generator.next(), r3 = generator.next(), r4 = generator.next();
            const double x = (page.width() - 44) * r1 + 22, y = (page.height() - 44) * r2 + 22;
            out.emplace_back(x, y, x + 0.6 + 1.7 * r3, y + 0.4 * r4);
        }
        return out;
    }

  private:
    quint64 state_ = 71;
};

} // namespace tessaron
