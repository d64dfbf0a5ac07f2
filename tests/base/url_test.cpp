#include "base/url.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "base/json.h"

namespace nimbra::url {
namespace {

std::optional<Json> load(const std::string& name) {
  std::ifstream file(std::string(NIMBRA_TESTDATA_DIR) + "/url/" + name);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  Json data = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (data.is_discarded()) return std::nullopt;
  return data;
}

// The URL object's getters, as the conformance data states them.
std::string getter(const Url& u, const std::string& name) {
  if (name == "href") return u.href();
  if (name == "origin") return u.origin();
  if (name == "protocol") return std::string(u.scheme()) + ":";
  if (name == "username") return std::string(u.username());
  if (name == "password") return std::string(u.password());
  if (name == "hostname") return std::string(u.host().value_or(""));
  if (name == "port") return u.port() ? std::to_string(*u.port()) : "";
  if (name == "host") return getter(u, "hostname") + (u.port() ? ":" + getter(u, "port") : "");
  if (name == "pathname") return std::string(u.path());
  if (name == "search") {
    auto q = u.query();
    return q && !q->empty() ? "?" + std::string(*q) : "";
  }
  if (name == "hash") {
    auto f = u.fragment();
    return f && !f->empty() ? "#" + std::string(*f) : "";
  }
  ADD_FAILURE() << "unknown getter " << name;
  return {};
}

// Cases whose expected result this parser knowingly does not give, each with its reason.
const std::map<std::string, std::string>& skipped_url_cases() {
  static const std::map<std::string, std::string> cases = {};
  return cases;
}
// ICU 72 carries the UTS #46 tables of Unicode 15.0; the data expects later ones.
const std::map<std::string, std::string>& skipped_toascii_cases() {
  static const std::string kOldTables = "ICU 72's UTS #46 table (Unicode 15.0) ";
  static const std::map<std::string, std::string> cases = {
      {"look\u180Eout.net", kOldTables + "disallows U+180E; later tables ignore it"},
      {"look\u206Bout.net", kOldTables + "disallows U+206B; later tables ignore it"},
      {"\u04C0.com", kOldTables + "disallows U+04C0; later tables map it to U+04CF"},
      {"\U0002F868.com", kOldTables + "disallows U+2F868; later tables map it to U+36FC"},
      {"\u2183.com", kOldTables + "disallows U+2183; later tables map it to U+2184"},
      {"\u1E9E.com", kOldTables + "maps U+1E9E to \"ss\"; later tables map it to U+00DF"},
      {"\u1E9E.foo.com", kOldTables + "maps U+1E9E to \"ss\"; later tables map it to U+00DF"},
  };
  return cases;
}

void report(const char* file, int total, int passed, int skipped,
            const std::map<std::string, std::string>& skips) {
  std::printf("%s: %d cases, %d passed, %d skipped, %d failed\n", file, total, passed, skipped,
              total - passed - skipped);
  for (const auto& [input, reason] : skips)
    std::printf("  skipped %s: %s\n", input.c_str(), reason.c_str());
}

// How a urltestdata.json case differs from what the parser gives; empty when it matches.
std::string url_case_mismatch(const Json& test) {
  static const char* kGetters[] = {"href", "protocol", "username", "password", "host",  "hostname",
                                   "port", "pathname", "search",   "hash",     "origin"};
  std::optional<Result<Url>> base;
  if (test["base"].is_string()) {
    base.emplace(parse(test["base"].get<std::string>()));
    if (!base->ok()) return "base failed: " + base->error();
  }
  const std::string input = test["input"].get<std::string>();
  Result<Url> url = base ? parse(input, **base) : parse(input);
  if (test.value("failure", false)) return url.ok() ? "parsed as " + url->href() : "";
  if (!url.ok()) return "failed: " + url.error();
  std::string out;
  for (const char* name : kGetters) {
    if (!test.contains(name)) continue;
    std::string got = getter(*url, name), want = test[name].get<std::string>();
    if (got != want) out += std::string(name) + " is \"" + got + "\", not \"" + want + "\"; ";
  }
  // A serialisation parses back to itself.
  auto again = parse(url->href());
  if (!again.ok() || again->href() != url->href()) out += "does not reparse to itself";
  return out;
}

TEST(UrlConformance, UrlTestData) {
  auto data = load("urltestdata.json");
  if (!data) GTEST_SKIP() << "urltestdata.json not found under " NIMBRA_TESTDATA_DIR;
  int total = 0, passed = 0, skipped = 0;
  for (const Json& test : *data) {
    if (!test.is_object()) continue;  // comment strings
    ++total;
    const std::string input = test["input"].get<std::string>();
    if (skipped_url_cases().count(input)) {
      ++skipped;
      continue;
    }
    std::string mismatch = url_case_mismatch(test);
    if (mismatch.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "input \"" << input << "\" base " << test["base"].dump() << ": " << mismatch;
    }
  }
  report("urltestdata.json", total, passed, skipped, skipped_url_cases());
}

// Hosts go through the parser in a URL, as "https://" + input + "/x".
std::string toascii_case_mismatch(const Json& test) {
  const std::string input = test["input"].get<std::string>();
  auto url = parse("https://" + input + "/x");
  if (test["output"].is_null()) return url.ok() ? "parsed as " + url->href() : "";
  if (!url.ok()) return "failed: " + url.error();
  const std::string output = test["output"].get<std::string>();
  if (url->href() != "https://" + output + "/x" || url->host() != output || url->path() != "/x")
    return "parsed as " + url->href();
  return "";
}

TEST(UrlConformance, ToAscii) {
  auto data = load("toascii.json");
  if (!data) GTEST_SKIP() << "toascii.json not found under " NIMBRA_TESTDATA_DIR;
  int total = 0, passed = 0, skipped = 0;
  for (const Json& test : *data) {
    if (!test.is_object()) continue;
    ++total;
    const std::string input = test["input"].get<std::string>();
    if (skipped_toascii_cases().count(input)) {
      ++skipped;
      continue;
    }
    std::string mismatch = toascii_case_mismatch(test);
    if (mismatch.empty())
      ++passed;
    else
      ADD_FAILURE() << "input \"" << input << "\": " << mismatch;
  }
  report("toascii.json", total, passed, skipped, skipped_toascii_cases());
}

TEST(Url, FailureTexts) {
  const auto blank = parse("mailto:a@b");
  ASSERT_TRUE(blank.ok());
  struct Case {
    std::string input;
    bool opaque_base;
    const char* error;
  } cases[] = {
      {"http://user@/", false, "empty host"},
      {"https://\xEF\xBF\xBD.com/", false, "invalid international domain name"},
      {"https://\xFF.com/", false, "invalid international domain name"},  // bad UTF-8 in a host
      {"http://a:65536/", false, "invalid port number"},
      {"http://a:8o/", false, "invalid port number"},
      {"http://1.2.3.256/", false, "invalid IPv4 address"},
      {"http://[::1/", false, "invalid IPv6 address"},
      {"http://a<b/", false, "invalid domain character"},
      {"sc://a b/", false, "invalid domain character"},  // opaque host
      {"/path", false, "relative URL without a base"},
      {"path", true, "relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : cases) {
    auto url = c.opaque_base ? parse(c.input, *blank) : parse(c.input);
    ASSERT_FALSE(url.ok()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

// The size guard works on the input's length alone, so the pages behind it are never touched.
TEST(Url, RefusesInputOfFourGigabytes) {
  const size_t size = (size_t{1} << 32) + 1;
  void* pages = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GB of address space";
  auto url = parse(std::string_view(static_cast<const char*>(pages), size));
  munmap(pages, size);
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error(), "URLs more than 4 GB are not supported");
}

// Invalid UTF-8 is decoded with replacement (one U+FFFD per maximal invalid subpart) before
// anything else, tab removal included.
TEST(Url, DecodesInvalidUtf8WithReplacement) {
  const std::string r = "%EF%BF%BD";
  struct Case {
    std::string input, href;
  } cases[] = {
      {"http://h/\xFF", "http://h/" + r},
      {"http://h/\xE2\x82x", "http://h/" + r + "x"},         // truncated sequence
      {"http://h/?\xC3", "http://h/?" + r},                  // truncated at the end
      {"http://h/#\xED\xA0\x80", "http://h/#" + r + r + r},  // encoded surrogate
      {"http://h/\xC3\t\xA9", "http://h/" + r + r},          // the tab splits the pair
      {"http://h/\xC3\xA9", "http://h/%C3%A9"},
      {std::string("sc:a\0b", 6), "sc:a%00b"},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url.ok()) << c.href << ": " << url.error();
    EXPECT_EQ(url->href(), c.href);
  }
}

// What the getters of the conformance data cannot tell apart.
TEST(Url, Accessors) {
  auto empty = parse("https://u:p@h.test:8080/a/b?#");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->port(), 8080);
  EXPECT_EQ(empty->origin(), "https://h.test:8080");
  EXPECT_TRUE(empty->is_special());

  auto none = parse("HTTPS://H.test:443/");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->scheme(), "https");
  EXPECT_EQ(none->query(), std::nullopt);
  EXPECT_EQ(none->fragment(), std::nullopt);
  EXPECT_EQ(none->port(), std::nullopt);  // the default port is dropped

  auto mail = parse("mailto:a@b?subject=x");
  ASSERT_TRUE(mail.ok());
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_EQ(mail->host(), std::nullopt);
  EXPECT_EQ(mail->path(), "a@b");
  EXPECT_EQ(mail->query(), "subject=x");
  EXPECT_FALSE(mail->is_special());

  auto file = parse("file:///tmp/x");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->host(), "");
  EXPECT_EQ(file->origin(), "null");

  auto nimbra = parse("nimbra://Open/Doc");
  ASSERT_TRUE(nimbra.ok());
  EXPECT_EQ(nimbra->host(), "Open");  // opaque hosts keep their case
  EXPECT_EQ(nimbra->path(), "/Doc");
}

TEST(Url, DomainToAsciiStrict) {
  EXPECT_EQ(domain_to_ascii("Bücher.de", true).value(), "xn--bcher-kva.de");
  EXPECT_FALSE(domain_to_ascii("a_b.com", true).ok());  // STD3 rules
  EXPECT_EQ(domain_to_ascii("a_b.com").value(), "a_b.com");
  EXPECT_FALSE(domain_to_ascii(std::string(64, 'a') + ".com", true).ok());  // DNS length
}

}  // namespace
}  // namespace nimbra::url
