#pragma once
// UTF-8 checks and repair: one reading of well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF) for every layer.
#include <string>
#include <string_view>

namespace nimbra {

bool is_valid_utf8(std::string_view text);

// How text that may be ill-formed is split into characters.
enum class Utf8Reading {
  // Well-formed characters; an ill-formed sequence is its maximal subpart (as utf8_lossy).
  Strict,
  // The length the lead byte announces (C0..DF two bytes, E0..EF three, F0..FF four), cut
  // short at the first byte that is no continuation byte; any other byte is one character.
  ByLeadByte,
};
// The bytes the first character of `text` (not empty) takes.
size_t utf8_char_length(std::string_view text, Utf8Reading reading);

// `bytes` with every maximal ill-formed subpart replaced by U+FFFD, as a UTF-8 decoder with
// replacement reads it: a stray byte is one replacement, a sequence cut short is one.
std::string utf8_lossy(std::string_view bytes);

}  // namespace nimbra
