// Reading a command call's arguments, each converted to the type its command expects or the
// call refused in the JSON reader's words; and the values injected into command bodies.
#include "zorvane/command_args.h"

#include <cstdint>
#include <limits>

#include "zorvane/backend_internal.h"
#include "zorvane/json_wording.h"

namespace zorvane {

namespace {

using detail::unexpected;

// Every refusal in this file goes through here, so all share the form "invalid args `key` for
// command `name`: reason".
Error refusal(const CommandCall& call, std::string_view key, const std::string& reason) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call.name +
               "`: " + reason};
}

// The argument, or the refusal for a missing key.
Result<const Json*> find_arg(const CommandCall& call, std::string_view key) {
  // find_given returns null both when the call's args are not an object and when the key is
  // absent, so both cases get the missing-key refusal.
  if (const Json* found = detail::find_given(call, key)) return found;
  return refusal(call, key, "command " + call.name + " missing required key " + std::string(key));
}

// A key that is present with a null value is not treated as missing here: it goes to the type
// reader and is refused there, for example as "invalid type" for a string.
template <class T>
Result<T> read_required(const CommandCall& call, std::string_view key) {
  auto found = find_arg(call, key);
  if (!found) return std::move(found).take_error();
  return detail::ArgReader<T>::read(call, key, **found);
}

}  // namespace

// A default-constructed ArgObject points at this empty object, so member() finds nothing and
// returns nullopt without ever using its null call_.
const Json ArgObject::kNone = Json::object();

namespace detail {

Error wrong_type(const CommandCall& call, std::string_view key, const Json& value,
                 std::string_view expected) {
  return refusal(call, key,
                 "invalid type: " + unexpected(value) + ", expected " + std::string(expected));
}

const Json* find_given(const CommandCall& call, std::string_view key) {
  // Args given as an array, a string or null have no named members.
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(std::string(key));
  return it == call.args.end() ? nullptr : &*it;
}

template <>
Result<std::string> ArgReader<std::string>::read(const CommandCall& call, std::string_view key,
                                                 const Json& value) {
  if (!value.is_string()) return wrong_type(call, key, value, "a string");
  const auto& text = value.get_ref<const std::string&>();
  std::string copy;
  reserve_resident(copy, text.size());
  copy = text;
  return copy;
}

template <>
Result<int32_t> ArgReader<int32_t>::read(const CommandCall& call, std::string_view key,
                                         const Json& value) {
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  // Unsigned values are compared as uint64_t, so a large unsigned value cannot wrap into range.
  // For example, 3000000000 is above 2147483647 and falls through to the "invalid value" refusal,
  // while -5 is returned as -5.
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() <= static_cast<uint64_t>(kMax))
      return static_cast<int32_t>(value.get<uint64_t>());
  } else if (value.is_number_integer()) {
    int64_t number = value.get<int64_t>();
    if (number >= kMin && number <= kMax) return static_cast<int32_t>(number);
  } else {
    // Non-integral JSON (1.5, "7", true) is refused as a wrong type, not as out of range.
    return wrong_type(call, key, value, "i32");
  }
  // Only integers outside the i32 range reach here, and they get "invalid value" instead of
  // "invalid type".
  return refusal(call, key, "invalid value: " + unexpected(value) + ", expected i32");
}

template <>
Result<bool> ArgReader<bool>::read(const CommandCall& call, std::string_view key,
                                   const Json& value) {
  if (!value.is_boolean()) return wrong_type(call, key, value, "a boolean");
  return value.get<bool>();
}

template <>
Result<ArgObject> ArgReader<ArgObject>::read(const CommandCall& call, std::string_view key,
                                             const Json& value) {
  if (!value.is_object()) return wrong_type(call, key, value, "a map");
  // The result keeps pointers to `call` and `value`, so both must outlive it.
  return ArgObject(call, key, value);
}

}  // namespace detail

template <>
Result<std::string> read_command_arg<std::string>(const CommandCall& call, std::string_view key) {
  return read_required<std::string>(call, key);
}

template <>
Result<int32_t> read_command_arg<int32_t>(const CommandCall& call, std::string_view key) {
  return read_required<int32_t>(call, key);
}

template <>
Result<ArgObject> read_command_arg<ArgObject>(const CommandCall& call, std::string_view key) {
  return read_required<ArgObject>(call, key);
}

AppHandle inject_app_handle(const CommandCall& call) {
  return call.app;
}

Result<WindowRef> inject_calling_window(const CommandCall& call) {
  // The calling window is injected only when the web view's label is the window's label.
  if (call.webview_label != call.window_label)
    return Error{"web view `" + call.webview_label + "` is not the only web view of window `" +
                 call.window_label + "`"};
  // The window is looked up by label at call time because it may have been closed since the call
  // was made.
  WindowRef window = find_window(call.app, call.window_label);
  if (!window) return Error{"window `" + call.window_label + "` no longer exists"};
  return window;
}

}  // namespace zorvane
