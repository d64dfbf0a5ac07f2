// WHATWG URL parser: the basic URL parser state machine, host parsing and serialisation.
// The parser works on bytes of valid UTF-8 (invalid input is first decoded with replacement),
// which gives the same results as working on code points: every byte of a non-ASCII code point
// is percent-encoded the same way, and no state looks inside a multi-byte sequence.
#include "base/url.h"

#include <unicode/uidna.h>

#include <array>
#include <limits>
#include <memory>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace nimbra::url {
namespace {

// Returned by the character readers for positions outside the input.
constexpr int kEof = -1;
// Url keeps every offset as uint32_t, so input and href are capped at this size.
constexpr size_t kMaxSize = std::numeric_limits<uint32_t>::max();

// Failure texts.
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kBadIdn = "invalid international domain name";
constexpr const char* kBadPort = "invalid port number";
constexpr const char* kBadIpv4 = "invalid IPv4 address";
constexpr const char* kBadIpv6 = "invalid IPv6 address";
constexpr const char* kBadDomainChar = "invalid domain character";
constexpr const char* kNoBase = "relative URL without a base";
constexpr const char* kOpaqueBase = "relative URL with a cannot-be-a-base base";
constexpr const char* kTooLong = "URLs more than 4 GB are not supported";

// ---- Character classes and percent-encoding -------------------------------------------------

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  // (c | 0x20) folds 'A'-'F' to lower case; callers pass only digits, so 'B' gives 11 and '7'
  // gives 7.
  return (c | 0x20) - 'a' + 10;
}

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
bool is_forbidden_domain(unsigned char c) {
  // A domain also refuses every C0 control, '%' and DEL on top of the host set; it is checked on
  // the ASCII form after mapping.
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

using EncodeSet = std::array<bool, 256>;
// Marks controls below 0x20 and every byte from 0x7F up, so each byte of a multi-byte UTF-8
// sequence is percent-encoded on its own.
constexpr EncodeSet c0_control_set() {
  EncodeSet s{};
  for (int i = 0; i < 256; ++i) s[i] = i < 0x20 || i > 0x7E;
  return s;
}
// Returns a copy with the listed bytes also marked; the sets below build on each other, so
// userinfo encodes all the path set does.
constexpr EncodeSet with(EncodeSet s, std::string_view extra) {
  for (char c : extra) s[static_cast<unsigned char>(c)] = true;
  return s;
}
constexpr EncodeSet kC0Set = c0_control_set();
constexpr EncodeSet kFragmentSet = with(kC0Set, " \"<>`");
constexpr EncodeSet kQuerySet = with(kC0Set, " \"#<>");
constexpr EncodeSet kSpecialQuerySet = with(kQuerySet, "'");
constexpr EncodeSet kPathSet = with(kQuerySet, "?^`{}");
constexpr EncodeSet kUserinfoSet = with(kPathSet, "/:;=@[\\]|");

// Copies the byte unless the set marks it, else writes upper-case %XX: a space becomes "%20", byte
// 0xC3 becomes "%C3".
void append_encoded(std::string& out, char ch, const EncodeSet& set) {
  auto b = static_cast<unsigned char>(ch);
  if (!set[b]) {
    out += ch;
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // Only '%' with two hex digits after it is decoded, e.g. "%41" gives 'A'; a lone "%" or "%4g"
    // is copied as is.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// ---- Schemes -------------------------------------------------------------------------------

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}
// file is special but has no default port, so it gets nullopt like non-special schemes.
std::optional<uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

// ---- Hosts ---------------------------------------------------------------------------------

// An IPv4 number part: decimal, 0x-hex or 0-octal. Values saturate above 2^32, which no
// address accepts anyway.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is no number. Prefixes are dropped before the digit loop, so "0x" alone reads as
  // 0 and "010" as octal 8.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : s) {
    // hex_value also serves decimal and octal digits, since '0'-'9' map to themselves.
    bool ok = radix == 16 ? is_hex(c) : radix == 10 ? is_digit(c) : (c >= '0' && c <= '7');
    if (!ok) return std::nullopt;
    value = value * radix + hex_value(c);
    // Clamping at 2^33 keeps value * 16 far from overflow while staying above every accepted
    // address, so the caller's range checks still fail.
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;
  }
  return value;
}

