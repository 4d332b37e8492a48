/*
 * Tests a per-account settings store that checks one JSON object file against a schema of defaults
 * and search keys. The allowed keys are the default keys together with the search keys. get
 * answers a null, a key, a key list or an object of defaults; set checks every value before
 * storing any and returns records of new and old values; remove takes only search keys. Reads
 * never write, and a change rewrites the file only when some value's JSON text differs, with
 * owner-only modes and no leftover temporary file. Files that are oversized, not objects or
 * unparsable fail without being touched.
 */
#include "store/LocalStore.h"

#include "platform/Error.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

namespace mrf {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A small schema in the shape of the metadata dictionary.
Json schema() {
  // The defaults mix bool, number, string and array values, which set treats differently below.
  return json::parse(R"({
    "version": "1.0",
    "defaults": {"focusMode": false, "reminderMinutes": 20, "reminderScreens": 12, "fontScale": 1,
                 "theme": "auto", "currentIntent": "", "tags": []},
    "searchKeys": ["currentIntent", "intentUpdatedAt", "searchPathState", "pendingAiQuery"]
  })");
}

// Returns the code of the LocalStoreError that f throws; any other exception escapes and fails the
// test, and if nothing is thrown a failure is recorded.
LocalStoreError::Code errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const LocalStoreError& e) {
    return e.code;
  }
  ADD_FAILURE() << "no LocalStoreError thrown";
  return LocalStoreError::unreadableData;
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

class LocalStoreTest : public ::testing::Test {
 protected:
  // The file sits two folders deep, so the tests can check that missing parents are created with
  // 0700.
  fs::path file() const { return dir / "Accounts" / "X" / "settings.json"; }
  // Each call builds a fresh store that loads the file as it is at that moment.
  LocalStore open() const { return LocalStore(file(), schema()); }
  void writeSettings(const std::string& text) const { dir.writeFile("Accounts/X/settings.json", text); }
  std::string stored() const { return test::readFile(file()); }
  TempDir dir;
};

TEST(LocalStoreSchemaTest, IncompleteSchemasAreInvalidRequests) {
  TempDir dir;
  // Each schema lacks what the constructor needs: searchKeys is missing, empty, not all strings or
  // not a list; defaults is missing, empty or not an object; or the whole schema is not an object.
  const char* schemas[] = {
      R"({"defaults": {"a": 1}})",
      R"({"defaults": {"a": 1}, "searchKeys": []})",
      R"({"defaults": {"a": 1}, "searchKeys": ["k", 2]})",
      R"({"defaults": {"a": 1}, "searchKeys": "k"})",
      R"({"searchKeys": ["k"]})",
      R"({"defaults": {}, "searchKeys": ["k"]})",
      R"({"defaults": [1], "searchKeys": ["k"]})",
      R"([])",
  };
  for (const char* s : schemas) {
    EXPECT_EQ(errorOf([&] { LocalStore(dir / "settings.json", json::parse(s)); }), LocalStoreError::invalidRequest) << s;
  }
  LocalStore store(dir / "settings.json", schema());
  // Seven default keys and four search keys, with currentIntent in both and counted once, make
  // ten.
  EXPECT_EQ(store.allowed().size(), 10u);
  EXPECT_EQ(store.searchKeys().size(), 4u);
}

TEST_F(LocalStoreTest, NoFileMeansNoValuesUntilTheFirstChange) {
  auto store = open();
  EXPECT_EQ(store.get(), Json::object());
  // A null request returns all stored values, the same as the call with no request.
  EXPECT_EQ(store.get(nullptr), Json::object());
  EXPECT_FALSE(fs::exists(dir / "Accounts"));

  // An empty change returns no records and does not even create the folders.
  EXPECT_EQ(store.set(Json::object()), Json::object());
  EXPECT_FALSE(fs::exists(dir / "Accounts")) << "an empty change writes nothing";

  auto changes = store.set({{"focusMode", true}, {"currentIntent", "旅行"}});
  // A key stored for the first time has only a newValue.
  EXPECT_EQ(changes, json::parse(R"({"currentIntent":{"newValue":"旅行"},"focusMode":{"newValue":true}})"));
  // Only the changed keys are stored, not the defaults, in compact sorted form.
  EXPECT_EQ(stored(), R"({"currentIntent":"旅行","focusMode":true})");
  EXPECT_EQ(test::fileMode(file()), 0600u);
  EXPECT_EQ(test::fileMode(file().parent_path()), 0700u);
  EXPECT_EQ(test::fileMode(dir / "Accounts"), 0700u);

  // A rewrite of a file that was opened up by hand narrows it again and leaves
  // no temporary file behind.
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  ASSERT_EQ(::chmod(file().parent_path().c_str(), 0755), 0);
  store.set({{"focusMode", false}});
  EXPECT_EQ(test::fileMode(file()), 0600u);
  EXPECT_EQ(test::fileMode(file().parent_path()), 0700u);
  // The folder holds exactly one entry, the settings file, so no temporary file remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
  store.set({{"focusMode", true}});

  // A second store reads the same values back.
  EXPECT_EQ(open().get(), json::parse(R"({"currentIntent":"旅行","focusMode":true})"));
}

