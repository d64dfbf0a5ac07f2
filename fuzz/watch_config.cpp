// The watched-folder setting file's reader against a small independent reader of the same
// rules (a recursive-descent JSON reader of its own): whatever one accepts the other accepts,
// with the same path. load_config on the same bytes on disk gives that path only when it is
// absolute (and holds no NUL), and a path read back is saved and read again unchanged.
#include <unistd.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fail.h"
#include "src/watch_folder.h"

namespace {

namespace fs = std::filesystem;
namespace wf = nimbra::watch_folder;

// RFC 8259 JSON, UTF-8 only. Each value reports its kind; strings come back decoded.
class Reader {
 public:
  // Only containers and strings matter to the rules, so numbers, true, false and null all come
  // back as Other.
  enum Kind { Object, Array, String, Other };
  // For array elements the key stays empty, and text is filled only for strings.
  struct Member {
    std::string key;
    Kind kind;
    std::string text;  // String values
  };

  // Holds only a view, so the bytes must outlive the Reader.
  explicit Reader(std::string_view in) : in_(in) {}

  // The top value's kind and its members (object) or elements (array, keys empty).
  std::optional<std::pair<Kind, std::vector<Member>>> document() {
    // Whitespace is allowed around the top value, and any byte left after it refuses the document.
    // Only the top level's members are gathered; nested containers are parsed for validity alone.
    space();
    std::vector<Member> members;
    Kind top;
    if (peek() == '{') {
      top = Object;
      if (!object(&members)) return std::nullopt;
    } else if (peek() == '[') {
      top = Array;
      if (!array(&members)) return std::nullopt;
    } else {
      top = Other;
      std::string ignored;
      if (!value(ignored)) return std::nullopt;
    }
    space();
    if (pos_ != in_.size()) return std::nullopt;
    return std::make_pair(top, std::move(members));
  }

