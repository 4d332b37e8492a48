#include "platform/UserDefaults.h"

#include "platform/Error.h"
#include "platform/Files.h"

namespace mrf {

UserDefaults& UserDefaults::standard() {
  static UserDefaults defaults(files::configFolder() / "user-defaults.json");
  return defaults;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

void UserDefaults::loadLocked() const {
  if (loaded_) return;
  values_ = Json::object();
  const files::ReadResult r = files::readBounded(file_, maximumFileSize);
  if (r.status == files::ReadStatus::failed) {  // stays unloaded: the next access tries again
    readError_ = r.error;
    return;
  }
  readError_ = 0;
  loaded_ = true;
  if (r.status != files::ReadStatus::ok) return;
  // A damaged, oversized or non-object file reads as empty; it is left as it
  // is until the next change replaces it.
  if (auto parsed = json::tryParse(r.data); parsed && parsed->is_object()) values_ = std::move(*parsed);
}

std::optional<Json> UserDefaults::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  loadLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
  std::lock_guard lock(mutex_);
  loadLocked();
  return json::boolAt(values_, key);
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
  std::lock_guard lock(mutex_);
  loadLocked();
  return json::stringAt(values_, key);
}

std::optional<double> UserDefaults::numberValue(std::string_view key) const {
  std::lock_guard lock(mutex_);
  loadLocked();
  return json::numberAt(values_, key);
}

// A change rewrites the whole file, so it must never start from values that
// failed to load: that would drop every other stored key.
void UserDefaults::requireLoadedLocked() const {
  loadLocked();
  if (!loaded_) {
    PortableError error = classifyErrno(readError_);
    error.description = "cannot read " + file_.string() + ": " + error.description;
    throw SystemError(std::move(error));
  }
}

void UserDefaults::set(std::string_view key, Json value) {
  std::lock_guard lock(mutex_);
  requireLoadedLocked();
  Json next = values_;
  next[std::string(key)] = std::move(value);
  const std::string text = json::canonical(next);  // JsonError for a value with no JSON form
  if (file_.has_parent_path()) files::createDirectories(file_.parent_path(), 0700);
  files::writeAtomically(file_, text, 0600);
  values_ = std::move(next);
}

void UserDefaults::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  requireLoadedLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return;
  Json next = values_;
  next.erase(std::string(key));
  const std::string text = json::canonical(next);
  if (file_.has_parent_path()) files::createDirectories(file_.parent_path(), 0700);
  files::writeAtomically(file_, text, 0600);
  values_ = std::move(next);
}

void UserDefaults::reload() {
  std::lock_guard lock(mutex_);
  loaded_ = false;
  loadLocked();
}

}  // namespace mrf
