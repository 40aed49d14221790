#pragma once
// Where the window goes on a screen: at its design position when it fits the
// screen's available area, else moved (and, when it must, made smaller, down
// to its minimum or below it to the area) so that all of it lies inside.
// Sizes and positions are in the screen's logical pixels; a position is the
// top-left of the frame, a size that of the client area.
struct WindowBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowBox&) const = default;
};
struct WindowSize {
    int width = 0, height = 0;
    bool operator==(const WindowSize&) const = default;
};

struct WindowPlacement {
    WindowBox window;     // position and client size
    WindowSize minimum;   // the minimum size, lowered where the area is smaller
};

// `frame`: what the window manager's frame adds to the client size.
WindowPlacement PlaceWindow(const WindowBox& wanted, const WindowSize& minimum, const WindowSize& frame,
                            const WindowBox& available);