 private:
  // Gives -1 at the end and bytes as 0–255 otherwise, so a high byte never equals an ASCII
  // character and the end never equals any byte.
  int peek() const { return pos_ < in_.size() ? static_cast<uint8_t>(in_[pos_]) : -1; }
  bool eat(char c) {
    if (peek() != static_cast<uint8_t>(c)) return false;
    ++pos_;
    return true;
  }
  // Only the four JSON whitespace characters are skipped.
  void space() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++pos_;
  }
  // substr stops at the end of the input, so a word cut short compares unequal rather than reading
  // past it.
  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool digits() {
    const size_t start = pos_;
    while (peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start;
  }
  // RFC 8259 lets a reader limit the range of numbers; nlohmann's reader, as ours, takes
  // none that a double cannot hold (1e400).
  bool number() {
    const size_t start = pos_;
    eat('-');
    // A leading 0 stands alone: for "01" only "0" is taken, and document then refuses the "1" left
    // behind. A lone "-" is refused.
    if (!eat('0') && !(peek() >= '1' && peek() <= '9' && digits())) return false;
    // A "." needs at least one digit after it, so "1." is refused.
    if (eat('.') && !digits()) return false;
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    // The text is copied into a std::string because strtod needs a terminated string and the view
    // is not terminated.
    return std::isfinite(
        std::strtod(std::string(in_.substr(start, pos_ - start)).c_str(), nullptr));
  }
  // Callers pass at most 0x10FFFF and never a surrogate. For example, 0xE9 takes the two-byte
  // branch and gives C3 A9.
  static void put_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // Reads exactly four hex digits in either case; OR-ing 0x20 folds A–F to a–f. Fewer than four
  // bytes left, or any non-hex byte, refuses.
  std::optional<uint32_t> hex4() {
    if (pos_ + 4 > in_.size()) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = in_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        v |= static_cast<uint32_t>((c | 0x20) - 'a' + 10);
      } else {
        return std::nullopt;
      }
    }
    return v;
  }
  // One UTF-8 character of a string's raw text, checked strictly.
  bool raw_char(std::string& out) {
    const int b0 = peek();
    size_t n;
    uint32_t c, min;
    if (b0 < 0x80) {
      n = 1, c = static_cast<uint32_t>(b0), min = 0;
    } else if ((b0 & 0xE0) == 0xC0) {
      n = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      n = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      n = 4, c = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (pos_ + n > in_.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto b = static_cast<uint8_t>(in_[pos_ + k]);
      if ((b & 0xC0) != 0x80) return false;
      c = c << 6 | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    out.append(in_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  bool string(std::string& out) {
    if (!eat('"')) return false;
    out.clear();
    for (;;) {
      const int c = peek();
      if (c < 0) return false;
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Raw control bytes must be escaped inside a string.
      if (c < 0x20) return false;
      if (c != '\\') {
        if (!raw_char(out)) return false;
        continue;
      }
      // Steps over the backslash and the escape character together; a backslash at the very end
      // peeks -1, which falls to the default case and refuses.
      ++pos_;
      const int e = peek();
      ++pos_;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto v = hex4();
          if (!v) return false;
          if (*v >= 0xDC00 && *v <= 0xDFFF) return false;  // a lone low surrogate
          if (*v >= 0xD800 && *v <= 0xDBFF) {
            if (!literal("\\u")) return false;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            *v = 0x10000 + ((*v - 0xD800) << 10) + (*low - 0xDC00);
          }
          put_utf8(out, *v);
          break;
        }
        default:
          return false;
      }
    }
  }
  // Members are kept in order, duplicates included, so reference_path can see a second "path".
  bool object(std::vector<Member>* members) {
    eat('{');
    space();
    if (eat('}')) return true;
    for (;;) {
      space();
      std::string key;
      if (!string(key)) return false;
      space();
      if (!eat(':')) return false;
      space();
      std::string text;
      auto kind = value(text);
      if (!kind) return false;
      if (members) members->push_back({std::move(key), *kind, std::move(text)});
      space();
      if (eat('}')) return true;
      if (!eat(',')) return false;
    }
  }
  bool array(std::vector<Member>* elements) {
    eat('[');
    space();
    if (eat(']')) return true;
    for (;;) {
      space();
      std::string text;
      auto kind = value(text);
      if (!kind) return false;
      if (elements) elements->push_back({"", *kind, std::move(text)});
      space();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }
  // The first byte picks the value's kind, and anything unrecognised is tried as a number, which
  // also refuses an empty tail.
  std::optional<Kind> value(std::string& text) {
    switch (peek()) {
      case '{':
        return object(nullptr) ? std::optional(Object) : std::nullopt;
      case '[':
        return array(nullptr) ? std::optional(Array) : std::nullopt;
      case '"':
        return string(text) ? std::optional(String) : std::nullopt;
      case 't':
        return literal("true") ? std::optional(Other) : std::nullopt;
      case 'f':
        return literal("false") ? std::optional(Other) : std::nullopt;
      case 'n':
        return literal("null") ? std::optional(Other) : std::nullopt;
      default:
        return number() ? std::optional(Other) : std::nullopt;
    }
  }

  // The input being read and the offset of the next byte to read.
  std::string_view in_;
  size_t pos_ = 0;
};

// The rules: one object with exactly one member "path" holding a string (other members
// skipped), or an array of exactly one string.
std::optional<std::string> reference_path(std::string_view bytes) {
  // Examples: {"path":"/a","x":1} gives "/a"; {"path":"/a","path":"/b"} gives nothing; ["/a"]
  // gives "/a"; [] and [1] give nothing.
  auto doc = Reader(bytes).document();
  if (!doc) return std::nullopt;
  const auto& [kind, members] = *doc;
  if (kind == Reader::Array) {
    if (members.size() != 1 || members[0].kind != Reader::String) return std::nullopt;
    return members[0].text;
  }
  if (kind != Reader::Object) return std::nullopt;
  const Reader::Member* path = nullptr;
  for (const auto& m : members) {
    if (m.key != "path") continue;
    // A second "path" refuses the file even when both values are strings.
    if (path) return std::nullopt;
    path = &m;
  }
  if (!path || path->kind != Reader::String) return std::nullopt;
  return path->text;
}

// Folder that holds the one setting file, rewritten for each input.
fs::path g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every input is written to disk once: in memory where the system offers a folder for it.
  std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  tmpl += "/nimbra-fuzz-config-XXXXXX";
  // mkdtemp fills in the XXXXXX within the string's own buffer, so g_dir takes the created name.
  if (!::mkdtemp(tmpl.data())) std::abort();
  g_dir = tmpl;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto got = wf::parse_config(bytes);
  const auto want = reference_path(bytes);
  // Both must refuse, or both accept with the same string. When got is absent, want holds the
  // value, so *want is set.
  if (got != want) {
    fail_showing_size(got ? "accepted a file the rules refuse" : "refused a file the rules accept",
                      bytes, got ? *got : *want);
  }

  {
    // trunc drops the previous input's bytes, and the enclosing block closes the stream before
    // load_config reads the file.
    std::ofstream file(g_dir / wf::kConfigFileName, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const auto loaded = wf::load_config(g_dir);
  // A file the rules accept still gives no folder unless the path starts with "/" and holds no
  // NUL: ["relative"] parses, but it must load as nothing.
  const bool usable = want && want->starts_with('/') && want->find('\0') == std::string::npos;
  if (loaded.has_value() != usable || (loaded && loaded->native() != *want)) {
    fail_showing_size("load_config disagrees with the rules", bytes,
                      loaded ? loaded->native() : "nothing");
  }

  if (want) {
    // Any path the rules read must serialise, and reading that serialisation must give the same
    // string.
    const auto saved = wf::serialize_config({fs::path(*want)});
    if (!saved) fail_showing_size("a path read from a file cannot be written", bytes, *want);
    if (wf::parse_config(*saved) != want)
      fail_showing_size("a written path reads back changed", bytes, *saved);
  }
  return 0;
}
