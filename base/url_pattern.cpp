#include "base/url_pattern.h"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>
#include <optional>

#include "base/ascii.h"
#include "base/json.h"

// The constructor-string parser, the tokenizer and the component compiler follow the URL
// Pattern Standard step by step, reduced to the subset we accept: components made of literal
// text and "*". Whatever else the standard's syntax offers is refused while tokenizing or
// parsing, so the regular expression of every accepted component is "^lit(.*)lit...$",
// which Component::matches evaluates directly.

namespace nimbra {
namespace {

// ---------------------------------------------------------------------------------------------
// Text helpers

// The code point at `i` of text already known to be valid UTF-8, and its length in bytes.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<uint8_t>(s[k])); };
  const char32_t c = b(i);
  len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (len == 1) return c;
  char32_t v = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) v = v << 6 | (b(i + k) & 0x3F);
  return v;
}

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string without_tab_or_newline(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// UTF-8 percent-encoding of the bytes for which `in_set` holds (input is valid UTF-8, so
// every byte of a non-ASCII character is encoded).
template <class InSet>
std::string percent_encode(std::string_view s, InSet in_set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c > 0x7E || in_set(static_cast<char>(c))) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

bool in(std::string_view set, char c) {
  return set.find(c) != set.npos;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSpecialSchemes = {{
    {"ftp", "21"},
    {"file", ""},
    {"http", "80"},
    {"https", "443"},
    {"ws", "80"},
    {"wss", "443"},
}};

// ---------------------------------------------------------------------------------------------
// Tokenizer

enum class TokenType {
  Open,
  Close,
  Regexp,
  Name,
  Char,
  EscapedChar,
  OtherModifier,
  Asterisk,
  End,
  InvalidChar
};

struct Token {
  TokenType type;
  size_t index;       // byte offset in the input
  std::string value;  // the character (for an escaped one, the character after '\')
};

enum class Policy { Strict, Lenient };

bool is_name_start(char32_t c) {
  return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
}

// Refusals of the syntax outside the subset, and the tokenizer's own errors.
constexpr std::string_view kNoNames = "named groups (\":name\") are not supported";
constexpr std::string_view kNoRegexps = "regular expressions (\"(...)\") are not supported";
constexpr std::string_view kNoGroups = "groups (\"{...}\") are not supported";
constexpr std::string_view kNoModifiers = "modifiers (\"?\", \"+\") are not supported";

Result<std::vector<Token>> tokenize(std::string_view input, Policy policy) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < input.size()) {
    size_t len;
    const char32_t c = decode_at(input, i, len);
    const std::string text(input.substr(i, len));
    const auto add = [&](TokenType type, std::string value, size_t next) {
      tokens.push_back({type, i, std::move(value)});
      i = next;
    };
    if (c == '*') {
      add(TokenType::Asterisk, text, i + len);
    } else if (c == '+' || c == '?') {
      add(TokenType::OtherModifier, text, i + len);
    } else if (c == '\\') {
      if (i + 1 == input.size()) {
        if (policy == Policy::Strict) return err("a \"\\\" at the end escapes nothing");
        add(TokenType::InvalidChar, text, i + 1);
        continue;
      }
      size_t next_len;
      decode_at(input, i + 1, next_len);
      add(TokenType::EscapedChar, std::string(input.substr(i + 1, next_len)), i + 1 + next_len);
    } else if (c == '{' || c == '}') {
      return err(std::string(kNoGroups));
    } else if (c == '(') {
      return err(std::string(kNoRegexps));
    } else if (c == ':') {
      size_t name_len;
      const bool name = i + 1 < input.size() && is_name_start(decode_at(input, i + 1, name_len));
      if (name) return err(std::string(kNoNames));
      if (policy == Policy::Strict) {
        return err("a \":\" that starts no name must be escaped as \"\\:\"");
      }
      add(TokenType::InvalidChar, text, i + 1);
    } else {
      add(TokenType::Char, text, i + len);
    }
  }
  tokens.push_back({TokenType::End, input.size(), ""});
  return tokens;
}

// ---------------------------------------------------------------------------------------------
// Components: parsing a pattern string into parts, canonicalising the literal text

enum Comp { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash, kComps };
constexpr const char* kCompNames[kComps] = {"protocol", "username", "password", "hostname",
                                            "port",     "pathname", "search",   "hash"};

using Canonicalize = Result<std::string> (*)(std::string_view);

