#pragma once
// One account's settings: a flat JSON object in "settings.json", read and changed
// only through validated requests that answer with change records.
#include "platform/Json.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <set>
#include <string>

namespace mrf {

// Carries no user text: whoever reports it supplies its own wording.
class LocalStoreError : public std::exception {
 public:
  enum class Code { invalidRequest, invalidValue, unreadableData };
  using enum Code;

  explicit LocalStoreError(Code c) : code(c) {}
  const char* what() const noexcept override;
  bool operator==(const LocalStoreError& other) const { return code == other.code; }

  Code code;
};

class LocalStore {
 public:
  static constexpr std::size_t maximumFileBytes = 131072;

  // `schema` is the metadata dictionary; its "defaults" object and "searchKeys"
  // list must both be present and non-empty (else invalidRequest). Loads the file:
  // a missing file means no stored values; a file over the limit or not an object
  // throws unreadableData; read errors (SystemError) and JSON errors (JsonError)
  // pass through.
  LocalStore(std::filesystem::path file, const Json& schema);
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  // Request: null (all stored values), a key, an array of keys, or an object of
  // keys with caller defaults. Throws invalidRequest.
  Json get(const Json& request = nullptr) const;
  // Items: an object from key to value. Returns the change records.
  // Throws invalidRequest, invalidValue, or the write's SystemError.
  Json set(const Json& items);
  // Request: a search key or a non-empty array of search keys. Returns the change records.
  Json remove(const Json& request);

  const std::filesystem::path& file() const { return file_; }
  const Json& defaults() const { return defaults_; }
  const std::set<std::string>& allowed() const { return allowed_; }
  const std::set<std::string>& searchKeys() const { return searchKeys_; }

 private:
  void persist(const Json& map);
  static Json differences(const Json& from, const Json& to, const std::set<std::string>& keys);
  Json commit(Json next, const std::set<std::string>& keys);
  void validate(const std::string& key, const Json& value) const;

  std::filesystem::path file_;
  Json defaults_ = Json::object();
  std::set<std::string> allowed_;
  std::set<std::string> searchKeys_;
  Json values_ = Json::object();
};

}  // namespace mrf
