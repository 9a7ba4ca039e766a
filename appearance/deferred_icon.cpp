#include "appearance/deferred_icon.h"

#include <QIconEngine>
#include <QPainter>

namespace tessaron {

namespace {

class DeferredIconEngine : public QIconEngine {
  public:
    DeferredIconEngine(std::function<QIcon()> make, bool null) : make_(std::move(make)), null_(null) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    bool isNull() override { return make_ ? null_ : icon_.isNull(); }
    QString key() const override { return QStringLiteral("tessaron.deferred"); }
    QIconEngine *clone() const override { return new DeferredIconEngine(*this); }

  private:
    const QIcon &icon() {
        if (make_) {
            icon_ = make_();
            make_ = nullptr;
        }
        return icon_;
    }

    std::function<QIcon()> make_;
    bool null_;
    QIcon icon_;
};

} // namespace

QIcon deferredIcon(std::function<QIcon()> make, bool null) {
    return QIcon(new DeferredIconEngine(std::move(make), null));
}

} // namespace tessaron
