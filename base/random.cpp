/*
 * Fills a buffer from the kernel's getrandom, retrying short reads and EINTR, and spells each byte
 * as two lower-case hex digits, high nibble first; any other failure gives an empty string.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace nimbra {

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> bits(bytes);
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(bits.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes);
  for (unsigned char b : bits) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0xf];
  }
  return hex;
}

}  // namespace nimbra
