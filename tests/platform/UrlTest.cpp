/*
 * Exercises Url and the url:: percent-coding helpers. The cases cover strict parsing that keeps
 * every component as written, the grammar's edge cases, and IP-literal hosts. They also cover
 * parseEncodingInvalid, which escapes bad characters instead of failing, query item access and
 * rewriting, and reference resolution. Most cases check that toString gives back exactly the text
 * that was parsed, or the escaped form.
 */
#include "platform/Url.h"

#include <gtest/gtest.h>

namespace mrf {
namespace {

TEST(Url, ParsesComponentsAsWritten) {
  auto u = Url::parse("HTTPS://User:Pw@WWW.Example.COM:8443/a%20b/c?x=1&y=%2F#frag%20x");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "HTTPS");
  // Components keep their written case; the lower-case accessors fold scheme and host, while user
  // and path stay as written.
  EXPECT_EQ(u->schemeLower(), "https");
  EXPECT_EQ(u->user(), "User");
  EXPECT_EQ(u->password(), "Pw");
  EXPECT_EQ(u->host(), "WWW.Example.COM");
  EXPECT_EQ(u->hostLower(), "www.example.com");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->encodedPath(), "/a%20b/c");
  EXPECT_EQ(u->path(), "/a b/c");
  EXPECT_EQ(u->encodedQuery(), "x=1&y=%2F");
  EXPECT_EQ(u->encodedFragment(), "frag%20x");
  EXPECT_EQ(u->fragment(), "frag x");
  // Serialising reproduces the input byte for byte, case and escapes included.
  EXPECT_EQ(u->toString(), "HTTPS://User:Pw@WWW.Example.COM:8443/a%20b/c?x=1&y=%2F#frag%20x");
}

TEST(Url, StrictParsingRejectsWhatAUrlMayNotHold) {
  // Each entry breaks the grammar in one way: a raw space, quote, brace or non-ASCII byte; a
  // malformed escape; a port that is out of range or has a non-digit; a second '#'; a bad IP
  // literal; or a scheme that starts with a digit.
  const char* bad[] = {
      "",
      "https://h/a b",
      "https://h/%zz",
      "https://h/%4",
      "https://h:99999/",
      "https://h:12a/",
      "https://h/\xe4\xb8\xad",
      "https://h/a\"b",
      "https://h/a#b#c",
      "https://[zz]/",
      "1http://h/",
      "a:b/c:d:e<",
      "rel:ative/x y",
      "https://h/{x}",
  };
  for (const char* text : bad) EXPECT_FALSE(Url::parse(text)) << text;
}

TEST(Url, AcceptsTheGrammarsEdges) {
  struct Case {
    const char* text;
    const char* host;
    std::optional<int> port;
    const char* path;
  } cases[] = {
      {"https://h", "h", std::nullopt, ""},
      {"https://h:/x", "h", std::nullopt, "/x"},
      {"https://[::1]:80/", "[::1]", 80, "/"},
      {"mailto:a@b.c", "", std::nullopt, "a@b.c"},
      {"about:blank", "", std::nullopt, "blank"},
      {"/relative/path?q", "", std::nullopt, "/relative/path"},
      {"//host/p", "host", std::nullopt, "/p"},
      {"file:///tmp/x", "", std::nullopt, "/tmp/x"},
  };
  for (const auto& c : cases) {
    auto u = Url::parse(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->host(), c.host) << c.text;
    EXPECT_EQ(u->port(), c.port) << c.text;
    EXPECT_EQ(u->encodedPath(), c.path) << c.text;
    EXPECT_EQ(u->toString(), c.text);
  }
  auto empty = Url::parse("https://h:/x");
  EXPECT_TRUE(empty->hasEmptyPort());
  // A missing query is nullopt, while a bare '?' gives an empty query, so the two stay
  // distinguishable.
  EXPECT_FALSE(Url::parse("https://h/")->encodedQuery());
  EXPECT_EQ(Url::parse("https://h/?")->encodedQuery(), "");
}