TEST_F(LocalStoreTest, FileSizeLimitIsInclusive) {
  std::string exact = R"({"fontScale":2})";
  // Spaces are inserted after the opening brace until the text is exactly maximumFileBytes long,
  // asserted as 131072.
  exact.insert(1, LocalStore::maximumFileBytes - exact.size(), ' ');
  ASSERT_EQ(exact.size(), 131072u);
  writeSettings(exact);
  EXPECT_EQ(open().get(), (Json{{"fontScale", 2}}));

  // One more byte goes over the limit and fails as unreadableData.
  writeSettings(" " + exact);
  EXPECT_EQ(errorOf([&] { open(); }), LocalStoreError::unreadableData);
  EXPECT_EQ(stored(), " " + exact) << "left untouched";
}

TEST_F(LocalStoreTest, UnacceptableFilesFailWithoutBeingTouched) {
  // Arrays fail as unreadableData; the rest fail in the JSON reader: top-level scalars, empty
  // text, a cut string, a lone lead byte, a number beyond double range, and nesting 600 levels
  // deep.
  struct Case {
    std::string text;
    bool unreadable;  // else the JSON reader's error
  } cases[] = {
      {"[]", true},
      {R"([{"fontScale":2}])", true},
      {"3", false},
      {R"("text")", false},
      {"", false},
      {R"({"fontScale":2,"theme":"da)", false},
      {"{\"theme\":\"\xc3\"}", false},
      {R"({"fontScale":1e400})", false},
      {repeat("[", 600) + repeat("]", 600), false},
  };
  for (const auto& c : cases) {
    writeSettings(c.text);
    if (c.unreadable) {
      EXPECT_EQ(errorOf([&] { open(); }), LocalStoreError::unreadableData) << c.text;
    } else {
      EXPECT_THROW(open(), JsonError) << c.text;
    }
    EXPECT_EQ(stored(), c.text);
  }
  fs::remove(file());
  // A folder in the file's place makes the read itself fail.
  fs::create_directory(file());
  EXPECT_THROW(open(), SystemError) << "a folder where the file should be";
}

TEST_F(LocalStoreTest, UnknownMembersAreDroppedAndKeptValuesAreNotRevalidated) {
  // legacy is not in the schema, and focusMode and theme hold values that set would refuse.
  writeSettings(R"({"legacy":1,"focusMode":"yes","reminderMinutes":7,"theme":null})");
  auto store = open();
  // Loaded values are served as they are; readers check their kinds.
  EXPECT_EQ(store.get(), json::parse(R"({"focusMode":"yes","reminderMinutes":7,"theme":null})"));
  // Asking for a key outside the schema is a request error, even though the file held it.
  EXPECT_EQ(errorOf([&] { store.get("legacy"); }), LocalStoreError::invalidRequest);
  EXPECT_EQ(stored(), R"({"legacy":1,"focusMode":"yes","reminderMinutes":7,"theme":null})") << "reading never rewrites";

  // A stored null counts as no value when compared, but is reported as the old one.
  EXPECT_EQ(store.set({{"focusMode", false}}), json::parse(R"({"focusMode":{"newValue":false,"oldValue":"yes"}})"));
  // The rewrite drops legacy, since only schema keys were loaded, but keeps the unchecked
  // reminderMinutes and the null theme.
  EXPECT_EQ(stored(), R"({"focusMode":false,"reminderMinutes":7,"theme":null})");
}

