#pragma once
// Shows new data at most every 100 ms: a change starts the interval, and what
// changes within it is shown together when it is up. At the full line rate
// data changes dozens of times a second, while a screen needs a few pictures a
// second to look live; repainting for every change cost most of the program's
// CPU. A change in the last half of the interval is shown at once, after the
// turn of the event loop that brought it: the program is awake then, and a
// wake-up later for the picture alone costs more than showing it a little
// early. A request's echo waits for its answer instead: the two make one
// picture in the wake-up that reads the answer.
#include <QObject>
#include <functional>
#include <memory>

class PaintClock;

class PaintThrottle : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 100;
    static constexpr int kEarlyMs = 50;

    // `show` makes the latest data visible.
    PaintThrottle(QObject* parent, std::function<void()> show);
    ~PaintThrottle() override;
    // The data changed: shown when the interval is up. `replyDue`: it is a
    // request just written, whose reply comes within the interval: the next
    // change, from any throttle, is shown at once with it, after the turn of
    // the event loop that brings the reply (read a gather, 50 ms, after its
    // first byte: not always within the last half of the interval).
    void Changed(bool replyDue = false);
    void ShowNow();

private:
    std::function<void()> show_;
    bool pending_ = false;
    // One clock for every throttle of the application: what changed within
    // the same interval is shown in the same paint. It goes with the last
    // throttle.
    std::shared_ptr<PaintClock> clock_;
};
