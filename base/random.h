#pragma once
// Unguessable tokens: the invoke key, the deferred-answer tokens, the temporary file names.
#include <cstddef>
#include <string>

namespace nimbra {

// `bytes` bytes from the kernel's generator as 2 * `bytes` lower-case hex digits; empty when
// the system gives fewer.
std::string random_hex(size_t bytes);

}  // namespace nimbra
