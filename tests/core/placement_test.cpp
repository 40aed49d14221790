// The window on screens of every size: at its design place when it fits,
// else inside the available area, smaller only when it must be.
#include <gtest/gtest.h>

#include <vector>

#include "core/placement.h"

TEST(Placement, TheWindowLiesInsideTheAvailableArea) {
    const WindowBox design{253, 110, 803, 603};
    const WindowSize minimum{745, 452}, frame{8, 27};
    struct Case {
        const char* screen;
        WindowBox available;
        WindowBox window;
        WindowSize minimum;
    };
    for (const Case& c : std::vector<Case>{
             // 1280x800 at scale 1, a panel of 32 at the top: the design place fits.
             {"scale 1", {0, 32, 1280, 768}, design, minimum},
             // At 1.5 the screen is 853x533 logical pixels: moved, and made
             // lower to the area's height, still above the minimum.
             {"scale 1.5", {0, 0, 853, 533}, {42, 0, 803, 506}, minimum},
             // At 2, 640x400: smaller than the minimum, which gives way.
             {"scale 2", {0, 0, 640, 400}, {0, 0, 632, 373}, {632, 373}},
             // A second screen to the right, with its own origin.
             {"right screen", {1280, 0, 1024, 600}, {1280, 0, 803, 573}, minimum},
             // Wide enough but short: only moved up, never wider or narrower.
             {"short", {0, 0, 1920, 700}, {253, 70, 803, 603}, minimum},
         }) {
        const WindowPlacement p = PlaceWindow(design, minimum, frame, c.available);
        EXPECT_EQ(p.window, c.window) << c.screen << ": " << p.window.x << "," << p.window.y << " " << p.window.width
                                      << "x" << p.window.height;
        EXPECT_EQ(p.minimum, c.minimum) << c.screen;
        // Whatever the case, the frame lies inside the area.
        EXPECT_GE(p.window.x, c.available.x) << c.screen;
        EXPECT_GE(p.window.y, c.available.y) << c.screen;
        EXPECT_LE(p.window.x + p.window.width + frame.width, c.available.x + c.available.width) << c.screen;
        EXPECT_LE(p.window.y + p.window.height + frame.height, c.available.y + c.available.height) << c.screen;
    }
}