TEST(Url, IpLiteralsFollowTheRfcGrammar) {
  struct Case {
    const char* host;
    bool valid;
  } cases[] = {
      {"[::]", true},
      {"[::1]", true},
      {"[1:2:3:4:5:6:7:8]", true},
      {"[1:2:3:4:5:6:7::]", true},
      {"[::1:2:3:4:5:6:7]", true},
      {"[1::2:3.4.5.6]", true},
      {"[1:2:3:4:5:6:1.2.3.4]", true},
      {"[::FFFF:1.2.3.4]", true},
      {"[fe80::ABCD:0:0:1]", true},
      {"[v1.x]", true},
      {"[vF.a-b~c:d!$&'()*+,;=]", true},
      {"[V7a.1]", true},
      {"[1::2::3]", false},
      {"[:::]", false},
      {"[1:2:3:4:5:6:7:8:9]", false},
      {"[1:2:3:4:5:6:7::8]", false},
      {"[1:2:3:4:5:6:7:1.2.3.4]", false},
      {"[12345::]", false},
      {"[00001::]", false},
      {"[:1::]", false},
      {"[1::2:]", false},
      {"[::1.2.3]", false},
      {"[::256.1.1.1]", false},
      {"[::1.2.3.04]", false},
      {"[1.2.3.4]", false},
      {"[fe80::1%25eth0]", false},
      {"[::g]", false},
      {"[]", false},
      {"[v.x]", false},
      {"[v1.]", false},
      {"[vg.x]", false},
      {"[v1x]", false},
      {"[v1.a/b]", false},
      {"[::1]]", false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("https://") + c.host + "/p";
    auto u = Url::parse(text);
    EXPECT_EQ(u.has_value(), c.valid) << c.host;
    if (u) {
      EXPECT_EQ(u->host(), c.host);
    }
    // The escaping parser must agree on host validity, because a broken IP literal cannot be
    // repaired by escaping.
    EXPECT_EQ(Url::parseEncodingInvalid(text).has_value(), c.valid) << c.host;
  }
  EXPECT_EQ(Url::parse("https://[1:2::3]:8443/")->port(), 8443);
  EXPECT_FALSE(Url::parse("https://[1::2::3]:8443/"));
}

TEST(Url, EncodingParseEscapesInvalidCharacters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://h/\xe4\xb8\xad\xe6\x96\x87?q=\xe7\x8c\xab", "https://h/%E4%B8%AD%E6%96%87?q=%E7%8C%AB"},
      {"https://h/a b?c d#e f", "https://h/a%20b?c%20d#e%20f"},
      {"https://h/a#b#c", "https://h/a#b%23c"},
      {"https://h/100%", "https://h/100%25"},
      {"https://h/%41%zz", "https://h/%41%25zz"},
      {"https://h/{x}|^`", "https://h/%7Bx%7D%7C%5E%60"},
  };
  for (const auto& c : cases) {
    auto u = Url::parseEncodingInvalid(c.in);
    ASSERT_TRUE(u) << c.in;
    EXPECT_EQ(u->toString(), c.out);
  }
  // Escaping cannot fix a non-numeric port or empty input, so these still fail.
  EXPECT_FALSE(Url::parseEncodingInvalid("https://h:port/"));
  EXPECT_FALSE(Url::parseEncodingInvalid(""));
}

