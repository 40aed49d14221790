#include "components/paint_throttle.h"

#include <QTimer>
#include <algorithm>
#include <vector>

namespace {
// One clock for the whole window: what changed within the same interval is
// shown in the same paint.
std::vector<PaintThrottle*>& Due() {
    static std::vector<PaintThrottle*> due;
    return due;
}
QTimer& Clock() {
    static QTimer* clock = [] {
        auto* t = new QTimer;
        t->setSingleShot(true);
        QObject::connect(t, &QTimer::timeout, [] {
            std::vector<PaintThrottle*> now;
            now.swap(Due());
            for (PaintThrottle* p : now) p->ShowNow();
        });
        return t;
    }();
    return *clock;
}
}  // namespace

PaintThrottle::PaintThrottle(QObject* parent, std::function<void()> show, std::function<void()> hold)
    : QObject(parent), show_(std::move(show)), hold_(std::move(hold)) {}

PaintThrottle::~PaintThrottle() { std::erase(Due(), this); }

void PaintThrottle::Changed() {
    if (pending_) return;
    pending_ = true;
    if (hold_) hold_();
    Due().push_back(this);
    if (!Clock().isActive()) Clock().start(kIntervalMs);
}

void PaintThrottle::ShowNow() {
    pending_ = false;
    show_();
}
