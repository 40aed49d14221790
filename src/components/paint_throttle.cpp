#include "components/paint_throttle.h"

#include <QTimer>
#include <algorithm>
#include <vector>

class PaintClock {
public:
    static std::shared_ptr<PaintClock> Shared() {
        static std::weak_ptr<PaintClock> shared;
        std::shared_ptr<PaintClock> clock = shared.lock();
        if (!clock) {
            clock = std::make_shared<PaintClock>();
            shared = clock;
        }
        return clock;
    }
    PaintClock() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            std::vector<PaintThrottle*> now;
            now.swap(due_);
            replyDue_ = false;
            for (PaintThrottle* p : now) p->ShowNow();
        });
    }
    void Add(PaintThrottle* throttle) {
        due_.push_back(throttle);
        if (!timer_.isActive()) {
            timer_.start(PaintThrottle::kIntervalMs);
            return;
        }
        Awake();
    }
    void ReplyDue() { replyDue_ = true; }
    // New data while a picture is due soon: shown as soon as this turn of
    // the event loop is over, while the program is awake anyway, instead of
    // waking it again for the picture a little later.
    void Awake() {
        if (timer_.isActive() && timer_.interval() > 0 &&
            (replyDue_ || timer_.remainingTime() <= PaintThrottle::kEarlyMs))
            timer_.start(0);
    }
    void Remove(PaintThrottle* throttle) { std::erase(due_, throttle); }

private:
    QTimer timer_;
    std::vector<PaintThrottle*> due_;
    bool replyDue_ = false;  // what is due waits for a reply: shown with it
};

PaintThrottle::PaintThrottle(QObject* parent, std::function<void()> show)
    : QObject(parent), show_(std::move(show)), clock_(PaintClock::Shared()) {}

PaintThrottle::~PaintThrottle() { clock_->Remove(this); }

void PaintThrottle::Changed(bool replyDue) {
    if (pending_) {
        clock_->Awake();
    } else {
        pending_ = true;
        clock_->Add(this);
    }
    // After the wake: this change itself is not the reply.
    if (replyDue) clock_->ReplyDue();
}

void PaintThrottle::ShowNow() {
    pending_ = false;
    show_();
}

// The meta-object code of paint_throttle.h, compiled with this file.
#include "moc_paint_throttle.cpp"
