// Where a window with a stored geometry lands on the monitors there are now.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorvane/placement.h"

namespace zorvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PlaceWindow, KeepsTheWindowWhereAWorkAreaShowsItElseBringsItOntoTheNearest) {
  const std::vector<PixelRect> one = {{0, 0, 1920, 1080}};
  // Side by side, the second lower: their span is 3200 x 1080.
  const std::vector<PixelRect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    const char* what;
    Position position;
    Size size;
    PixelSize current;
    std::vector<PixelRect> areas;
    std::optional<PixelSize> size_after;
    std::optional<PixelPoint> position_after;
  };
  const Case cases[] = {
      {"on screen: as stored", {100, 100}, {800, 600}, {1, 1}, one, {{800, 600}}, {{100, 100}}},
      {"larger than the areas span", {0, 0}, {5000, 4000}, {1, 1}, one, {{1920, 1080}}, {{0, 0}}},
      {"far to the right", {5000, 100}, {800, 600}, {1, 1}, one, {{800, 600}}, {{1120, 100}}},
      {"title bar above the area", {100, -10}, {800, 600}, {1, 1}, one, {{800, 600}}, {{100, 0}}},
      {"a 64-pixel strip shown is enough",
       {1856, 100},
       {800, 600},
       {1, 1},
       one,
       {{800, 600}},
       {{1856, 100}}},
      {"huge values come into range",
       {-1e300, 1e300},
       {1e300, 1e300},
       {1, 1},
       one,
       {{1920, 1080}},
       {{0, 0}}},
      {"no position: only the size", {kNaN, 0}, {800, 600}, {1, 1}, one, {{800, 600}}, {}},
      {"no size: the window's own counts",
       {1900, 100},
       {0, kNaN},
       {400, 300},
       one,
       {},
       {{1520, 100}}},
      {"smaller than the strip: all of it",
       {1900, 1070},
       {30, 20},
       {1, 1},
       one,
       {{30, 20}},
       {{1890, 1060}}},
      {"shown on the second monitor",
       {2000, 900},
       {800, 600},
       {1, 1},
       two,
       {{800, 600}},
       {{2000, 900}}},
      {"below both: onto the nearer",
       {2000, 1100},
       {800, 600},
       {1, 1},
       two,
       {{800, 600}},
       {{2000, 424}}},
      {"across the span", {0, 0}, {4000, 4000}, {1, 1}, two, {{3200, 1080}}, {{0, 0}}},
      {"no monitor: only X's limit",
       {-5000, -5000},
       {40000, 100},
       {1, 1},
       {},
       {{32767, 100}},
       {{-5000, -5000}}},
      {"empty areas do not count",
       {-5000, -5000},
       {800, 600},
       {1, 1},
       {{0, 0, 0, 0}},
       {{800, 600}},
       {{-5000, -5000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Placement placement = place_window(c.position, c.size, c.current, c.areas);
    EXPECT_EQ(placement.size, c.size_after);
    EXPECT_EQ(placement.position, c.position_after);
  }
}

}  // namespace
}  // namespace zorvane
