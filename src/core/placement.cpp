/*
 * Fits a window into the screen's available area: it shrinks the client size to the room the frame
 * leaves, lowers the minimum with it, then clamps the frame's top-left so the framed window stays
 * inside the area.
 */
#include "core/placement.h"

#include <algorithm>

WindowPlacement PlaceWindow(const WindowBox& wanted, const WindowSize& minimum, const WindowSize& frame,
                            const WindowBox& available) {
    WindowPlacement p{wanted, minimum};
    const int roomWidth = std::max(1, available.width - frame.width);
    const int roomHeight = std::max(1, available.height - frame.height);
    p.window.width = std::min(wanted.width, roomWidth);
    p.window.height = std::min(wanted.height, roomHeight);
    p.minimum = {std::min(minimum.width, p.window.width), std::min(minimum.height, p.window.height)};
    const int right = available.x + available.width - (p.window.width + frame.width);
    const int bottom = available.y + available.height - (p.window.height + frame.height);
    // The max keeps the clamp's upper bound at or above its lower one, as std::clamp requires; a
    // window wider than the area is pinned to the left edge.
    p.window.x = std::clamp(wanted.x, available.x, std::max(available.x, right));
    p.window.y = std::clamp(wanted.y, available.y, std::max(available.y, bottom));
    return p;
}