// Decides whether a domain is read as IPv4: after one trailing dot is dropped, the last label is
// all digits or a prefixed number. "a.1" and "a.0x1f" qualify, "example.com" does not.
bool ends_in_number(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '.') s.remove_suffix(1);
  std::string_view last = s.substr(s.rfind('.') + 1);  // npos + 1 == 0
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view s) {
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::vector<uint64_t> numbers;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    auto n = parse_ipv4_number(part);
    // The size test runs before the push, so a fifth part fails; empty parts, as in "1..2", fail
    // as non-numbers.
    if (!n || numbers.size() == 4) return err(kBadIpv4);
    numbers.push_back(*n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return err(kBadIpv4);
  uint64_t address = numbers.back();
  if (address >= (uint64_t{1} << (8 * (5 - numbers.size())))) return err(kBadIpv4);
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

// Parses the text between the brackets into eight 16-bit pieces and prints the canonical form in
// brackets. compress holds the piece index where the pieces after "::" begin; they are moved to
// the end afterwards.
Result<std::string> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
  };
  // A leading colon must be doubled; "::1" starts at piece 1 with compress 1, leaving piece 0
  // zero.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return err(kBadIpv6);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return err(kBadIpv6);
    if (at(p) == ':') {
      // A second "::" is refused.
      if (compress) return err(kBadIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // At most four hex digits make a piece; a fifth is caught below as an unexpected character.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // A dot means the digits just read begin an embedded IPv4 address: the pointer is rewound to
    // reread them as decimal, and two free pieces must remain.
    if (at(p) == '.') {
      if (length == 0) return err(kBadIpv6);
      p -= length;
      if (piece > 6) return err(kBadIpv6);
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return err(kBadIpv6);
        }
        if (!is_digit(at(p))) return err(kBadIpv6);
        while (is_digit(at(p))) {
          unsigned n = at(p) - '0';
          // A number already 0 may take no more digits, so "01" fails; values over 255 fail as
          // they grow.
          if (!v4)
            v4 = n;
          else if (*v4 == 0)
            return err(kBadIpv6);
          else
            v4 = *v4 * 10 + n;
          if (*v4 > 255) return err(kBadIpv6);
          ++p;
        }
        // Each pair of decimal numbers fills one piece: "1.2" gives 0x0102.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return err(kBadIpv6);
      break;
    }
    // After a piece only ':' or the end may follow; a trailing single ':' as in "1:" fails.
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return err(kBadIpv6);
    } else if (at(p) != kEof) {
      return err(kBadIpv6);
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  // Moves the pieces written after "::" to the end, last first. For "1::2", compress is 2 and
  // piece 3, so slot 2 swaps into slot 7, giving 1:0:0:0:0:0:0:2.
  if (compress) {
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return err(kBadIpv6);
  }

  // Serialise, compressing the first longest run of two or more zero pieces.
  size_t best = 8, best_len = 1;
  // best_len starts at 1, so only runs of two or more zeros compete and the strict > keeps the
  // first of equal runs; best stays 8 when none qualifies.
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < 8; ++i) {
    // The previous piece already wrote its ':', so only a run at index 0 needs "::", and a run
    // reaching index 7 skips the trailing ':' check. 0:0:0:0:0:0:0:1 prints "[::1]".
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    uint16_t v = address[i];
    bool started = false;
    // Hex digits without leading zeros but at least one: 0x00ab prints "ab", 0 prints "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (v >> shift) & 0xF;
      if (digit || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Hosts of non-special URLs are not mapped: forbidden bytes fail, controls and non-ASCII bytes are
// percent-encoded, and the rest, '%' included, is kept.
Result<std::string> parse_opaque_host(std::string_view in) {
  std::string out;
  for (char c : in) {
    if (is_forbidden_host(static_cast<unsigned char>(c))) return err(kBadDomainChar);
    append_encoded(out, c, kC0Set);
  }
  return out;
}

struct IdnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// Opens each ICU UTS #46 converter once, on first use, and keeps it for the process; the language
// makes that first initialisation happen once even with concurrent callers. A failed open is kept
// as null.
const UIDNA* uts46(bool strict) {
  auto open = [](uint32_t extra) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE | extra,
                        &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? p : nullptr);
  };
  static const auto lenient = open(0);
  static const auto strict_one = open(UIDNA_USE_STD3_RULES);
  return strict ? strict_one.get() : lenient.get();
}

Result<std::string> run_uts46(const std::string& domain, bool strict) {
  const UIDNA* idna = uts46(strict);
  // A null converter means opening failed; the size cap keeps the lengths handed to ICU as int32_t
  // in range.
  if (!idna || domain.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4))
    return err(kBadIdn);
  // A first guess of input size plus 64; on overflow ICU reports the needed length in n and the
  // conversion is repeated into a buffer of exactly that size.
  std::string out(domain.size() + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return err(kBadIdn);
  // CheckHyphens is off; VerifyDnsLength only when strict.
  uint32_t ignored =
      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // An empty label, as in "a..b", is thus tolerated here but refused when strict.
  if (!strict)
    ignored |=
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  // Any other reported error, such as a bidi or CONTEXTJ failure, rejects the name although the
  // status was success.
  if (info.errors & ~ignored) return err(kBadIdn);
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> parse_host(std::string_view in, bool opaque) {
  if (!in.empty() && in.front() == '[') {
    // A lone "[" or text without the closing "]" fails before the inner parser runs.
    if (in.size() < 2 || in.back() != ']') return err(kBadIpv6);
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (opaque) return parse_opaque_host(in);
  auto ascii = domain_to_ascii(percent_decode(in));
  if (!ascii) return ascii;
  // A name like "a.1" whose last label is numeric but which is no valid address fails instead of
  // staying a domain.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- Paths ---------------------------------------------------------------------------------

bool is_drive_letter(std::string_view s) {
  // "C:" or "C|"; the normalised form uses ':'.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) {
  return is_drive_letter(s) && s[1] == ':';
}
// True for "C:", "C:/x" or "C|?q", but not "C:x", where the letter is just part of a segment.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}
bool is_single_dot(std::string_view s) {
  // Encoded dots count too, in any case, because the path buffer keeps "%2e" as typed.
  return s == "." || ascii_iequals(s, "%2e");
}
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

}  // namespace

// ---- The parser ----------------------------------------------------------------------------

class Parser {
 public:
  static Result<Url> parse(std::string_view input, const Url* base);

 private:
  // The URL under construction, part by part; serialize joins the parts into one href with
  // offsets.
  struct Record {
    std::string scheme, username, password;
    std::optional<std::string> host;
    std::optional<uint16_t> port;
    // A list path is kept serialised, as "/" + segment for each segment (segments hold no
    // '/'); an opaque path as its text.
    std::string path;
    bool opaque_path = false;
    bool special = false;
    std::optional<std::string> query, fragment;
    // Setting the scheme through here keeps special in step, since many states branch on it.
    void set_scheme(std::string s) {
      scheme = std::move(s);
      special = is_special_scheme(scheme);
    }
  };

  // The first segment of a list path.
  static std::string_view first_segment(std::string_view path) {
    // Text between the leading '/' and the next one; with no second '/', npos - 1 stays huge and
    // the rest is taken. "/C:/x" gives "C:".
    return path.empty() ? path : path.substr(1, path.find('/', 1) - 1);
  }

  static Record record_of(const Url& url);
  static Result<Url> serialize(const Record& r);
  // Drops the last segment: "/a/b" becomes "/a", "/a" becomes "". A file path holding only a
  // normalised drive letter, "/C:", is kept, so ".." cannot climb above the drive.
  static void shorten(Record& r) {
    if (r.scheme == "file" && r.path.size() == 3 &&
        is_normalized_drive_letter(first_segment(r.path)))
      return;
    if (!r.path.empty()) r.path.erase(r.path.rfind('/'));
  }
};

// Unpacks a parsed Url into fields so the relative states can copy base parts one by one.
Parser::Record Parser::record_of(const Url& u) {
  Record r;
  r.set_scheme(std::string(u.scheme()));
  r.username = std::string(u.username());
  r.password = std::string(u.password());
  if (auto h = u.host()) r.host = std::string(*h);
  r.port = u.port_;
  r.opaque_path = u.opaque_path_;
  r.path = std::string(u.path());
  if (auto q = u.query()) r.query = std::string(*q);
  if (auto f = u.fragment()) r.fragment = std::string(*f);
  return r;
}

// Writes href in the order scheme, authority, path, query, fragment, recording each part's bounds
// as offsets; the accessors below read only these.
Result<Url> Parser::serialize(const Record& r) {
  Url u;
  std::string& h = u.href_;
  h = r.scheme;
  u.scheme_end_ = static_cast<uint32_t>(h.size());
  h += ':';
  u.has_host_ = r.host.has_value();
  if (r.host) {
    h += "//";
    u.username_start_ = static_cast<uint32_t>(h.size());
    h += r.username;
    // With no password its range is empty and sits right after the username.
    u.username_end_ = u.password_start_ = u.password_end_ = static_cast<uint32_t>(h.size());
    if (!r.password.empty()) {
      h += ':';
      u.password_start_ = static_cast<uint32_t>(h.size());
      h += r.password;
      u.password_end_ = static_cast<uint32_t>(h.size());
    }
    if (!r.username.empty() || !r.password.empty()) h += '@';
    u.host_start_ = static_cast<uint32_t>(h.size());
    h += *r.host;
    u.host_end_ = static_cast<uint32_t>(h.size());
    // The port goes into href but has no offsets; port() reads port_ instead.
    if (r.port) {
      h += ':';
      h += std::to_string(*r.port);
    }
  } else {
    // Without a host no "//" is written and every authority range is empty just after "scheme:".
    u.username_start_ = u.username_end_ = u.password_start_ = u.password_end_ = u.host_start_ =
        u.host_end_ = static_cast<uint32_t>(h.size());
  }
  u.port_ = r.port;
  u.opaque_path_ = r.opaque_path;
  u.special_ = r.special;
  // "/." keeps a path starting with an empty segment from reading as a host when parsed again.
  if (!r.host && !r.opaque_path && r.path.starts_with("//")) h += "/.";
  u.path_start_ = static_cast<uint32_t>(h.size());
  h += r.path;
  // With no query, query_end_ equals path_end_, so fragment() still starts right after the '#'.
  u.path_end_ = u.query_end_ = static_cast<uint32_t>(h.size());
  u.has_query_ = r.query.has_value();
  if (r.query) {
    h += '?';
    h += *r.query;
    u.query_end_ = static_cast<uint32_t>(h.size());
  }
  u.has_fragment_ = r.fragment.has_value();
  if (r.fragment) {
    h += '#';
    h += *r.fragment;
  }
  // Percent-encoding can triple bytes, so the built href can exceed the limit even when the input
  // passed.
  if (h.size() > kMaxSize) return err(kTooLong);
  return u;
}

Result<Url> Parser::parse(std::string_view raw, const Url* base_url) {
  // Checked before any copy is made.
  if (raw.size() > kMaxSize) return err(kTooLong);

  // Decode, trim C0 controls and spaces at both ends, drop tabs and newlines.
  std::string decoded;
  // Only non-ASCII input is decoded; raw then views decoded, which lives until the function
  // returns.
  if (!is_ascii(raw)) {
    decoded = utf8_lossy(raw);
    raw = decoded;
  }
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string in;
  in.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') in += c;
  // Checked again on the text actually parsed, which lossy decoding may have made longer than raw.
  if (in.size() > kMaxSize) return err(kTooLong);

  std::optional<Record> base_record;
  // The base becomes a Record once, so states copy its fields directly.
  if (base_url) base_record = record_of(*base_url);
  const Record* base = base_record ? &*base_record : nullptr;

  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  Record url;
  State state = State::kSchemeStart;
  std::string buffer;
  // at_sign_seen and password_token_seen carry userinfo state across repeated '@'; inside_brackets
  // stops an IPv6 colon from starting the port.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto size = static_cast<ptrdiff_t>(in.size());
  ptrdiff_t p = 0;
  // Positions outside the input read as kEof, so states can react to the end of input.
  auto at = [&](ptrdiff_t i) -> int {
    return i >= 0 && i < size ? static_cast<unsigned char>(in[static_cast<size_t>(i)]) : kEof;
  };
  // The text after the current character, empty at or near the end.
  auto remaining = [&]() {
    return p + 1 < size ? std::string_view(in).substr(static_cast<size_t>(p + 1))
                        : std::string_view();
  };

  // Each pass handles the character at p and p advances at the bottom, so a state that does --p
  // makes the next state see the same character. The loop stops only after a pass that read kEof.
  while (true) {
    const int c = at(p);
    // For special schemes a backslash counts as a path separator wherever slashish is used.
    const bool slashish = c == '/' || (url.special && c == '\\');
    const bool end_of_authority = c == kEof || c == '?' || c == '#' || slashish;
    switch (state) {
      // Input not starting with a letter has no scheme; --p lets kNoScheme see the same character.
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          // The scheme is known only at ':'; it then picks file, relative to a same-scheme base,
          // authority, path-or-authority or opaque path.
          url.set_scheme(std::move(buffer));
          buffer.clear();
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (url.special && base && base->scheme == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url.special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            // Anything else after "scheme:" is an opaque path, as in "mailto:x".
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          // A character no scheme can hold, or the end, means no scheme: "a b" or "foo" are
          // reparsed from the start as relative references.
          buffer.clear();
          state = State::kNoScheme;
          p = -1;  // start over from the first code point
        }
        break;

      case State::kNoScheme:
        // Against a base with an opaque path only a fragment-only reference such as "#x" resolves;
        // it keeps the base's path and query.
        if (!base) return err(kNoBase);
        if (base->opaque_path && c != '#') return err(kOpaqueBase);
        if (base->opaque_path) {
          url.set_scheme(base->scheme);
          url.opaque_path = true;
          url.path = base->path;
          url.query = base->query;
          url.fragment = "";
          state = State::kFragment;
        } else {
          state = base->scheme == "file" ? State::kFile : State::kRelative;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        url.set_scheme(base->scheme);
        // A leading slash replaces the path and maybe the authority; anything else starts from a
        // copy of the base.
        if (url.special ? (c == '/' || c == '\\') : c == '/') {
          state = State::kRelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          // '?' replaces only the query and '#' only the fragment; at the end of input the copied
          // base stands as is, minus its fragment.
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten(url);
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        // Special "//" or "\\" here starts a new authority; a single slash keeps the base
        // authority and rebuilds the path from empty.
        if (url.special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        // Missing slashes are tolerated: "http:h" without a same-scheme base still reads h as the
        // host.
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/'))
          ++p;
        else
          --p;
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        // A second '@' turns the earlier one into "%40"; the buffer splits at its first ':' into
        // username and password, each percent-encoded. "a:b:c@h" gives username a and password
        // "b%3Ac".
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b, kUserinfoSet);
          }
          buffer.clear();
        } else if (end_of_authority) {
          if (at_sign_seen && buffer.empty()) return err(kEmptyHost);
          // Steps back over the buffered text and the current character, so the host state rereads
          // all after the last '@'; ++p at the bottom lands on its first byte.
          p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kHost:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return err(kEmptyHost);
          auto host = parse_host(buffer, !url.special);
          if (!host) return std::move(host).take_error();
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPort;
        } else if (end_of_authority) {
          --p;
          if (url.special && buffer.empty()) return err(kEmptyHost);
          auto host = parse_host(buffer, !url.special);
          if (!host) return std::move(host).take_error();
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (end_of_authority) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              if (port > 65535) return err(kBadPort);
            }
            if (default_port(url.scheme) == static_cast<uint16_t>(port))
              url.port.reset();
            else
              url.port = static_cast<uint16_t>(port);
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          // Any other character in the port fails the parse.
          return err(kBadPort);
        }
        break;

      case State::kFile:
        url.set_scheme("file");
        // file URLs always get a host, empty unless set later.
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_drive_letter(std::string_view(in).substr(static_cast<size_t>(p))))
              shorten(url);
            else
              url.path.clear();
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            std::string_view first = first_segment(base->path);
            if (!starts_with_drive_letter(std::string_view(in).substr(static_cast<size_t>(p))) &&
                is_normalized_drive_letter(first)) {
              url.path += '/';
              url.path += first;
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_drive_letter(buffer)) {
            state = State::kPath;  // the buffer becomes the first path segment
          } else if (buffer.empty()) {
            url.host = "";
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::move(host).take_error();
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        // Special URLs always enter the path, consuming one leading slash; non-special ones may go
        // straight to a query or fragment, or keep an empty path at the end.
        if (url.special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        if (c == kEof || slashish || c == '?' || c == '#') {
          // ".." removes the previous segment; at the end or before '?' or '#' a trailing '/'
          // follows: "/a/b/.." becomes "/a/".
          if (is_double_dot(buffer)) {
            shorten(url);
            if (!slashish) url.path += '/';
          } else if (is_single_dot(buffer) && !slashish) {
            url.path += '/';
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file path is normalised, so "C|" becomes "C:" there but
            // not deeper.
            if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer))
              buffer[1] = ':';
            url.path += '/';
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          }
        } else {
          // '%' is not in the path set, so existing escapes, "%2e" included, pass through
          // unchanged.
          append_encoded(buffer, static_cast<char>(c), kPathSet);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c == ' ') {
          // A space just before the query or fragment would be lost when parsed again.
          std::string_view rest = remaining();
          // "a:b ?c" keeps path "b%20", while "a:b c" keeps its space.
          if (rest.starts_with('?') || rest.starts_with('#'))
            url.path += "%20";
          else
            url.path += ' ';
        } else if (c != kEof) {
          // Other bytes are copied, except controls and non-ASCII, which are percent-encoded.
          append_encoded(url.path, static_cast<char>(c), kC0Set);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c != kEof) {
          // Special schemes also encode the single quote in the query.
          append_encoded(*url.query, static_cast<char>(c),
                         url.special ? kSpecialQuerySet : kQuerySet);
        }
        break;

      case State::kFragment:
        // The fragment runs to the end of input; a later '#' is kept literally.
        if (c != kEof) append_encoded(*url.fragment, static_cast<char>(c), kFragmentSet);
        break;
    }
    if (p >= size) break;
    ++p;
  }
  // serialize applies the size limit again to the built href.
  return serialize(url);
}

// ---- Accessors -----------------------------------------------------------------------------

std::string_view Url::scheme() const {
  return std::string_view(href_).substr(0, scheme_end_);
}
std::string_view Url::username() const {
  return std::string_view(href_).substr(username_start_, username_end_ - username_start_);
}
std::string_view Url::password() const {
  return std::string_view(href_).substr(password_start_, password_end_ - password_start_);
}
std::optional<std::string_view> Url::host() const {
  if (!has_host_) return std::nullopt;
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}
std::optional<uint16_t> Url::port() const {
  return port_;
}
std::string_view Url::path() const {
  return std::string_view(href_).substr(path_start_, path_end_ - path_start_);
}
bool Url::has_opaque_path() const {
  return opaque_path_;
}
std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  // path_end_ points at the '?', so the query starts one byte later; fragment() skips '#' the same
  // way from query_end_.
  return std::string_view(href_).substr(path_end_ + 1, query_end_ - path_end_ - 1);
}
std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return std::string_view(href_).substr(query_end_ + 1);
}
bool Url::is_special() const {
  return special_;
}