TEST(Url, QueryItemsKeepEncodingAndTellAbsentValues) {
  auto u = Url::parse("https://h/?a=1&b&=&c=%3D%26&a=2");
  auto items = u->queryItems();
  // Items split on '&' and keep their encoding. A name with no '=' has a nullopt value, and a bare
  // '=' gives an empty name and value.
  std::vector<UrlQueryItem> expected = {
      {"a", "1"}, {"b", std::nullopt}, {"", ""}, {"c", "%3D%26"}, {"a", "2"}};
  EXPECT_EQ(items, expected);
  // queryValue decodes, returns the first match for a repeated name, reads an absent value as "",
  // and gives nullopt for an unknown name.
  EXPECT_EQ(u->queryValue("c"), "=&");
  EXPECT_EQ(u->queryValue("a"), "1");
  EXPECT_EQ(u->queryValue("b"), "");
  EXPECT_FALSE(u->queryValue("z"));
  EXPECT_TRUE(Url::parse("https://h/?")->queryItems().empty());

  Url edited = *u;
  edited.setQueryItems({{"x", "1"}, {"y", std::nullopt}});
  // A nullopt value is written without '=', and an empty list drops the '?' altogether.
  EXPECT_EQ(edited.toString(), "https://h/?x=1&y");
  edited.setQueryItems({});
  EXPECT_EQ(edited.toString(), "https://h/");
}

TEST(Url, PercentCoding) {
  // The default set escapes '/' and spaces but keeps '~', while queryAllowed keeps '/' and '?'.
  // Encoding emits upper-case hex, and decoding accepts lower case.
  EXPECT_EQ(url::percentEncode("a b/\xe4\xb8\xad~"), "a%20b%2F%E4%B8%AD~");
  EXPECT_EQ(url::percentEncode("a b/?", url::queryAllowed), "a%20b/?");
  EXPECT_EQ(url::percentDecode("a%20b%2f"), "a b/");
  EXPECT_FALSE(url::percentDecode("%"));
  EXPECT_FALSE(url::percentDecode("%2"));
  EXPECT_FALSE(url::percentDecode("%g0"));
  // Decoding fails on a lone or short '%', on a non-hex digit, and when the decoded bytes are not
  // UTF-8.
  EXPECT_FALSE(url::percentDecode("%FF"));  // not UTF-8
  EXPECT_EQ(url::percentDecode("%E4%B8%AD"), "\xe4\xb8\xad");
}

TEST(Url, ResolvesReferencesAsRfc3986Examples) {
  auto base = Url::parse("http://a/b/c/d;p?q");
  struct Case {
    const char* ref;
    const char* out;
  } cases[] = {
      {"g:h", "g:h"},          {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},        {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"},     {"..", "http://a/b/"},
      {"../g", "http://a/b/g"}, {"../../../g", "http://a/g"}, {"/./g", "http://a/g"},
      {"g/../h", "http://a/b/c/h"}, {"g;x=1/../y", "http://a/b/c/y"},
  };
  for (const auto& c : cases) {
    auto r = base->resolve(std::string_view(c.ref));
    ASSERT_TRUE(r) << c.ref;
    EXPECT_EQ(r->toString(), c.out) << c.ref;
  }
  // A base without a scheme cannot anchor a reference, so resolving against it fails.
  EXPECT_FALSE(Url::parse("/relative")->resolve(std::string_view("x")));
}

TEST(Url, ResolvedPathWithoutAuthorityNeverReadsBackAsAHost) {
  struct Case {
    const char* base;
    const char* ref;
  } cases[] = {{"s:a/b", "..//x"}, {"https://a/b", "https:/..//evil.example/x"}, {"s:/a", "/.//x"}};
  // Each reference leaves a path starting with "//" and no authority. The result must still have
  // an empty host after a round trip through toString and parse, and must serialise the same way
  // again.
  for (const auto& c : cases) {
    auto r = Url::parse(c.base)->resolve(std::string_view(c.ref));
    ASSERT_TRUE(r) << c.ref;
    EXPECT_TRUE(r->host().empty()) << c.ref;
    auto again = Url::parse(r->toString());
    ASSERT_TRUE(again) << r->toString();
    EXPECT_TRUE(again->host().empty()) << r->toString();
    EXPECT_EQ(again->toString(), r->toString());
  }
}

}  // namespace
}  // namespace mrf
