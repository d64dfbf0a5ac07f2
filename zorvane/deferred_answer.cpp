// The parts of the deferred-answer contract (backend.h) that no backend needs to do its own way.
#include <algorithm>

#include "base/url.h"
#include "base/utf8.h"
#include "zorvane/backend.h"

namespace zorvane {

// Deferral is allowed only when every check holds: the body is larger than kDeferAnswersAbove, the
// page URL parses and its origin equals the answer's allow_origin, and the body holds no NUL and
// is valid UTF-8. Any failure keeps the answer inline.
bool may_defer_answer(const IpcResponse& response, std::string_view page_url) {
  if (response.body.size() <= kDeferAnswersAbove) return false;
  auto url = nimbra::url::parse(page_url);
  if (!url || url->origin() != response.allow_origin) return false;
  return response.body.find('\0') == std::string::npos && nimbra::is_valid_utf8(response.body);
}

std::vector<std::string_view> deferred_answer_parts(std::string_view body) {
  std::vector<std::string_view> parts;
  for (size_t at = 0; at < body.size();) {
    // Each part ends at kDeferredAnswerPart bytes, then moves past any UTF-8 continuation bytes
    // (10xxxxxx) so that no character is split. A part may therefore run a few bytes longer. An
    // empty body gives no parts.
    size_t end = std::min(body.size(), at + kDeferredAnswerPart);
    while (end < body.size() && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) ++end;
    parts.push_back(body.substr(at, end - at));
    at = end;
  }
  return parts;
}

// Built once. The caller supplies token, status, index, count and part as arguments. The script
// does nothing when the page lacks the receiver.
const std::string& deferred_part_script() {
  static const std::string script = "var z = window.__ZORVANE__, f = z && z." +
                                    std::string(kDeferredAnswerFunction) +
                                    ";"
                                    "if (typeof f === 'function') f(token, status, index, count, "
                                    "part);";
  return script;
}

}  // namespace zorvane