TEST_F(LocalStoreTest, GetAnswersEachRequestShape) {
  auto store = open();
  store.set({{"fontScale", 1.5}, {"currentIntent", "咖啡"}});
  // A string or list request returns stored values only; an object request returns only its own
  // keys, with stored values overriding the defaults it supplies.
  struct Case {
    Json request;
    Json expected;
  } cases[] = {
      {nullptr, json::parse(R"({"currentIntent":"咖啡","fontScale":1.5})")},
      {"fontScale", json::parse(R"({"fontScale":1.5})")},
      {"focusMode", Json::object()},  // the default is not filled in
      {"intentUpdatedAt", Json::object()},
      {Json::array(), Json::object()},
      {json::parse(R"(["focusMode","currentIntent"])"), json::parse(R"({"currentIntent":"咖啡"})")},
      {json::parse(R"({"focusMode":false,"fontScale":9})"), json::parse(R"({"focusMode":false,"fontScale":1.5})")},
      {Json::object(), Json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(store.get(c.request), c.expected) << c.request.dump();

  // The schema's own defaults give every effective ordinary value.
  auto effective = store.get(schema()["defaults"]);
  EXPECT_EQ(effective["fontScale"], 1.5);
  EXPECT_EQ(effective["reminderMinutes"], 20);
  EXPECT_EQ(effective.size(), 7u);

  // These are refused: a number, a bool, an unknown key, a list with a non-string or unknown key,
  // and an object with an unknown key.
  for (const Json& bad : {Json(3), Json(true), Json("nope"), json::parse(R"(["fontScale",1])"),
                          json::parse(R"(["fontScale","nope"])"), json::parse(R"({"nope":1})")}) {
    EXPECT_EQ(errorOf([&] { store.get(bad); }), LocalStoreError::invalidRequest) << bad.dump();
  }
}

TEST_F(LocalStoreTest, ScalarDefaultsFixTheKindAndRange) {
  // A bool default admits only bools, and a number default admits numbers from 0 to 1e13 but not
  // bools, strings or the largest 64-bit integer; the reminder keys admit narrower sets, and
  // string and array defaults admit nothing.
  struct Case {
    const char* key;
    Json value;
    bool accepted;
  } cases[] = {
      {"focusMode", true, true},
      {"focusMode", 1, false},
      {"focusMode", 0, false},
      {"focusMode", "true", false},
      {"focusMode", nullptr, false},
      {"fontScale", true, false},
      {"fontScale", false, false},
      {"fontScale", 0, true},
      {"fontScale", 1e13, true},
      {"fontScale", 1e13 + 2, false},
      {"fontScale", -0.5, false},
      {"fontScale", "2", false},
      {"fontScale", json::parse("18446744073709551615", {.allowTopLevelScalar = true}), false},
      {"reminderMinutes", 45, true},
      {"reminderMinutes", 45.0, true},
      {"reminderMinutes", 10, true},
      {"reminderMinutes", 15, false},
      {"reminderMinutes", 45.5, false},
      {"reminderScreens", 12, true},
      {"reminderScreens", 20, true},
      {"reminderScreens", 10, false},
      {"theme", "dark", false},  // a string default has no rule
      {"tags", Json::array(), false},
  };
  for (const auto& c : cases) {
    // Each case starts with no file, so a value accepted earlier cannot turn a later case into a
    // non-change.
    fs::remove(file());
    auto store = open();
    if (c.accepted) {
      EXPECT_EQ(store.set({{c.key, c.value}}).size(), 1u) << c.key << " " << c.value.dump();
    } else {
      EXPECT_EQ(errorOf([&] { store.set({{c.key, c.value}}); }), LocalStoreError::invalidValue)
          << c.key << " " << c.value.dump();
      // A refused value is not kept in memory either.
      EXPECT_EQ(store.get(), Json::object());
    }
  }
}

TEST_F(LocalStoreTest, SearchKeysFollowTheirOwnRules) {
  // currentIntent is a string of at most 2000 characters, and intentUpdatedAt is a number from 0
  // to 1e13; searchPathState and pendingAiQuery are objects with exactly their listed members, of
  // fixed kinds.
  struct Case {
    const char* key;
    std::string value;  // JSON text
    bool accepted;
  } cases[] = {
      {"currentIntent", "\"\"", true},
      {"currentIntent", "\"" + repeat("字", 2000) + "\"", true},
      {"currentIntent", "\"" + repeat("字", 2001) + "\"", false},
      {"currentIntent", "\"" + repeat("e\u0301", 2000) + "\"", true},
      {"currentIntent", "5", false},
      {"intentUpdatedAt", "1700000000000", true},
      {"intentUpdatedAt", "10000000000000", true},
      {"intentUpdatedAt", "10000000000001", false},
      {"intentUpdatedAt", "-1", false},
      {"intentUpdatedAt", "true", false},
      {"searchPathState", R"({"intent":"猫","depth":2,"updatedAt":1700000000000})", true},
      {"searchPathState", R"({"intent":"","depth":1e20,"updatedAt":0})", true},
      {"searchPathState", R"({"intent":"猫","depth":2,"updatedAt":1,"extra":0})", false},
      {"searchPathState", R"({"intent":"猫","updatedAt":1})", false},
      {"searchPathState", R"({"intent":"猫","depth":-1,"updatedAt":1})", false},
      {"searchPathState", R"({"intent":"猫","depth":1,"updatedAt":true})", false},
      {"searchPathState", R"({"intent":3,"depth":1,"updatedAt":1})", false},
      {"searchPathState", "\"猫\"", false},
      {"pendingAiQuery", R"({"query":"为什么","expiresAt":1e15})", true},
      {"pendingAiQuery", R"({"query":"为什么"})", false},
      {"pendingAiQuery", R"({"query":"为什么","expiresAt":false})", false},
      {"pendingAiQuery", R"({"query":"为什么","expiresAt":1,"x":1})", false},
      {"pendingAiQuery", R"({"query":")" + repeat("问", 2001) + R"(","expiresAt":1})", false},
  };
  for (const auto& c : cases) {
    fs::remove(file());
    auto store = open();
    // Top-level scalars such as 5 and true parse only when allowed explicitly.
    Json value = json::parse(c.value, {.allowTopLevelScalar = true});
    if (c.accepted) {
      EXPECT_EQ(store.set({{c.key, value}})[c.key]["newValue"], value) << c.key << " " << c.value.substr(0, 60);
    } else {
      EXPECT_EQ(errorOf([&] { store.set({{c.key, value}}); }), LocalStoreError::invalidValue)
          << c.key << " " << c.value.substr(0, 60);
    }
  }
}

TEST_F(LocalStoreTest, ReminderKeysNeedANumericDefault) {
  Json s = schema();
  // reminderMinutes is now only a search key with no default, and its value check needs a numeric
  // default, so every value is refused.
  s["defaults"].erase("reminderMinutes");
  s["searchKeys"].push_back("reminderMinutes");  // allowed, but without a rule
  LocalStore store(file(), s);
  EXPECT_EQ(errorOf([&] { store.set({{"reminderMinutes", 45}}); }), LocalStoreError::invalidValue);
  // reminderScreens keeps its numeric default, and that default refuses a bool.
  EXPECT_EQ(errorOf([&] { store.set({{"reminderScreens", true}}); }), LocalStoreError::invalidValue);
}

TEST_F(LocalStoreTest, ChangesAreAllOrNothing) {
  auto store = open();
  store.set({{"fontScale", 2}});
  auto before = stored();
  // focusMode is valid, but the bad reminderMinutes refuses the whole change, so focusMode is not
  // stored.
  EXPECT_EQ(errorOf([&] { store.set({{"focusMode", true}, {"reminderMinutes", 15}}); }), LocalStoreError::invalidValue);
  // A key outside the schema is refused before any value is looked at.
  EXPECT_EQ(errorOf([&] { store.set({{"focusMode", 3}, {"unknown", 1}}); }), LocalStoreError::invalidRequest);
  // A change must be a JSON object.
  EXPECT_EQ(errorOf([&] { store.set(Json::array()); }), LocalStoreError::invalidRequest);
  EXPECT_EQ(store.get(), (Json{{"fontScale", 2}}));
  EXPECT_EQ(stored(), before);
}

TEST_F(LocalStoreTest, ChangeRecordsCompareJsonText) {
  auto store = open();
  // Storing the default under a key not yet stored is a change.
  EXPECT_EQ(store.set({{"reminderMinutes", 20}}), json::parse(R"({"reminderMinutes":{"newValue":20}})"));
  // Memory still holds 20 after the file is removed, so the next set compares against that value.
  fs::remove(file());
  EXPECT_EQ(store.set({{"reminderMinutes", 20.0}}), Json::object()) << "45 and 45.0 are the same text";
  EXPECT_FALSE(fs::exists(file())) << "an unchanged value writes nothing";

  store.set({{"searchPathState", json::parse(R"({"intent":"a","depth":1,"updatedAt":2})")}});
  // Member order and 1 versus 1.0 make no difference, since values compare by their canonical
  // text.
  EXPECT_EQ(store.set({{"searchPathState", json::parse(R"({"updatedAt":2,"depth":1.0,"intent":"a"})")}}),
            Json::object());
  // fontScale and focusMode were never stored, so they get no oldValue even though fontScale
  // equals its default.
  auto changes = store.set({{"reminderMinutes", 30}, {"focusMode", false}, {"fontScale", 1}});
  EXPECT_EQ(changes, json::parse(R"({"fontScale":{"newValue":1},"focusMode":{"newValue":false},)"
                                 R"("reminderMinutes":{"newValue":30,"oldValue":20}})"));
}

TEST_F(LocalStoreTest, RemoveTakesOnlySearchKeys) {
  auto store = open();
  store.set({{"currentIntent", "猫"}, {"intentUpdatedAt", 5}, {"focusMode", true}});
  // These are refused: null, an empty list, a number, an object, a non-search key given alone or
  // in a list, a list with a non-string, and an unknown key.
  for (const Json& bad : {Json(), Json::array(), Json(1), Json::object(), Json{{"currentIntent", 1}},
                          Json("focusMode"), json::parse(R"(["currentIntent","focusMode"])"),
                          json::parse(R"(["currentIntent",2])"), Json("nope")}) {
    EXPECT_EQ(errorOf([&] { store.remove(bad); }), LocalStoreError::invalidRequest) << bad.dump();
  }
  // The refused removals changed nothing.
  EXPECT_EQ(store.get().size(), 3u);

  EXPECT_EQ(store.remove("currentIntent"), json::parse(R"({"currentIntent":{"oldValue":"猫"}})"));
  auto written = stored();
  // Keys that are already absent give no records and cause no write.
  EXPECT_EQ(store.remove(json::parse(R"(["currentIntent","pendingAiQuery"])")), Json::object());
  EXPECT_EQ(stored(), written);
  EXPECT_EQ(store.remove(json::parse(R"(["intentUpdatedAt"])")), json::parse(R"({"intentUpdatedAt":{"oldValue":5}})"));
  EXPECT_EQ(stored(), R"({"focusMode":true})");
}

TEST_F(LocalStoreTest, FileLimitAndWriteFailuresKeepMemoryAsItWas) {
  auto store = open();
  store.set({{"fontScale", 3}});
  // 2000 characters that take far more than 128 KiB.
  std::string heavy = repeat("e" + repeat("\u0301", 40), 2000);
  // Each character is one e plus forty 2-byte combining marks, 81 bytes in all, so the text is
  // 162000 bytes.
  ASSERT_GT(heavy.size(), LocalStore::maximumFileBytes);
  // The text passes the character limit, but the file would exceed maximumFileBytes, so set
  // refuses it as invalidValue and memory keeps fontScale 3.
  EXPECT_EQ(errorOf([&] { store.set({{"currentIntent", heavy}}); }), LocalStoreError::invalidValue);
  EXPECT_EQ(store.get(), (Json{{"fontScale", 3}}));

  TempDir other;
  other.writeFile("blocker", "");
  LocalStore blocked(other / "blocker" / "settings.json", schema());
  // No folder can be created under a plain file, so set throws SystemError and the value is not
  // kept.
  EXPECT_THROW(blocked.set({{"fontScale", 3}}), SystemError);
  EXPECT_EQ(blocked.get(), Json::object());
  // An empty change writes nothing, so it succeeds even here.
  EXPECT_EQ(blocked.set(Json::object()), Json::object());
}

}  // namespace
}  // namespace mrf
