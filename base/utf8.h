#pragma once
// UTF-8 checks and repair: one reading of well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF) for every layer.
#include <string>
#include <string_view>

namespace nimbra {

bool is_valid_utf8(std::string_view text);

// `bytes` with every maximal ill-formed subpart replaced by U+FFFD, as a UTF-8 decoder with
// replacement reads it: a stray byte is one replacement, a sequence cut short is one.
std::string utf8_lossy(std::string_view bytes);

}  // namespace nimbra
