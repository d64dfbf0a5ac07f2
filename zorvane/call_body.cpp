// The body of a page's call, read without the JSON library where that is quicker: its parts
// found by a scan, and its arguments read member by member.
#include "zorvane/call_body.h"

#include <algorithm>
#include <map>
#include <utility>

namespace zorvane::detail {

namespace {

// Past the string whose opening quote is at `at`; npos when it does not end.
size_t skip_string(std::string_view text, size_t at) {
  for (size_t i = at + 1;;) {
    size_t quote = text.find('"', i);
    if (quote == std::string_view::npos) return quote;
    size_t backslashes = 0;
    while (quote - backslashes > at + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    i = quote + 1;
  }
}

// Past the value that starts at `at` (no whitespace before it); npos when it does not end.
size_t skip_value(std::string_view text, size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  const char first = text[at];
  if (first == '"') return skip_string(text, at);
  if (first != '[' && first != '{') {
    size_t end = text.find_first_of(",}] \t\r\n", at);
    return end == at ? std::string_view::npos : end;
  }
  size_t depth = 0;
  for (size_t i = at; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      i = skip_string(text, i);
      if (i == std::string_view::npos) return i;
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    if ((c == ']' || c == '}') && --depth == 0) return i + 1;
    ++i;
  }
  return std::string_view::npos;
}

// A text of printable ASCII without escapes, which is its own JSON string value (Base64, most
// file names). A plain loop: the compiler vectorises it.
bool plain_text(std::string_view text) {
  bool plain = true;
  for (char c : text) plain &= c >= 0x20 && c <= 0x7e && c != '\\';
  return plain;
}

}  // namespace

CallBody scan_call_body(std::string_view text) {
  CallBody body;
  const auto skip_space = [&](size_t i) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
      ++i;
    return i;
  };
  size_t i = skip_space(0);
  if (i >= text.size() || text[i] != '{') return body;
  i = skip_space(i + 1);
  if (i < text.size() && text[i] == '}') {
    body.complete = skip_space(i + 1) == text.size();
    return body;
  }
  for (;;) {
    if (i >= text.size() || text[i] != '"') return body;
    size_t name_end = skip_string(text, i);
    if (name_end == std::string_view::npos) return body;
    std::string_view member = text.substr(i + 1, name_end - i - 2);
    i = skip_space(name_end);
    if (i >= text.size() || text[i] != ':') return body;
    i = skip_space(i + 1);
    size_t value_end = skip_value(text, i);
    if (value_end == std::string_view::npos) return body;
    std::string_view value = text.substr(i, value_end - i);
    if (member == "key") {
      // A second key, or one that is not a string, makes the body unreadable.
      if (body.key || value.size() < 2 || value.front() != '"') return CallBody{};
      body.key = value.substr(1, value.size() - 2);
    } else if (member == "args") {
      if (body.args) return CallBody{};
      body.args = value;
    }
    i = skip_space(value_end);
    if (i < text.size() && text[i] == ',') {
      i = skip_space(i + 1);
      continue;
    }
    if (i < text.size() && text[i] == '}') body.complete = skip_space(i + 1) == text.size();
    return body;
  }
}

// The arguments' object. A file's Base64 makes up nearly all of a long body, and the JSON
// reader builds a string a character at a time (seconds for 100 MB), so the object's members
// are read one by one: a plain text value is taken as it stands, the longest of them in the
// body's own buffer (no copy); every other value goes to the JSON reader. Anything else than
// a well-formed object of members leaves the whole text to the JSON reader (the same answer).
// `args` lies inside `body`; discarded: not JSON.
Json read_call_args(std::string& body, std::string_view args) {
  // Every piece is a value inside the body, never a document of its own: the JSON reader
  // would take a byte-order mark before one, where the body as a whole is not JSON.
  const auto value_of = [](std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") ? Json(Json::value_t::discarded)
                                            : nimbra::parse_json(text);
  };
  const auto whole = [&] { return value_of(args); };
  const auto skip_space = [&](size_t i) {
    while (i < args.size() &&
           (args[i] == ' ' || args[i] == '\t' || args[i] == '\n' || args[i] == '\r'))
      ++i;
    return i;
  };
  if (args.empty() || args.front() != '{') return whole();
  Json object = Json::object();
  std::map<std::string, std::string_view> plain;  // members whose value is a plain text
  size_t i = skip_space(1);
  if (i < args.size() && args[i] == '}') return skip_space(i + 1) == args.size() ? object : whole();
  for (;;) {
    if (i >= args.size() || args[i] != '"') return whole();
    const size_t name_end = skip_string(args, i);
    if (name_end == std::string_view::npos) return whole();
    const std::string_view name_text = args.substr(i + 1, name_end - i - 2);
    std::string name;
    if (plain_text(name_text)) {
      name = name_text;
    } else {
      Json decoded = nimbra::parse_json(args.substr(i, name_end - i));
      if (!decoded.is_string()) return whole();
      name = decoded.get<std::string>();
    }
    i = skip_space(name_end);
    if (i >= args.size() || args[i] != ':') return whole();
    i = skip_space(i + 1);
    const size_t value_end = skip_value(args, i);
    if (value_end == std::string_view::npos) return whole();
    const std::string_view value = args.substr(i, value_end - i);
    // A later member of the same name replaces an earlier one, as with the JSON reader.
    if (value.size() >= 2 && value.front() == '"' &&
        plain_text(value.substr(1, value.size() - 2))) {
      plain[name] = value.substr(1, value.size() - 2);
    } else {
      Json read = value_of(value);
      if (read.is_discarded()) return read;
      plain.erase(name);
      object[name] = std::move(read);
    }
    i = skip_space(value_end);
    if (i < args.size() && args[i] == ',') {
      i = skip_space(i + 1);
      continue;
    }
    if (i >= args.size() || args[i] != '}' || skip_space(i + 1) != args.size()) return whole();
    break;
  }
  auto longest = std::max_element(plain.begin(), plain.end(), [](const auto& a, const auto& b) {
    return a.second.size() < b.second.size();
  });
  for (auto it = plain.begin(); it != plain.end(); ++it)
    if (it != longest) object[it->first] = std::string(it->second);
  if (longest != plain.end()) {
    // Moved to the front of the body's buffer, whose pages are already there.
    const auto at = static_cast<size_t>(longest->second.data() - body.data());
    const size_t size = longest->second.size();
    body.erase(0, at);
    body.resize(size);
    object[longest->first] = std::move(body);
  }
  return object;
}

}  // namespace zorvane::detail
