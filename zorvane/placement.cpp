#include "zorvane/placement.h"

#include <algorithm>
#include <cmath>

namespace zorvane {

Placement place_window(Position position, Size inner_size, PixelSize current,
                       const std::vector<PixelRect>& work_areas) {
  std::vector<PixelRect> areas;
  for (const PixelRect& a : work_areas)
    if (a.width > 0 && a.height > 0) areas.push_back(a);
  PixelRect span = {0, 0, 32767, 32767};  // X's own limit when no monitor is known
  if (!areas.empty()) {
    span = areas[0];
    for (const PixelRect& a : areas) {
      const int right = std::max(span.x + span.width, a.x + a.width);
      const int bottom = std::max(span.y + span.height, a.y + a.height);
      span.x = std::min(span.x, a.x);
      span.y = std::min(span.y, a.y);
      span.width = right - span.x;
      span.height = bottom - span.y;
    }
  }
  Placement placement;
  int width = current.width, height = current.height;
  if (inner_size.width >= 1 && inner_size.height >= 1) {
    width = static_cast<int>(std::min(inner_size.width, static_cast<double>(span.width)));
    height = static_cast<int>(std::min(inner_size.height, static_cast<double>(span.height)));
    placement.size = PixelSize{width, height};
  }
  if (!std::isfinite(position.x) || !std::isfinite(position.y)) return placement;
  constexpr double kFar = 1 << 20;
  int x = static_cast<int>(std::clamp(position.x, -kFar, kFar));
  int y = static_cast<int>(std::clamp(position.y, -kFar, kFar));
  // On an area: a strip of the window (64 pixels, or all of a smaller window) inside it
  // sideways, and its top edge, where the title bar is, inside it from above.
  auto keep_w = [&](const PixelRect& a) { return std::min({64, width, a.width}); };
  auto keep_h = [&](const PixelRect& a) { return std::min({64, height, a.height}); };
  auto shown_on = [&](const PixelRect& a) {
    return x <= a.x + a.width - keep_w(a) && x + width >= a.x + keep_w(a) && y >= a.y &&
           y <= a.y + a.height - keep_h(a);
  };
  if (!areas.empty() && std::none_of(areas.begin(), areas.end(), shown_on)) {
    auto distance = [&](const PixelRect& a) {
      double dx = std::max(
          {0.0, static_cast<double>(a.x) - (x + width), static_cast<double>(x) - (a.x + a.width)});
      double dy =
          std::max({0.0, static_cast<double>(a.y) - y, static_cast<double>(y) - (a.y + a.height)});
      return dx * dx + dy * dy;
    };
    const PixelRect& a =
        *std::min_element(areas.begin(), areas.end(),
                          [&](const auto& l, const auto& r) { return distance(l) < distance(r); });
    // Brought in whole where it fits, else from the area's left and top edges.
    x = std::clamp(x, a.x, std::max(a.x, a.x + a.width - width));
    y = std::clamp(y, a.y, std::max(a.y, a.y + a.height - height));
  }
  placement.position = PixelPoint{x, y};
  return placement;
}

}  // namespace zorvane
