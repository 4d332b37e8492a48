/*
 * Pins down the JSON helpers: canonical writing, strict parsing and typed lookups. canonical and
 * tryCanonical must agree, one throwing JsonError where the other returns nullopt, and parse and
 * tryParse pair up the same way. Canonical text sorts object keys, drops whitespace and writes
 * whole doubles as integers, so equal contents give byte-equal text. Parsing accepts only an
 * object or array at the top unless ReadOptions allow scalars, and it caps nesting depth. Lookups
 * return empty for a wrong type instead of converting, so booleans and numbers never stand in for
 * each other.
 */
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mrf {
namespace {

// Pairs a value with the exact text canonical must produce for it.
struct CanonicalCase {
  Json value;
  std::string text;
};

TEST(JsonCanonical, WritesSortedCompactTextWithWholeDoublesAsIntegers) {
  // Keys sort by their bytes, so "A" comes before "z" and the multi-byte "é" after both. -0.0 is
  // written as 0, and whole doubles such as 45.0 and 9.2e18 come out as integers, while 1e20 keeps
  // exponent form. Control characters are escaped, but 0x7f, a slash and non-ASCII text stay raw.
  const CanonicalCase cases[] = {
      {Json::parse(R"({"b":1,"a":{"d":[1,2],"c":null}})"), R"({"a":{"c":null,"d":[1,2]},"b":1})"},
      {45.0, "45"},
      {-3.0, "-3"},
      {-0.0, "0"},
      {0.5, "0.5"},
      {1.5e-7, "1.5e-07"},
      {9.2e18, "9200000000000000000"},
      {9223372036854775808.0, "9223372036854775808"},  // 2^63: past int64, written by the double writer
      {1e20, "1e+20"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {true, "true"},
      {Json::array({true, 1, 1.0}), "[true,1,1]"},
      {"a/b", R"("a/b")"},
      {"小红书 é", "\"小红书 é\""},
      {"q\"\\\n\t\x01\x7f", R"("q\"\\\n\t\u0001)" "\x7f\""},
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json::object({{"é", 1}, {"z", 2}, {"A", 3}}), "{\"A\":3,\"z\":2,\"é\":1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::canonical(c.value), c.text) << c.value.dump();
    EXPECT_EQ(json::tryCanonical(c.value), c.text);
  }
}

TEST(JsonCanonical, RefusesValuesWithoutJsonText) {
  // NaN and infinities have no JSON text, even when nested inside an object or array. Neither do
  // invalid UTF-8 bytes in a string or key, nor binary values.
  const Json cases[] = {
      std::nan(""),
      std::numeric_limits<double>::infinity(),
      Json::object({{"a", Json::array({-std::numeric_limits<double>::infinity()})}}),
      "bad \xff byte",
      Json::object({{"\xc0\xaf", 1}}),
      Json::binary({1, 2}),
  };
  for (const auto& v : cases) {
    EXPECT_THROW(json::canonical(v), JsonError);
    EXPECT_EQ(json::tryCanonical(v), std::nullopt);
  }
}

TEST(JsonCanonical, EqualContentsGiveEqualText) {
  const Json a = json::parse(R"({"x":{"b":45.0,"a":[1.0]},"y":true})");
  const Json b = json::parse(R"({ "y" : true, "x" : { "a" : [1], "b" : 45 } })");
  // Spacing, key order and 45.0 versus 45 all vanish in canonical text. Canonical text also parses
  // back to itself.
  EXPECT_EQ(json::canonical(a), json::canonical(b));
  EXPECT_EQ(json::canonical(json::parse(json::canonical(a))), json::canonical(a));
}

TEST(JsonParse, RefusesMalformedAndScalarTopLevels) {
  // Refused inputs include scalar top levels, trailing text, a second value, comments, trailing
  // commas, single quotes, NaN and out-of-range numbers. Also refused are invalid bytes or escapes
  // in strings, an unclosed object and a raw newline inside a string.
  const char* cases[] = {
      "",        "3",           "\"x\"",           "true",          "null",
      "{} x",    "{}{}",        "[1,]",            "{'a':1}",       "// c\n{}",
      "[NaN]",   "[1e400]",     "[\"\xff\"]",      "[\"\xed\xa0\x80\"]", "[\"\\ud800\"]",
      "[1] \xff", "{\"a\":1",   "[\"a\nb\"]",
  };
  for (const char* text : cases) {
    EXPECT_THROW(json::parse(text), JsonError) << text;
    EXPECT_EQ(json::tryParse(text), std::nullopt) << text;
  }
}

TEST(JsonParse, RefusesTextAfterANulByte) {
  using namespace std::string_literals;
  // The std::string literals keep the NUL, so the parser sees the bytes after it. It must refuse
  // them rather than stop at the NUL.
  EXPECT_THROW(json::parse("{\"a\":2}\0garbage"s), JsonError);
  EXPECT_THROW(json::parse("[\"a\0b\"]"s), JsonError);
}

TEST(JsonParse, AcceptsObjectsArraysAndScalarsWhenAllowed) {
  EXPECT_EQ(json::parse(" {\"a\":[1,2.5,\"\\u00e9\\/\"]} \n"), Json::parse(R"({"a":[1,2.5,"é/"]})"));
  EXPECT_EQ(json::parse("[]"), Json::array());
  json::ReadOptions scalars;
  scalars.allowTopLevelScalar = true;
  EXPECT_EQ(json::parse("3", scalars), 3);
  EXPECT_EQ(json::parse("\"x\"", scalars), "x");
  // Even with scalars allowed, trailing text after the value is refused.
  EXPECT_THROW(json::parse("3 4", scalars), JsonError);
}

TEST(JsonParse, CapsNestingDepth) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 512 nested arrays parse and 513 do not. A depth of 100000 must throw instead of exhausting the
  // stack.
  EXPECT_NO_THROW(json::parse(nested(512)));
  EXPECT_THROW(json::parse(nested(513)), JsonError);
  EXPECT_THROW(json::parse(nested(100000)), JsonError);

  json::ReadOptions shallow;
  shallow.maximumDepth = 2;
  // With maximumDepth 2, an object holding an array is two levels; a third level of either kind
  // throws.
  EXPECT_NO_THROW(json::parse(R"({"a":[1]})", shallow));
  EXPECT_THROW(json::parse(R"({"a":{"b":{}}})", shallow), JsonError);
  EXPECT_THROW(json::parse(R"([[[]]])", shallow), JsonError);
}

TEST(JsonLookup, NeverConfusesBooleansWithNumbers) {
  const Json o = json::parse(
      R"({"t":true,"zero":0,"one":1,"half":1.5,"whole":45.0,"big":1e20,"u":18446744073709551615,"s":"1","o":{},"a":[]})");
  EXPECT_EQ(json::boolAt(o, "t"), true);
  // A number is never read as a boolean, not even 0 or 1.
  EXPECT_EQ(json::boolAt(o, "one"), std::nullopt);
  EXPECT_EQ(json::boolAt(o, "zero"), std::nullopt);
  EXPECT_EQ(json::numberAt(o, "t"), std::nullopt);
  EXPECT_EQ(json::numberAt(o, "half"), 1.5);
  EXPECT_EQ(json::numberAt(o, "s"), std::nullopt);
  // integerAt accepts a double only when it is whole and fits. 1e20 and the uint64 maximum fall
  // outside, and a boolean never counts.
  EXPECT_EQ(json::integerAt(o, "whole"), 45);
  EXPECT_EQ(json::integerAt(o, "one"), 1);
  EXPECT_EQ(json::integerAt(o, "half"), std::nullopt);
  EXPECT_EQ(json::integerAt(o, "t"), std::nullopt);
  EXPECT_EQ(json::integerAt(o, "big"), std::nullopt);
  EXPECT_EQ(json::integerAt(o, "u"), std::nullopt);
  EXPECT_EQ(json::stringAt(o, "s"), "1");
  EXPECT_EQ(json::stringAt(o, "one"), std::nullopt);
  EXPECT_NE(json::objectAt(o, "o"), nullptr);
  EXPECT_EQ(json::objectAt(o, "a"), nullptr);
  EXPECT_NE(json::arrayAt(o, "a"), nullptr);
  EXPECT_EQ(json::arrayAt(o, "missing"), nullptr);
  // A lookup on a non-object gives nullopt instead of indexing an array.
  EXPECT_EQ(json::boolAt(Json::array({true}), "0"), std::nullopt);

  EXPECT_FALSE(json::isNumber(o["t"]));
  EXPECT_TRUE(json::isWholeNumber(o["whole"]));
  // isWholeNumber is about value, not range: 1e20 and the uint64 maximum count even though
  // integerAt refuses them. Infinity does not count.
  EXPECT_TRUE(json::isWholeNumber(o["big"]));
  EXPECT_TRUE(json::isWholeNumber(o["u"]));
  EXPECT_FALSE(json::isWholeNumber(o["half"]));
  EXPECT_FALSE(json::isWholeNumber(o["t"]));
  EXPECT_FALSE(json::isWholeNumber(Json(std::numeric_limits<double>::infinity())));
}

}  // namespace
}  // namespace mrf
