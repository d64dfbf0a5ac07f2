/*
 * Carries a value or an error text out of a function. Result<T> wraps a variant whose first
 * alternative is the value and second the Error, while Result<void> keeps only a flag and the
 * text. Callers test ok() or the bool conversion before value() or error(), which assert the right
 * case. An Error from err() converts implicitly into any Result, and [[nodiscard]] makes a dropped
 * Result a warning.
 */
#pragma once
// A value or an error text. Errors are values across every layer; the text is shown as is.
#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace nimbra {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Building the variant by index keeps each constructor unambiguous, even when T itself could be
  // made from an Error.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { assert(!ok()); return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : ok_(false), error_(std::move(e.message)) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { assert(!ok_); return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  bool ok_ = true;
  std::string error_;
};

inline Result<void> ok() { return {}; }

}  // namespace nimbra
