#include "base/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define NIMBRA_BASE64_SSSE3 1
#endif

namespace nimbra::base64 {
namespace {

static_assert(std::endian::native == std::endian::little, "the symbol-pair table is little-endian");

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kPad = '=';

// Two output symbols for every 12-bit value: one lookup per half of a 3-byte group.
constexpr auto kPairs = [] {
  std::array<uint16_t, 4096> t{};
  for (unsigned v = 0; v < 4096; ++v) {
    // Stored in memory order (first symbol at the lower address) on a little-endian host.
    t[v] = static_cast<uint16_t>(static_cast<uint8_t>(kAlphabet[v >> 6]) |
                                 static_cast<uint8_t>(kAlphabet[v & 63]) << 8);
  }
  return t;
}();

// Decoding tables, one per position in a group of four, holding the symbol's six bits already
// shifted into place. Anything that is not a symbol sets bit 31, so one OR of four lookups
// tells whether a whole group is plain symbols.
constexpr uint32_t kBad = 0x80000000u;
constexpr auto make_decode_table(int shift) {
  std::array<uint32_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (uint32_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i << shift;
  return t;
}
constexpr auto kDec0 = make_decode_table(18);
constexpr auto kDec1 = make_decode_table(12);
constexpr auto kDec2 = make_decode_table(6);
constexpr auto kDec3 = make_decode_table(0);

bool is_symbol(uint8_t c) {
  return kDec3[c] != kBad;
}

// Decodes whole groups of four plain symbols from offset `i` (a multiple of four, its bytes
// going to `out`) until one holds anything else. Returns the offset where it stopped.
size_t decode_plain_groups(const uint8_t* in, size_t n, uint8_t* out, size_t i) {
  // Two groups per step, written with one 8-byte store of which 6 bytes count; the store
  // only runs while a later group guarantees room for the 2 spare bytes.
  for (; i + 12 <= n; i += 8) {
    const uint32_t a = kDec0[in[i]] | kDec1[in[i + 1]] | kDec2[in[i + 2]] | kDec3[in[i + 3]];
    const uint32_t b = kDec0[in[i + 4]] | kDec1[in[i + 5]] | kDec2[in[i + 6]] | kDec3[in[i + 7]];
    if ((a | b) & kBad) break;
    const uint64_t v = (static_cast<uint64_t>(a) << 40) | (static_cast<uint64_t>(b) << 16);
    const uint64_t be = __builtin_bswap64(v);
    std::memcpy(out, &be, 8);
    out += 6;
  }
  for (; i + 4 <= n; i += 4) {
    const uint32_t a = kDec0[in[i]] | kDec1[in[i + 1]] | kDec2[in[i + 2]] | kDec3[in[i + 3]];
    if (a & kBad) break;
    out[0] = static_cast<uint8_t>(a >> 16);
    out[1] = static_cast<uint8_t>(a >> 8);
    out[2] = static_cast<uint8_t>(a);
    out += 3;
  }
  return i;
}

#if NIMBRA_BASE64_SSSE3
// Vector paths, 12 bytes <-> 16 symbols per step (chosen at run time; the scalar loops
// finish whatever they leave).

bool have_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}

// Encodes while at least 16 input bytes are readable; returns the input bytes consumed.
__attribute__((target("ssse3"))) size_t encode_blocks(const uint8_t* in, size_t n, uint8_t* out) {
  // Spread each 3-byte group over a 32-bit lane as b1 b0 b2 b1, move the four 6-bit fields to
  // the four bytes with two multiplies, then add per-range offsets to reach the symbols.
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i offsets =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t i = 0;
  for (; i + 16 <= n; i += 12, out += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    v = _mm_shuffle_epi8(v, spread);
    const __m128i ac =
        _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    const __m128i bd =
        _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i idx = _mm_or_si128(ac, bd);
    // 0..25 -> 13, 26..51 -> 0, 52..61 -> 1..10, 62 -> 11, 63 -> 12: the offset to use.
    __m128i sel = _mm_subs_epu8(idx, _mm_set1_epi8(51));
    sel =
        _mm_or_si128(sel, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), idx), _mm_set1_epi8(13)));
    const __m128i text = _mm_add_epi8(idx, _mm_shuffle_epi8(offsets, sel));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text);
  }
  return i;
}

