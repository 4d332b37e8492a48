#pragma once
// Small preferences kept in one JSON object file under the config folder,
// written atomically on every change.
#include "platform/Json.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mrf {

class UserDefaults {
 public:
  // The application's store: configFolder()/"user-defaults.json".
  static UserDefaults& standard();
  // A larger file reads as empty.
  static constexpr std::uint64_t maximumFileSize = 4 * 1024 * 1024;
  explicit UserDefaults(std::filesystem::path file);

  // The stored value, or nullopt when absent.
  std::optional<Json> value(std::string_view key) const;
  std::optional<bool> boolValue(std::string_view key) const;      // only JSON booleans
  std::optional<std::string> stringValue(std::string_view key) const;
  std::optional<double> numberValue(std::string_view key) const;  // only JSON numbers

  // Sets or removes a key and writes the file. Throws SystemError when the file
  // cannot be written; memory then keeps the old value.
  void set(std::string_view key, Json value);
  void remove(std::string_view key);

  const std::filesystem::path& file() const { return file_; }
  // Re-reads the file (tests and a second program use this).
  void reload();

 private:
  void loadLocked() const;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  void requireLoadedLocked() const;
  mutable bool loaded_ = false;
  mutable int readError_ = 0;
  mutable Json values_ = Json::object();
};

}  // namespace mrf
