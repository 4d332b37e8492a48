/*
 * A settings store of JSON values kept in one file, limited to the keys a schema allows. The
 * schema's `defaults` decide which values are numbers or booleans, and its `searchKeys` name the
 * keys that may also be removed; together they form the allowed keys. The constructor loads the
 * file once, and `get` answers only from memory. `set` and `remove` build a new map and hand it to
 * `commit`, which returns the per-key changes and writes the file before memory changes, or does
 * nothing when no value differs.
 */
#include "store/LocalStore.h"

#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <cmath>

namespace mrf {

namespace {

// Upper bound for numeric settings and `intentUpdatedAt`; `depth`, `updatedAt` and `expiresAt` are
// checked only for being finite and not negative.
constexpr double maximumStoredNumber = 10000000000000.0;  // 1e13
// Counted in grapheme clusters by `isBoundedText`.
constexpr std::size_t maximumIntentLength = 2000;

// Being `[[noreturn]]` lets `get` end on a call to it and lets switch cases stop without falling
// through.
[[noreturn]] void fail(LocalStoreError::Code code) { throw LocalStoreError(code); }

// A 6000-byte text of 3-byte characters counts 2000 clusters and passes.
bool isBoundedText(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  // Every grapheme cluster takes at least one byte, so short texts need no count.
  return s.size() <= maximumIntentLength || text::graphemeCount(s) <= maximumIntentLength;
}

// A JSON number (never a boolean) that is finite and not negative.
bool isNonNegativeNumber(const Json& v) {
  if (!v.is_number()) return false;
  double n = v.get<double>();
  return std::isfinite(n) && n >= 0;
}

// An object with exactly these members.
bool hasExactMembers(const Json& v, std::initializer_list<const char*> names) {
  // The equal size, together with every name being present, rules out extra members as long as the
  // names are distinct.
  if (!v.is_object() || v.size() != names.size()) return false;
  for (const char* name : names) {
    if (!v.contains(name)) return false;
  }
  return true;
}

// Exact double comparison: 10.0 matches 10, while 10.5 matches nothing.
bool equalsOneOf(double n, std::initializer_list<double> choices) {
  for (double c : choices) {
    if (n == c) return true;
  }
  return false;
}

// The one-member object {"value": v} as canonical text.
std::string wrappedText(const Json& v) {
  Json wrapper = Json::object();
  wrapper["value"] = v;
  return json::canonical(wrapper);
}

}  // namespace

const char* LocalStoreError::what() const noexcept {
  switch (code) {
    case invalidRequest: return "LocalStoreError.invalidRequest";
    case invalidValue: return "LocalStoreError.invalidValue";
    case unreadableData: return "LocalStoreError.unreadableData";
  }
  return "LocalStoreError";
}

// The schema must be an object whose `defaults` is a non-empty object and whose `searchKeys` is a
// non-empty array. An array with any non-string is ignored whole, which leaves `searchKeys_` empty
// and fails below.
LocalStore::LocalStore(std::filesystem::path file, const Json& schema) : file_(std::move(file)) {
  if (schema.is_object()) {
    if (auto it = schema.find("defaults"); it != schema.end() && it->is_object()) defaults_ = *it;
    if (auto it = schema.find("searchKeys"); it != schema.end() && it->is_array()) {
      bool allStrings = std::all_of(it->begin(), it->end(), [](const Json& k) { return k.is_string(); });
      if (allStrings) {
        for (const auto& k : *it) searchKeys_.insert(k.get<std::string>());
      }
    }
  }
  if (defaults_.empty() || searchKeys_.empty()) fail(LocalStoreError::invalidRequest);
  // Defaults are used only to choose checks in `validate`; `get` never fills them in, and stored
  // values stay in `values_`.
  for (const auto& [key, value] : defaults_.items()) allowed_.insert(key);
  allowed_.insert(searchKeys_.begin(), searchKeys_.end());

  // A missing file leaves `values_` empty, so `get(null)` returns an empty object.
  auto read = files::readBounded(file_, maximumFileBytes);
  switch (read.status) {
    case files::ReadStatus::missing:
      return;
    case files::ReadStatus::tooLarge:
      // An oversized file is reported as unreadable data, while other read failures become
      // SystemError from errno.
      fail(LocalStoreError::unreadableData);
    case files::ReadStatus::failed:
      throw SystemError(classifyErrno(read.error));
    case files::ReadStatus::ok:
      break;
  }
  // Parse errors pass through; a valid document that is not an object is unreadable data.
  Json root = json::parse(read.data);
  if (!root.is_object()) fail(LocalStoreError::unreadableData);
  // Unknown members are dropped here and vanish from the file at the next write.
  // Kept values are not checked against the rules of set().
  for (auto& [key, value] : root.items()) {
    if (allowed_.count(key)) values_[key] = std::move(value);
  }
}

// Null returns every stored value. A string or array returns only the stored members. An object is
// answered with its own values as fallbacks: with {"reminderMinutes":20} stored,
// {"reminderMinutes":10,"currentIntent":""} gives {"reminderMinutes":20,"currentIntent":""}. Every
// key is checked before any lookup, so a request with one unknown key returns nothing.
Json LocalStore::get(const Json& request) const {
  auto requireAllowed = [&](const std::string& key) {
    if (!allowed_.count(key)) fail(LocalStoreError::invalidRequest);
  };
  if (request.is_null()) return values_;
  if (request.is_string()) {
    const auto& key = request.get_ref<const std::string&>();
    requireAllowed(key);
    Json result = Json::object();
    if (auto it = values_.find(key); it != values_.end()) result[key] = *it;
    return result;
  }
  if (request.is_array()) {
    for (const auto& k : request) {
      if (!k.is_string()) fail(LocalStoreError::invalidRequest);
      requireAllowed(k.get_ref<const std::string&>());
    }
    Json result = Json::object();
    for (const auto& k : request) {
      const auto& key = k.get_ref<const std::string&>();
      if (auto it = values_.find(key); it != values_.end()) result[key] = *it;
    }
    return result;
  }
  if (request.is_object()) {
    for (const auto& [key, value] : request.items()) requireAllowed(key);
    // The caller's values serve as the defaults.
    Json result = request;
    for (auto& [key, value] : result.items()) {
      if (auto it = values_.find(key); it != values_.end()) value = *it;
    }
    return result;
  }
  // Numbers and booleans are not requests.
  fail(LocalStoreError::invalidRequest);
}

// A key whose default is a boolean or number takes that kind, and a number must be finite and
// within 0 to `maximumStoredNumber`. Otherwise only the four named keys have rules, and any other
// key is refused.
void LocalStore::validate(const std::string& key, const Json& value) const {
  auto invalid = [] { fail(LocalStoreError::invalidValue); };
  if (auto d = defaults_.find(key); d != defaults_.end() && (d->is_number() || d->is_boolean())) {
    if (d->is_boolean()) {
      if (!value.is_boolean()) invalid();
      return;
    }
    if (!value.is_number()) invalid();
    double n = value.get<double>();
    if (!std::isfinite(n) || n < 0 || n > maximumStoredNumber) invalid();
    // 20 passes here while 25 is refused, even though both are within the numeric range.
    if (key == "reminderMinutes" && !equalsOneOf(n, {10, 20, 30, 45})) invalid();
    if (key == "reminderScreens" && !equalsOneOf(n, {8, 12, 20})) invalid();
    return;
  }
  if (key == "currentIntent") {
    if (!isBoundedText(value)) invalid();
  } else if (key == "intentUpdatedAt") {
    if (!isNonNegativeNumber(value) || value.get<double>() > maximumStoredNumber) invalid();
  } else if (key == "searchPathState") {
    if (!hasExactMembers(value, {"intent", "depth", "updatedAt"}) || !isBoundedText(value["intent"]) ||
        !isNonNegativeNumber(value["depth"]) || !isNonNegativeNumber(value["updatedAt"])) {
      invalid();
    }
  } else if (key == "pendingAiQuery") {
    if (!hasExactMembers(value, {"query", "expiresAt"}) || !isBoundedText(value["query"]) ||
        !isNonNegativeNumber(value["expiresAt"])) {
      invalid();
    }
  } else {
    invalid();
  }
}

// Every key is checked against the allowed set, then every value is validated, all before anything
// changes, so one bad member leaves file and memory untouched. Setting a key to its current value
// gives no change and no write.
Json LocalStore::set(const Json& items) {
  if (!items.is_object()) fail(LocalStoreError::invalidRequest);
  for (const auto& [key, value] : items.items()) {
    if (!allowed_.count(key)) fail(LocalStoreError::invalidRequest);
  }
  for (const auto& [key, value] : items.items()) validate(key, value);
  // A copy, so `values_` changes only in `commit` after the write succeeds.
  Json next = values_;
  std::set<std::string> keys;
  for (const auto& [key, value] : items.items()) {
    next[key] = value;
    keys.insert(key);
  }
  return commit(std::move(next), keys);
}

// Takes one key or a non-empty array of keys, each a search key; removing an absent key reports
// nothing and writes nothing.
Json LocalStore::remove(const Json& request) {
  std::set<std::string> keys;
  if (request.is_string()) {
    keys.insert(request.get<std::string>());
  } else if (request.is_array() && !request.empty()) {
    for (const auto& k : request) {
      if (!k.is_string()) fail(LocalStoreError::invalidRequest);
      keys.insert(k.get<std::string>());
    }
  } else {
    fail(LocalStoreError::invalidRequest);
  }
  for (const auto& key : keys) {
    if (!searchKeys_.count(key)) fail(LocalStoreError::invalidRequest);
  }
  Json next = values_;
  for (const auto& key : keys) next.erase(key);
  return commit(std::move(next), keys);
}

// Only the touched keys are compared. Writing before assigning means a failed write leaves memory
// matching the file.
Json LocalStore::commit(Json next, const std::set<std::string>& keys) {
  Json changes = differences(values_, next, keys);
  if (changes.empty()) return changes;
  persist(next);  // throws before values_ changes
  values_ = std::move(next);
  return changes;
}

// `oldValue` appears only when the key was present before, and `newValue` only when it is present
// after: removing a stored "currentIntent":"x" gives {"currentIntent":{"oldValue":"x"}}.
Json LocalStore::differences(const Json& from, const Json& to, const std::set<std::string>& keys) {
  Json changes = Json::object();
  for (const auto& key : keys) {
    auto oldIt = from.find(key);
    auto newIt = to.find(key);
    Json oldValue = oldIt != from.end() ? *oldIt : Json();
    Json newValue = newIt != to.end() ? *newIt : Json();
    // Equal JSON text means unchanged: member order is irrelevant and a stored null is no value.
    if (wrappedText(oldValue) == wrappedText(newValue)) continue;
    Json record = Json::object();
    if (oldIt != from.end()) record["oldValue"] = std::move(oldValue);
    if (newIt != to.end()) record["newValue"] = std::move(newValue);
    changes[key] = std::move(record);
  }
  return changes;
}

void LocalStore::persist(const Json& map) {
  std::string data = json::canonical(map);
  // The same bound the constructor uses when reading, so a saved file can always be read back; an
  // oversized map is refused before the disk is touched.
  if (data.size() > maximumFileBytes) fail(LocalStoreError::invalidValue);
  // The settings live in the data folder or an account's folder: private to the user.
  files::createPrivateFolder(file_.parent_path());
  // The temporary file is created 0600 before the rename, so the file never
  // exists with wider permissions and no separate chmod can fail afterwards.
  files::writeAtomically(file_, data, 0600);
}

}  // namespace mrf
