#include "base/url_pattern.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"

namespace nimbra {

struct UrlPatternAccess {
  static const std::string& component(const UrlPattern& p, std::string_view name) {
    const UrlPattern::Component* all[] = {&p.protocol_, &p.username_, &p.password_, &p.hostname_,
                                          &p.port_,     &p.pathname_, &p.search_,   &p.hash_};
    static constexpr std::string_view kNames[] = {"protocol", "username", "password", "hostname",
                                                  "port",     "pathname", "search",   "hash"};
    for (size_t i = 0; i < 8; ++i) {
      if (kNames[i] == name) return all[i]->pattern;
    }
    static const std::string none = "(no such component)";
    return none;
  }
};

namespace {

constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

bool matches(const UrlPattern& p, const std::string& url) {
  auto u = url::parse(url);
  EXPECT_TRUE(u.ok()) << url << ": " << u.error();
  return u.ok() && p.matches(*u);
}

// The data holds a few lone UTF-16 surrogates (\ud83d not followed by its pair), which no
// UTF-8 reader takes; they become U+FFFF, and the cases holding one are skipped.
std::string replace_lone_surrogates(const std::string& text) {
  const auto surrogate_at = [&](size_t i, unsigned lo, unsigned hi) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const unsigned v = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    return v >= lo && v <= hi;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out += text.substr(i, 2);  // another escape, perhaps "\\" before a 'u'
      ++i;
    } else if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      out += text.substr(i, 12);
      i += 11;
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      out += "\\uffff";
      i += 5;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Strips "\x" escapes, leaving the characters that act as pattern syntax.
std::string unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Inside our subset: a pattern text that uses no group, regular expression, name or modifier,
// and whose compiled components (as the data states them) are literal text and "*" only.
bool in_subset(const std::string& pattern, const Json& expected_obj) {
  const std::string plain = unescaped(pattern);
  for (size_t i = 0; i < plain.size(); ++i) {
    const char c = plain[i];
    if (std::string_view("{}()+").find(c) != std::string_view::npos) return false;
    if (c == '?' && i > 0 && plain[i - 1] == '*') return false;
    if (c == ':' && i + 1 < plain.size()) {
      const auto n = static_cast<unsigned char>(plain[i + 1]);
      if (std::isalpha(n) || n == '_' || n == '$' || n >= 0x80) return false;
    }
  }
  if (expected_obj.is_object()) {
    for (const auto& [name, value] : expected_obj.items()) {
      if (unescaped(value.get<std::string>()).find_first_of("(){}?+:") != std::string::npos) {
        return false;
      }
    }
  }
  return true;
}

TEST(UrlPattern, ConformanceDataInsideTheSubset) {
  std::ifstream file(std::string(NIMBRA_TESTDATA_DIR) + "/urlpattern/urlpatterntestdata.json");
  if (!file) GTEST_SKIP() << "no URL pattern data under " << NIMBRA_TESTDATA_DIR;
  std::stringstream text;
  text << file.rdbuf();
  const Json data = Json::parse(replace_lone_surrogates(text.str()));

  int included = 0, skipped_unicode = 0, compiled_ok = 0, match_run = 0, match_ok = 0;
  for (const Json& entry : data) {
    if (!entry.is_object()) continue;
    const Json& pattern = entry.at("pattern");
    if (pattern.size() != 1 || !pattern[0].is_string()) continue;  // init dicts, base URLs
    const std::string pattern_text = pattern[0];
    const Json& expected_obj = entry.at("expected_obj");
    if (!in_subset(pattern_text, expected_obj)) continue;
    if (pattern_text.find("\xef\xbf\xbf") != std::string::npos) {
      ++skipped_unicode;
      continue;
    }
    ++included;
    SCOPED_TRACE(entry.dump());

    const auto p = UrlPattern::compile(pattern_text);
    if (expected_obj == "error") {
      EXPECT_FALSE(p.ok());
      compiled_ok += !p.ok();
      continue;
    }
    ASSERT_TRUE(p.ok()) << p.error();
    bool all_equal = true;
    for (const char* name : kComponents) {
      std::string expected = "*";
      if (expected_obj.contains(name)) {
        expected = expected_obj[name];
      } else if (entry.contains("exactly_empty_components")) {
        for (const auto& e : entry["exactly_empty_components"]) {
          if (e == name) expected = "";
        }
      }
      EXPECT_EQ(UrlPatternAccess::component(*p, name), expected) << name;
      all_equal = all_equal && UrlPatternAccess::component(*p, name) == expected;
    }
    compiled_ok += all_equal;

    // Matching, for inputs given as URL strings (with an optional base URL).
    if (!entry.contains("inputs")) continue;
    const Json& inputs = entry["inputs"];
    bool strings = !inputs.empty() && inputs.size() <= 2;
    for (const auto& i : inputs) strings = strings && i.is_string();
    if (!strings || entry.at("expected_match") == "error") continue;
    ++match_run;
    std::optional<url::Url> input;
    if (inputs.size() == 1) {
      if (auto u = url::parse(inputs[0].get<std::string>())) input = *u;
    } else if (auto base = url::parse(inputs[1].get<std::string>())) {
      if (auto u = url::parse(inputs[0].get<std::string>(), *base)) input = *u;
    }
    const bool matched = input && p->matches(*input);
    EXPECT_EQ(matched, !entry.at("expected_match").is_null());
    match_ok += matched == !entry.at("expected_match").is_null();
  }
  std::cout << "URL pattern data: " << included << " cases inside the subset (" << skipped_unicode
            << " skipped, not valid Unicode); compile " << compiled_ok << "/" << included
            << "; match " << match_ok << "/" << match_run << "\n";
  // The data file is pinned; these counts fail loudly if the selection ever goes astray.
  EXPECT_EQ(included, 30);
  EXPECT_EQ(match_run, 26);
}

TEST(UrlPattern, GrantFormsAdmitTheDomainOrItsSubdomainsOverHttpsOnly) {
  const auto exact = UrlPattern::compile_grant("https://nimbra.app/*");
  const auto subdomains = UrlPattern::compile_grant("https://*.nimbra.app/*");
  ASSERT_TRUE(exact.ok()) << exact.error();
  ASSERT_TRUE(subdomains.ok()) << subdomains.error();
  struct Case {
    std::string url;
    bool exact, subdomains;
  };
  const Case cases[] = {
      {"https://nimbra.app/", true, false},
      {"https://nimbra.app/app/", true, false},
      {"https://NIMBRA.App/app/", true, false},
      {"https://mail.nimbra.app/app/", false, true},
      {"https://a.b.nimbra.app/", false, true},
      {"https://evilnimbra.app/", false, false},
      {"https://nimbra.app.evil.com/", false, false},
      {"https://evil.com/nimbra.app/", false, false},
      {"https://nimbra.apps/", false, false},
      {"https://nimbra.app./", false, false},
      {"http://nimbra.app/", false, false},
      {"http://mail.nimbra.app/", false, false},
      {"wss://nimbra.app/", false, false},
      {"https://nimbra.app:443/app/", true, false},
      {"https://mail.nimbra.app:443/", false, true},
      {"https://nimbra.app:8443/", false, false},
      {"https://mail.nimbra.app:8443/", false, false},
      // User info is not part of the pattern: unspecified user and password match anything.
      {"https://user:secret@nimbra.app/", true, false},
      {"https://user@mail.nimbra.app/", false, true},
      {"https://nimbra.app/app/inbox/42?folder=a%20b&x=1#message-7", true, false},
      {"https://mail.nimbra.app/?#", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(*exact, c.url), c.exact) << "https://nimbra.app/* vs " << c.url;
    EXPECT_EQ(matches(*subdomains, c.url), c.subdomains) << "https://*.nimbra.app/* vs " << c.url;
  }
  EXPECT_EQ(exact->text(), "https://nimbra.app/*");
}

TEST(UrlPattern, GrantFixUpsWidenAnEmptyPathSearchOrHash) {
  struct Case {
    std::string pattern, url;
    bool plain, grant;  // compile() and compile_grant()
  };
  const Case cases[] = {
      // No path: the standard already leaves it a wildcard.
      {"https://nimbra.app", "https://nimbra.app/app/x", true, true},
      // A path of "/": only the root, unless it is a grant.
      {"https://nimbra.app/", "https://nimbra.app/", true, true},
      {"https://nimbra.app/", "https://nimbra.app/app/", false, true},
      // An empty search, and an empty hash (which leaves the search empty too).
      {"https://nimbra.app/app?", "https://nimbra.app/app", true, true},
      {"https://nimbra.app/app?", "https://nimbra.app/app?x=1", false, true},
      {"https://nimbra.app/app#", "https://nimbra.app/app?x=1", false, true},
      {"https://nimbra.app/app#", "https://nimbra.app/app#top", false, true},
      // A given path, search or hash stays as it is.
      {"https://nimbra.app/app", "https://nimbra.app/other", false, false},
      {"https://nimbra.app/app?a", "https://nimbra.app/app?b", false, false},
      {"https://nimbra.app/app#a", "https://nimbra.app/app#b", false, false},
  };
  for (const auto& c : cases) {
    const auto plain = UrlPattern::compile(c.pattern);
    const auto grant = UrlPattern::compile_grant(c.pattern);
    ASSERT_TRUE(plain.ok() && grant.ok()) << c.pattern;
    EXPECT_EQ(matches(*plain, c.url), c.plain) << c.pattern << " vs " << c.url;
    EXPECT_EQ(matches(*grant, c.url), c.grant) << "grant " << c.pattern << " vs " << c.url;
  }
}

TEST(UrlPattern, CanonicalisesLiteralTextAsUrlsAre) {
  struct Case {
    std::string pattern, url;
    bool match;
  };
  const Case cases[] = {
      {"HTTPS://Nimbra.APP/app/*", "https://nimbra.app/app/x", true},
      {"https://xn--h78h.com/", "https://\xf0\x9f\x9a\xb2.com/", true},
      {"https://\xf0\x9f\x9a\xb2.com/", "https://xn--h78h.com/", true},
      {"https://nimbra.app/a/./b/../c d/*", "https://nimbra.app/a/c%20d/e", true},
      {"https://nimbra.app/caf\xc3\xa9", "https://nimbra.app/caf%C3%A9", true},
      {"https://nimbra.app/*\\?q=a b", "https://nimbra.app/x?q=a%20b", true},
      {"https://nimbra.app:8443/*", "https://nimbra.app:8443/x", true},
      {"https://nimbra.app:8443/*", "https://nimbra.app/x", false},
      {"http://nimbra.app:80/*", "http://nimbra.app/x", true},
      {"https://*:8443/*", "https://anything.example:8443/", true},
      // A literal '*', escaped, is no wildcard.
      {"https://nimbra.app/a\\*b", "https://nimbra.app/a*b", true},
      {"https://nimbra.app/a\\*b", "https://nimbra.app/axxb", false},
      // Several wildcards in one component.
      {"https://nimbra.app/*/mail/*", "https://nimbra.app/u/1/mail/inbox", true},
      {"https://nimbra.app/*/mail/*", "https://nimbra.app/mail/inbox", false},
      {"https://*.*.nimbra.app/", "https://a.b.nimbra.app/", true},
      {"https://*.*.nimbra.app/", "https://a.nimbra.app/", false},
  };
  for (const auto& c : cases) {
    const auto p = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(matches(*p, c.url), c.match) << c.pattern << " vs " << c.url;
  }
}

TEST(UrlPattern, RefusesSyntaxOutsideTheSubsetAndBadComponents) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://nimbra.app/:id", "named groups (\":name\") are not supported"},
      {"https://nimbra.app/(\\d+)", "regular expressions (\"(...)\") are not supported"},
      {"https://{www.}?nimbra.app/*", "groups (\"{...}\") are not supported"},
      {"https://nimbra.app/*?", "modifiers (\"?\", \"+\") are not supported"},
      {"https://nimbra.app/a+", "modifiers (\"?\", \"+\") are not supported"},
      {"https://nimbra.app/?a?b", "modifiers (\"?\", \"+\") are not supported"},
      {"/app/*", "no protocol (a relative pattern needs a base URL)"},
      {"nimbra.app/*", "no protocol (a relative pattern needs a base URL)"},
      {"", "no protocol (a relative pattern needs a base URL)"},
      {"1https://nimbra.app/", "invalid protocol \"1https\""},
      {"https://nimbra app/", "invalid hostname \"nimbra app\""},
      {"https://a@b@nimbra.app/", "invalid hostname \"b@nimbra.app\""},
      {"https://nimbra.app:99999/", "invalid port \"99999\""},
      {"https://nimbra.app:-1/", "invalid port \"-1\""},
      {"https://[\\:\\:1x]/", "invalid hostname \"[::1x]\""},
      {"https://[::1]/", "a \":\" that starts no name must be escaped as \"\\:\""},
      {"https://nimbra.app/x:1", "a \":\" that starts no name must be escaped as \"\\:\""},
      {"https://nimbra.app/\\", "a \"\\\" at the end escapes nothing"},
      {"https://nimbra.app/\xff", "not valid UTF-8"},
  };
  for (const auto& [pattern, why] : cases) {
    for (const bool grant : {false, true}) {
      const auto p = grant ? UrlPattern::compile_grant(pattern) : UrlPattern::compile(pattern);
      ASSERT_FALSE(p.ok()) << pattern;
      EXPECT_EQ(p.error(), "Invalid URL pattern \"" + pattern + "\": " + why);
    }
  }
}

}  // namespace
}  // namespace nimbra
