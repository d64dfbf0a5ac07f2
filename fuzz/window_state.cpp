// The window-state file's reader on any text. Every record it keeps comes from an entry of
// the file with all eight fields of the right type, finite numbers and no negative size; and
// what it kept is written and read back unchanged.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "fuzz/fail.h"
#include "zorvane/components/window_state/window_state.h"

namespace {

bool kept_rightly(const nimbra::Json& entry, const zorvane::WindowStateRecord& r) {
  if (!entry.is_object()) return false;
  const auto number = [&](const char* key, double kept) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_number() && std::isfinite(it->get<double>()) &&
           it->get<double>() == kept;
  };
  const auto flag = [&](const char* key, bool kept) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_boolean() && it->get<bool>() == kept;
  };
  return number("width", r.width) && number("height", r.height) && number("x", r.x) &&
         number("y", r.y) && r.width >= 0 && r.height >= 0 && flag("maximized", r.maximized) &&
         flag("visible", r.visible) && flag("decorated", r.decorated) &&
         flag("fullscreen", r.fullscreen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto states = zorvane::parse_window_state(text);
  if (states.empty()) return 0;

  const auto file = nimbra::Json::parse(text, nullptr, false);
  if (!file.is_object()) fail("records read from a file that is no JSON object", text);
  for (const auto& [label, record] : states) {
    auto it = file.find(label);
    if (it == file.end() || !kept_rightly(*it, record))
      fail("a record the file does not hold", text, label);
  }
  if (zorvane::parse_window_state(zorvane::serialize_window_state(states)) != states) {
    fail("the records do not read back", text);
  }
  return 0;
}