Result<std::string> canonicalize_protocol(std::string_view value) {
  // As parsing value + "://dummy.invalid" does: a scheme, up to a ':' if there is one.
  std::string v = without_tab_or_newline(value);
  size_t start = 0;
  while (start < v.size() && static_cast<uint8_t>(v[start]) <= 0x20) ++start;
  std::string scheme;
  for (size_t i = start; i < v.size() && v[i] != ':'; ++i) {
    const char c = v[i];
    const bool ok = is_ascii_alpha(c) || (i > start && (is_ascii_digit(c) || in("+-.", c)));
    if (!ok) return err("");
    scheme += ascii_lower(c);
  }
  if (scheme.empty()) return err("");
  return scheme;
}

Result<std::string> canonicalize_userinfo(std::string_view value) {
  return percent_encode(value, [](char c) { return in(" \"#<>?`{}/:;=@[\\]^|", c); });
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  // As the URL parser's hostname state with a state override on a special URL: the host
  // ends at '/', '?', '#' or '\'; a ':' outside brackets makes the whole value invalid.
  const std::string v = without_tab_or_newline(value);
  size_t end = 0;
  bool brackets = false;
  for (; end < v.size(); ++end) {
    const char c = v[end];
    if (c == '[') brackets = true;
    if (c == ']') brackets = false;
    if (c == ':' && !brackets) return err("");
    if (in("/?#\\", c)) break;
  }
  const std::string host = v.substr(0, end);
  // '@' is no host character; in a whole URL it would be taken for user info.
  if (host.empty() || in(host, '@')) return err("");
  auto parsed = url::parse("https://" + host + "/");
  if (!parsed.ok() || !parsed->host()) return err("");
  return std::string(*parsed->host());
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const bool ok = is_ascii_digit(c) || in("abcdefABCDEF[]:", c);
    if (!ok) return err("");
    out += ascii_lower(c);
  }
  return out;
}

Result<std::string> canonicalize_port(std::string_view value) {
  // As the URL parser's port state with a state override: the leading digits count.
  const std::string v = without_tab_or_newline(value);
  uint32_t port = 0;
  size_t digits = 0;
  for (; digits < v.size() && is_ascii_digit(v[digits]); ++digits) {
    port = port * 10 + static_cast<uint32_t>(v[digits] - '0');
    if (port > 65535) return err("");
  }
  if (digits == 0) return err("");
  return std::to_string(port);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  // Parsed as the path of a special URL, so that dot segments and '\' count as there. A
  // value without a leading '/' is parsed behind "/-", which is then cut off again. '?' and
  // '#' belong to the path here, and spaces and controls are encoded before the parser could
  // trim them off the end.
  const bool leading_slash = value.starts_with('/');
  std::string path = leading_slash ? "" : "/-";
  for (const char c : without_tab_or_newline(value)) {
    if (c == '?') {
      path += "%3F";
    } else if (c == '#') {
      path += "%23";
    } else if (static_cast<uint8_t>(c) <= 0x20) {
      path += percent_encode(std::string_view(&c, 1), [](char) { return true; });
    } else {
      path += c;
    }
  }
  auto parsed = url::parse("https://dummy.invalid" + path);
  if (!parsed.ok()) return err("");
  std::string result(parsed->path());
  if (!leading_slash) result.erase(0, 2);
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  // As the URL parser's opaque-path state: the path ends at '?' or '#', a space just before
  // them is encoded, controls and non-ASCII are encoded.
  const std::string v = without_tab_or_newline(value);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '?' || c == '#') break;
    if (c == ' ' && i + 1 < v.size() && (v[i + 1] == '?' || v[i + 1] == '#')) {
      out += "%20";
    } else {
      out += percent_encode(std::string_view(&c, 1), [](char) { return false; });
    }
  }
  return out;
}

Result<std::string> canonicalize_search(std::string_view value) {
  return percent_encode(without_tab_or_newline(value), [](char c) { return in(" \"#<>'", c); });
}

Result<std::string> canonicalize_hash(std::string_view value) {
  return percent_encode(without_tab_or_newline(value), [](char c) { return in(" \"<>`", c); });
}

std::string escape_pattern_string(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (in("+*?:{}()\\", c)) out += '\\';
    out += c;
  }
  return out;
}

// One part of a component: literal text, or a "*" with the '/' that may lead it in a path.
struct Part {
  bool wildcard;
  std::string text;  // literal: the canonical text; wildcard: its prefix ("" or "/")
};