std::string Url::origin() const {
  std::string_view s = scheme();
  if (s == "blob") {
    // Parsed without a base, so a relative path inside a blob URL yields "null".
    auto inner = parse(path());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out(s);
    out += "://";
    out += *host();
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
    return out;
  }
  return "null";
}

// ---- Entry points --------------------------------------------------------------------------

Result<Url> parse(std::string_view input) {
  return Parser::parse(input, nullptr);
}
Result<Url> parse(std::string_view input, const Url& base) {
  return Parser::parse(input, &base);
}

// Lenient ASCII input is only lower-cased, "Example.COM" becoming "example.com"; non-ASCII input
// or strict mode goes through UTS #46, which turns Unicode labels into their xn-- form.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  if (!be_strict && is_ascii(domain)) {
    // Pure ASCII needs no mapping beyond lower case; UTS #46 is not asked to judge it.
    result.reserve(domain.size());
    for (char c : domain) result += ascii_lower(c);
  } else {
    auto mapped = run_uts46(utf8_lossy(domain), be_strict);
    if (!mapped) return mapped;
    result = std::move(*mapped);
  }
  // An empty result, from empty input or from mapping, is refused.
  if (result.empty()) return err(kBadIdn);
  // The check runs on the mapped text, so it sees exactly what the host will hold.
  for (char c : result)
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return err(kBadDomainChar);
  return result;
}

}  // namespace nimbra::url
