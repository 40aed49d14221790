#pragma once
// A stretch of points the user picked on a chart, as [first, last] indices,
// with the end that stays (the anchor) and the end that moves; drawn as a
// pale band across the plot with solid edges, the line visible through it.
#include <QPainter>
#include <QRect>
#include <qcustomplot.h>

#include <optional>
#include <utility>

class TPointAxis;

class TChartSelection {
public:
    std::optional<std::pair<int, int>> Range() const { return range_; }
    int Anchor() const { return anchor_; }
    int Free() const { return free_; }
    // From `anchor` to `free`, in either order.
    void Set(int anchor, int free);
    // False when nothing was picked.
    bool Clear();
    // A Shift+drag under way; it ends with the button's release.
    bool Dragging() const { return dragging_; }
    void SetDragging(bool dragging) { dragging_ = dragging; }
    // Onto `painter`, clipped to the plot's `area`, the band at `keys`' scale.
    void Draw(QPainter& painter, const QRect& area, const TPointAxis& keys) const;

private:
    std::optional<std::pair<int, int>> range_;
    int anchor_ = 0, free_ = 0;
    bool dragging_ = false;
};
