/*
 * Turns a folder into a small canonical JSON record and back. create stores a kind tag, a format
 * version, the absolute path in base64, and the folder's device and inode numbers as decimal
 * strings. resolve checks each field strictly and throws the corrupt-file error on any mismatch,
 * then stats the stored path. A folder still at that path but with a different device or inode
 * comes back marked stale. A path that is gone or no longer a folder throws the errno error from
 * folderStatus.
 */
#include "platform/FolderBookmark.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/Error.h"
#include "platform/Json.h"

namespace mrf {

namespace {

constexpr std::string_view kind = "marrowfinch.folder-bookmark";
constexpr int formatVersion = 1;

[[noreturn]] void corrupt() {
  throw SystemError(PortableError{errordomain::cocoa, cocoaerror::fileReadCorruptFile, "The bookmark data is damaged."});
}

// stat follows links, so a link to a folder counts as that folder, with the target's device and
// inode.
struct stat folderStatus(const std::filesystem::path& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) throw SystemError(classifyErrno(errno));
  if (!S_ISDIR(st.st_mode)) throw SystemError(classifyErrno(ENOTDIR));
  return st;
}

std::string base64(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// Requires a length that is a multiple of 4 and only the standard alphabet plus '='. "QQ=="
// passes, while "QQ" and "Q-==" are refused.
std::optional<std::string> unbase64(const std::string& text) {
  // g_base64_decode accepts anything; insist on the alphabet and padding we write.
  if (text.size() % 4 != 0) return std::nullopt;
  for (char c : text)
    if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=')) return std::nullopt;
  gsize length = 0;
  guchar* decoded = g_base64_decode(text.c_str(), &length);
  std::string out(reinterpret_cast<const char*>(decoded), length);
  g_free(decoded);
  return out;
}

// Accepts only a nonempty, all-digit string that fits in uint64. "12x", "-1" and "" fail, and so
// does a value above 2^64-1, which from_chars reports as out of range.
std::optional<std::uint64_t> decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

std::string FolderBookmark::create(const std::filesystem::path& folder) {
  if (folder.empty() || !folder.is_absolute()) throw SystemError(classifyErrno(EINVAL));
  struct stat st = folderStatus(folder);
  Json record = Json::object();
  record["kind"] = kind;
  record["version"] = formatVersion;
  // Paths are bytes on this system; base64 keeps any of them intact.
  record["path"] = base64(folder.native());
  // Stored as decimal strings, which decimal() parses back in resolve.
  record["device"] = std::to_string(static_cast<std::uint64_t>(st.st_dev));
  record["inode"] = std::to_string(static_cast<std::uint64_t>(st.st_ino));
  return json::canonical(record);
}

// Any structural problem throws the corrupt error before the file system is touched: text that is
// not JSON, a wrong kind or version, a path that is not base64 of an absolute path or that holds a
// NUL, or a missing number.
FolderBookmark::Resolution FolderBookmark::resolve(std::string_view data) {
  std::optional<Json> record = json::tryParse(data);
  if (!record || !record->is_object()) corrupt();
  if (json::stringAt(*record, "kind") != std::string(kind) || json::integerAt(*record, "version") != formatVersion)
    corrupt();
  std::optional<std::string> encodedPath = json::stringAt(*record, "path");
  std::optional<std::string> path = encodedPath ? unbase64(*encodedPath) : std::nullopt;
  std::optional<std::uint64_t> device = decimal(json::stringAt(*record, "device"));
  std::optional<std::uint64_t> inode = decimal(json::stringAt(*record, "inode"));
  if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos || !device || !inode)
    corrupt();
  Resolution resolution;
  resolution.folder = std::filesystem::path(*path);
  struct stat st = folderStatus(resolution.folder);
  // stale means the path now names a different folder from the one bookmarked. The caller still
  // receives the path.
  resolution.stale = static_cast<std::uint64_t>(st.st_dev) != *device || static_cast<std::uint64_t>(st.st_ino) != *inode;
  return resolution;
}

}  // namespace mrf
