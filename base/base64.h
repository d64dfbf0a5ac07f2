#pragma once
// Canonical Base64 (RFC 4648 standard alphabet, always padded). decode() accepts canonical
// text only and fails with exactly one of:
//   "Invalid symbol {B}, offset {O}."  "Invalid input length: {N}"  "Invalid padding"
//   "Invalid last symbol {B}, offset {O}."
#include <string>
#include <string_view>

#include "base/result.h"

namespace nimbra::base64 {

std::string encode(std::string_view bytes);
Result<std::string> decode(std::string_view text);

}  // namespace nimbra::base64