// "^l0(.*)l1(.*)...ln$": the first and last literals are anchored, the ones between are
// taken leftmost, which finds a match whenever one exists.
bool match_literals(const std::vector<std::string>& literals, std::string_view value) {
  if (literals.size() == 1) return value == literals[0];
  const std::string& first = literals.front();
  const std::string& last = literals.back();
  if (value.size() < first.size() + last.size()) return false;
  if (!value.starts_with(first) || !value.ends_with(last)) return false;
  const std::string_view middle = value.substr(0, value.size() - last.size());
  size_t pos = first.size();
  for (size_t i = 1; i + 1 < literals.size(); ++i) {
    const size_t at = middle.find(literals[i], pos);
    if (at == middle.npos) return false;
    pos = at + literals[i].size();
  }
  return true;
}

struct Compiled {
  std::string pattern;
  std::vector<std::string> literals;
};

bool matches_special_scheme(const Compiled& protocol) {
  for (const auto& [scheme, port] : kSpecialSchemes) {
    if (match_literals(protocol.literals, scheme)) return true;
  }
  return false;
}

// Parses one component's pattern string into literal text and wildcards, canonicalising each
// run of literal text on its own, as the standard's "compile a component" does.
Result<Compiled> compile_component(std::string_view input, Comp comp, Canonicalize canonicalize) {
  auto tokens = tokenize(input, Policy::Strict);
  if (!tokens.ok()) return std::move(tokens).take_error();
  const bool pathname_options = comp == kPathname && canonicalize == canonicalize_pathname;

  std::vector<Part> parts;
  std::string pending;
  const auto encode = [&](std::string_view text) -> Result<std::string> {
    auto r = canonicalize(text);
    if (!r.ok()) {
      return err(std::string("invalid ") + kCompNames[comp] + " \"" + std::string(text) + "\"");
    }
    return r;
  };
  const auto flush = [&]() -> Result<void> {
    if (pending.empty()) return ok();
    auto text = encode(pending);
    if (!text.ok()) return std::move(text).take_error();
    parts.push_back({false, std::move(*text)});
    pending.clear();
    return ok();
  };

  const auto& t = *tokens;
  size_t i = 0;
  while (t[i].type != TokenType::End) {
    const Token* ch = t[i].type == TokenType::Char ? &t[i++] : nullptr;
    if (t[i].type == TokenType::Asterisk) {
      ++i;
      // A '/' right before the '*' of a path stays with the wildcard; other text is literal.
      std::string prefix = ch ? ch->value : "";
      if (!prefix.empty() && !(pathname_options && prefix == "/")) {
        pending += prefix;
        prefix.clear();
      }
      if (auto r = flush(); !r.ok()) return std::move(r).take_error();
      if (t[i].type == TokenType::OtherModifier) return err(std::string(kNoModifiers));
      parts.push_back({true, std::move(prefix)});
      continue;
    }
    if (ch) {
      pending += ch->value;
      continue;
    }
    if (t[i].type == TokenType::EscapedChar) {
      pending += t[i++].value;
      continue;
    }
    // Only a modifier is left that no part precedes: the standard refuses it too.
    return err(std::string(kNoModifiers));
  }
  if (auto r = flush(); !r.ok()) return std::move(r).take_error();

  // The standard's pattern string of these parts, and the literal runs for matching.
  Compiled out;
  out.literals.emplace_back();
  for (size_t k = 0; k < parts.size(); ++k) {
    const Part& part = parts[k];
    if (!part.wildcard) {
      out.pattern += escape_pattern_string(part.text);
      out.literals.back() += part.text;
      continue;
    }
    const Part* previous = k > 0 ? &parts[k - 1] : nullptr;
    // "/{*}" keeps a '*' without its own '/' apart from a literal path text ending in '/'.
    const bool grouped = pathname_options && part.text.empty() && previous && !previous->wildcard &&
                         previous->text.ends_with('/');
    const bool plain_star = !previous || !previous->wildcard || grouped || !part.text.empty();
    out.pattern += grouped ? "{" : "";
    out.pattern += escape_pattern_string(part.text);
    out.pattern += plain_star ? "*" : "(.*)";
    out.pattern += grouped ? "}" : "";
    out.literals.back() += part.text;
    out.literals.emplace_back();
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The constructor-string parser

enum class State {
  Init,
  Protocol,
  Authority,
  Username,
  Password,
  Hostname,
  Port,
  Pathname,
  Search,
  Hash,
  Done
};

class ConstructorParser {
 public:
  ConstructorParser(std::string_view input, std::vector<Token> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  Result<std::array<std::optional<std::string>, kComps>> parse() {
    while (index_ < tokens_.size()) {
      increment_ = 1;
      if (tokens_[index_].type == TokenType::End) {
        if (state_ == State::Init) {
          // No protocol: a relative pattern, sorted into path, search or hash.
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          index_ += increment_;
          continue;
        }
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          index_ += increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      switch (state_) {
        case State::Init:
          if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
          break;
        case State::Protocol:
          if (is_protocol_suffix()) {
            if (auto r = compute_protocol_is_special(); !r.ok()) return std::move(r).take_error();
            State next = State::Pathname;
            size_t skip = 1;
            if (next_is_authority_slashes()) {
              next = State::Authority;
              skip = 3;
            } else if (protocol_is_special_) {
              next = State::Authority;
            }
            change_state(next, skip);
          }
          break;
        case State::Authority:
          if (is_identity_terminator()) {
            rewind_and_set_state(State::Username);
          } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::Hostname);
          }
          break;
        case State::Username:
          if (is_password_prefix()) {
            change_state(State::Password, 1);
          } else if (is_identity_terminator()) {
            change_state(State::Hostname, 1);
          }
          break;
        case State::Password:
          if (is_identity_terminator()) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          if (is_char('[')) {
            ++ipv6_depth_;
          } else if (is_char(']')) {
            --ipv6_depth_;
          } else if (is_char(':') && ipv6_depth_ == 0) {
            change_state(State::Port, 1);
          } else if (is_pathname_start()) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Port:
          if (is_pathname_start()) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Pathname:
          if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done:
          break;
      }
      index_ += increment_;
    }
    if (result_[kHostname] && !result_[kPort]) result_[kPort] = "";
    return result_;
  }

 private:
  static std::optional<Comp> comp_of(State s) {
    switch (s) {
      case State::Protocol:
        return kProtocol;
      case State::Username:
        return kUsername;
      case State::Password:
        return kPassword;
      case State::Hostname:
        return kHostname;
      case State::Port:
        return kPort;
      case State::Pathname:
        return kPathname;
      case State::Search:
        return kSearch;
      case State::Hash:
        return kHash;
      default:
        return std::nullopt;
    }
  }

  const Token& token_at(size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }

  // A delimiter counts when written plainly or escaped, never as pattern syntax.
  bool is_char_at(size_t i, char c) const {
    const Token& t = token_at(i);
    if (t.value.size() != 1 || t.value[0] != c) return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar ||
           t.type == TokenType::InvalidChar;
  }
  bool is_char(char c) const { return is_char_at(index_, c); }
  bool is_protocol_suffix() const { return is_char(':'); }
  bool next_is_authority_slashes() const {
    return is_char_at(index_ + 1, '/') && is_char_at(index_ + 2, '/');
  }
  bool is_identity_terminator() const { return is_char('@'); }
  bool is_password_prefix() const { return is_char(':'); }
  bool is_pathname_start() const { return is_char('/'); }
  bool is_hash_prefix() const { return is_char('#'); }
  bool is_search_prefix() const {
    if (is_char('?')) return true;
    if (tokens_[index_].value != "?") return false;
    // A '?' modifier after a part belongs to that part; anywhere else it starts the search.
    if (index_ == 0) return true;
    return token_at(index_ - 1).type != TokenType::Asterisk;
  }

  std::string component_string() const {
    const size_t start = token_at(component_start_).index;
    return std::string(input_.substr(start, tokens_[index_].index - start));
  }

  void change_state(State next, size_t skip) {
    if (auto comp = comp_of(state_)) result_[*comp] = component_string();
    if (state_ != State::Init && next != State::Done) {
      const auto in_states = [](State s, std::initializer_list<State> list) {
        for (State x : list) {
          if (s == x) return true;
        }
        return false;
      };
      using enum State;
      if (in_states(state_, {Protocol, Authority, Username, Password}) &&
          in_states(next, {Port, Pathname, Search, Hash}) && !result_[kHostname]) {
        result_[kHostname] = "";
      }
      if (in_states(state_, {Protocol, Authority, Username, Password, Hostname, Port}) &&
          in_states(next, {Search, Hash}) && !result_[kPathname]) {
        result_[kPathname] = protocol_is_special_ ? "/" : "";
      }
      if (in_states(state_, {Protocol, Authority, Username, Password, Hostname, Port, Pathname}) &&
          next == Hash && !result_[kSearch]) {
        result_[kSearch] = "";
      }
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  void rewind_and_set_state(State s) {
    rewind();
    state_ = s;
  }

  Result<void> compute_protocol_is_special() {
    auto protocol = compile_component(component_string(), kProtocol, canonicalize_protocol);
    if (!protocol.ok()) return std::move(protocol).take_error();
    protocol_is_special_ = matches_special_scheme(*protocol);
    return ok();
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  std::array<std::optional<std::string>, kComps> result_;
  size_t component_start_ = 0, index_ = 0, increment_ = 1;
  int ipv6_depth_ = 0;
  bool protocol_is_special_ = false;
  State state_ = State::Init;
};

bool hostname_is_ipv6(std::string_view h) {
  return h.size() >= 2 && (h[0] == '[' || ((h[0] == '{' || h[0] == '\\') && h[1] == '['));
}

}  // namespace

bool UrlPattern::Component::matches(std::string_view value) const {
  return match_literals(literals, value);
}

Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string) {
  return build(constructor_string, false);
}

Result<UrlPattern> UrlPattern::compile_grant(std::string_view constructor_string) {
  return build(constructor_string, true);
}

Result<UrlPattern> UrlPattern::build(std::string_view text, bool grant) {
  const auto fail = [&](std::string_view why) {
    return err("Invalid URL pattern \"" + std::string(text) + "\": " + std::string(why));
  };
  if (!is_valid_utf8(text)) return fail("not valid UTF-8");
  auto tokens = tokenize(text, Policy::Lenient);
  if (!tokens.ok()) return fail(tokens.error());
  auto parsed = ConstructorParser(text, std::move(*tokens)).parse();
  if (!parsed.ok()) return fail(parsed.error());
  auto& init = *parsed;
  if (!init[kProtocol]) return fail("no protocol (a relative pattern needs a base URL)");

  if (grant) {
    for (const Comp c : {kSearch, kHash}) {
      if (!init[c] || init[c]->empty()) init[c] = "*";
    }
    if (!init[kPathname] || init[kPathname]->empty() || *init[kPathname] == "/") {
      init[kPathname] = "*";
    }
  }
  // Processing for a pattern: the delimiters a URL would carry are dropped, the rest stays.
  if (init[kProtocol]->ends_with(':')) init[kProtocol]->pop_back();
  if (init[kSearch] && init[kSearch]->starts_with('?')) init[kSearch]->erase(0, 1);
  if (init[kHash] && init[kHash]->starts_with('#')) init[kHash]->erase(0, 1);
  for (auto& c : init) {
    if (!c) c = "*";
  }
  for (const auto& [scheme, port] : kSpecialSchemes) {
    if (*init[kProtocol] == scheme && *init[kPort] == port) init[kPort] = "";
  }

  UrlPattern p;
  p.text_ = text;
  std::string why;  // the first component's failure; the later ones are then skipped
  const auto step = [&](Component& into, Comp comp, Canonicalize canonicalize) {
    if (!why.empty()) return;
    auto r = compile_component(*init[comp], comp, canonicalize);
    if (!r.ok()) {
      why = r.error();
      return;
    }
    into.pattern = std::move(r->pattern);
    into.literals = std::move(r->literals);
  };
  step(p.protocol_, kProtocol, canonicalize_protocol);
  step(p.username_, kUsername, canonicalize_userinfo);
  step(p.password_, kPassword, canonicalize_userinfo);
  step(p.hostname_, kHostname,
       hostname_is_ipv6(*init[kHostname]) ? canonicalize_ipv6_hostname : canonicalize_hostname);
  step(p.port_, kPort, canonicalize_port);
  if (why.empty()) {
    const bool special = matches_special_scheme({p.protocol_.pattern, p.protocol_.literals});
    step(p.pathname_, kPathname, special ? canonicalize_pathname : canonicalize_opaque_pathname);
  }
  step(p.search_, kSearch, canonicalize_search);
  step(p.hash_, kHash, canonicalize_hash);
  if (!why.empty()) return fail(why);
  return p;
}

bool UrlPattern::matches(const url::Url& url) const {
  const std::optional<uint16_t> port = url.port();
  return protocol_.matches(url.scheme()) && username_.matches(url.username()) &&
         password_.matches(url.password()) && hostname_.matches(url.host().value_or("")) &&
         port_.matches(port ? std::to_string(*port) : "") && pathname_.matches(url.path()) &&
         search_.matches(url.query().value_or("")) && hash_.matches(url.fragment().value_or(""));
}

}  // namespace nimbra