// Decodes 16 plain symbols per step until a block holds anything else; writes 16 bytes of
// which 12 count, so it stops while the output still has room for the spare 4. Returns the
// input bytes consumed (a multiple of 16).
__attribute__((target("ssse3"))) size_t decode_blocks(const uint8_t* in, size_t n, uint8_t* out) {
  // A byte is a symbol when the classes of its two nibbles share no bit.
  const __m128i lo_class = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                         0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i hi_class = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // Added to a symbol to give its value, chosen by the high nibble ('/' moved to slot 1).
  const __m128i shift = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i gather = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m128i nibble = _mm_set1_epi8(0x0f);
  size_t i = 0;
  for (; i + 24 <= n; i += 16, out += 12) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i hi = _mm_and_si128(_mm_srli_epi32(v, 4), nibble);
    const __m128i lo = _mm_and_si128(v, nibble);
    const __m128i bad =
        _mm_and_si128(_mm_shuffle_epi8(lo_class, lo), _mm_shuffle_epi8(hi_class, hi));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) break;
    const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
    const __m128i values = _mm_add_epi8(v, _mm_shuffle_epi8(shift, _mm_add_epi8(hi, slash)));
    // Pairs of 6-bit values into 12 bits, pairs of those into 24 bits, then bytes in order.
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(groups, gather));
  }
  return i;
}
#endif

}  // namespace

std::string encode(std::string_view bytes) {
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  std::string text((n + 2) / 3 * 4, '\0');
  auto* out = reinterpret_cast<uint8_t*>(text.data());

  size_t i = 0;
#if NIMBRA_BASE64_SSSE3
  if (have_ssse3()) {
    i = encode_blocks(in, n, out);
    out += i / 3 * 4;
  }
#endif
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = static_cast<uint32_t>(in[i]) << 16 | in[i + 1] << 8 | in[i + 2];
    std::memcpy(out, &kPairs[v >> 12], 2);
    std::memcpy(out + 2, &kPairs[v & 0xFFF], 2);
    out += 4;
  }
  if (n - i == 1) {
    const uint32_t v = in[i];
    out[0] = kAlphabet[v >> 2];
    out[1] = kAlphabet[(v & 3) << 4];
    out[2] = kPad;
    out[3] = kPad;
  } else if (n - i == 2) {
    const uint32_t v = static_cast<uint32_t>(in[i]) << 8 | in[i + 1];
    out[0] = kAlphabet[v >> 10];
    out[1] = kAlphabet[(v >> 4) & 63];
    out[2] = kAlphabet[(v & 15) << 2];
    out[3] = kPad;
  }
  return text;
}

Result<std::string> decode(std::string_view text) {
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  std::string bytes(n / 4 * 3, '\0');
  auto* out = reinterpret_cast<uint8_t*>(bytes.data());

  // The bulk: every group of plain symbols. Only the last group may hold padding, so
  // whatever stops this loop is either the end, the last group, or an error.
  size_t body = 0;
#if NIMBRA_BASE64_SSSE3
  if (have_ssse3()) body = decode_blocks(in, n, out);
#endif
  body = decode_plain_groups(in, n, out + body / 4 * 3, body);

  // The rest, checked in a fixed order of precedence. First the symbols themselves: a byte
  // outside the alphabet, or padding that something follows, at the earliest offset.
  size_t symbols = n;  // offset of the first padding byte, or n
  for (size_t i = body; i < n; ++i) {
    const uint8_t c = in[i];
    if (c == kPad) {
      if (symbols == n) symbols = i;
      continue;
    }
    if (symbols != n) {
      return err("Invalid symbol " + std::to_string(kPad) + ", offset " + std::to_string(symbols) +
                 ".");
    }
    if (!is_symbol(c)) {
      return err("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
    }
  }

  const size_t tail = symbols % 4;
  if (tail == 1) return err("Invalid input length: " + std::to_string(symbols));
  const size_t padding = n - symbols;
  const size_t expected_padding = tail == 0 ? 0 : 4 - tail;
  if (padding != expected_padding) return err("Invalid padding");

  // The bulk stopped at the last group: at most three symbols remain before the padding.
  out += body / 4 * 3;
  uint32_t acc = 0;
  for (size_t i = body; i < symbols; ++i) acc = acc << 6 | kDec3[in[i]];
  if (tail != 0) {
    // 2 symbols carry 12 bits for 1 byte, 3 carry 18 bits for 2 bytes; the rest must be zero.
    const int unused = tail == 2 ? 4 : 2;
    if (acc & ((1u << unused) - 1)) {
      return err("Invalid last symbol " + std::to_string(in[symbols - 1]) + ", offset " +
                 std::to_string(symbols - 1) + ".");
    }
    acc >>= unused;
    if (tail == 3) *out++ = static_cast<uint8_t>(acc >> 8);
    *out++ = static_cast<uint8_t>(acc);
  }
  bytes.resize(static_cast<size_t>(out - reinterpret_cast<uint8_t*>(bytes.data())));
  return bytes;
}

}  // namespace nimbra::base64
