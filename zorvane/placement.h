#pragma once
// Where a window goes when a stored geometry is applied: plain arithmetic on the desktop's
// pixels, kept apart from the backends so that it can be checked on its own.
#include <optional>
#include <vector>

#include "zorvane/zorvane.h"

namespace zorvane {

struct PixelSize {
  int width = 0, height = 0;
  bool operator==(const PixelSize&) const = default;
};
struct PixelPoint {
  int x = 0, y = 0;
  bool operator==(const PixelPoint&) const = default;
};
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Placement {
  std::optional<PixelSize> size;       // nullopt: the stored size is none, the window keeps its own
  std::optional<PixelPoint> position;  // nullopt: the stored position is not finite, it stays
};

// The geometry may come from a stored file: values become ints only once they are in range,
// the size is kept to what the work areas span, and a window that would land where no area
// shows it is moved onto the nearest one. `current` is the window's size now (used when the
// stored size is none); `work_areas` are the monitors' work areas (empty ones are ignored;
// none at all: only X's own limit applies).
Placement place_window(Position position, Size inner_size, PixelSize current,
                       const std::vector<PixelRect>& work_areas);

}  // namespace zorvane
