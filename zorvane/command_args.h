#pragma once
// The reader of a command call's arguments, for the shell's own components: optional
// arguments and the members of an object argument, read and refused as read_command_arg reads
// and refuses an argument.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/zorvane.h"

namespace zorvane {

class ArgObject;

namespace detail {

// The refusal of argument `key` of `call` for a value of another type than `expected`:
// "invalid args `{key}` for command `{name}`: invalid type: {value}, expected {expected}".
Error wrong_type(const CommandCall& call, std::string_view key, const Json& value,
                 std::string_view expected);

// Reads `value`, found in argument `key` of `call`, as T; a refusal of that argument when it
// is not one. Defined for std::string, int32_t, bool, ArgObject and lists of them.
template <class T>
struct ArgReader {
  static Result<T> read(const CommandCall& call, std::string_view key, const Json& value);
};

template <>
Result<std::string> ArgReader<std::string>::read(const CommandCall&, std::string_view, const Json&);
template <>
Result<int32_t> ArgReader<int32_t>::read(const CommandCall&, std::string_view, const Json&);
template <>
Result<bool> ArgReader<bool>::read(const CommandCall&, std::string_view, const Json&);
template <>
Result<ArgObject> ArgReader<ArgObject>::read(const CommandCall&, std::string_view, const Json&);

template <class T>
struct ArgReader<std::vector<T>> {
  static Result<std::vector<T>> read(const CommandCall& call, std::string_view key,
                                     const Json& value) {
    if (!value.is_array()) return wrong_type(call, key, value, "a sequence");
    std::vector<T> items;
    items.reserve(value.size());
    for (const Json& item : value) {
      auto read = ArgReader<T>::read(call, key, item);
      if (!read) return std::move(read).take_error();
      items.push_back(std::move(*read));
    }
    return items;
  }
};

// Absent and null are the same: nothing was given.
template <class T>
Result<std::optional<T>> read_if_given(const CommandCall& call, std::string_view key,
                                       const Json* value) {
  if (!value || value->is_null()) return std::optional<T>();
  auto read = ArgReader<T>::read(call, key, *value);
  if (!read) return std::move(read).take_error();
  return std::optional<T>(std::move(*read));
}

// The argument `key` of `call`; null when the call has none of that name.
const Json* find_given(const CommandCall& call, std::string_view key);

}  // namespace detail

// An object among a call's arguments: its members are read as arguments are, and a member of
// another type than expected refuses the argument the object is (or lies in), with the reason
// the reader gives for that member. Looks into the call, which must outlive it.
class ArgObject {
 public:
  // An object without members: what an object argument left out gives.
  ArgObject() = default;

  // The member `name` as T: nullopt when absent or null.
  template <class T>
  Result<std::optional<T>> member(std::string_view name) const {
    auto it = object_->find(name);
    if (it == object_->end()) return std::optional<T>();
    return detail::read_if_given<T>(*call_, key_, &*it);
  }

 private:
  friend struct detail::ArgReader<ArgObject>;
  ArgObject(const CommandCall& call, std::string_view key, const Json& object)
      : call_(&call), key_(key), object_(&object) {}
  static const Json kNone;
  const CommandCall* call_ = nullptr;  // only for a member that is there
  std::string key_;
  const Json* object_ = &kNone;
};

// The object argument `key` (read_command_arg's refusals, "expected a map" for another type).
template <>
Result<ArgObject> read_command_arg<ArgObject>(const CommandCall& call, std::string_view key);

// An argument that may be left out: nullopt when absent or null; the refusal when of
// another type than T.
template <class T>
Result<std::optional<T>> read_optional_command_arg(const CommandCall& call, std::string_view key) {
  return detail::read_if_given<T>(call, key, detail::find_given(call, key));
}

}  // namespace zorvane
