/*
 * Turns the window and reading preferences into their raw texts and stored JSON, and back again,
 * and applies the rules for remembered frames. apply() checks a whole patch on a copy before
 * assigning it. remember() and frame() store and restore one frame per mode, but only while
 * rememberPosition is on. encode() and decode() give the stored form that save() writes and load()
 * reads through UserDefaults; load() falls back to a default state when the value is missing or
 * fails to decode. fit() and screenFor() hand their work to shared screen helpers.
 */
#include "store/WindowState.h"

#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace mrf {

std::string_view rawValue(WindowMode value) {
  switch (value) {
    case WindowMode::standard: return "standard";
    case WindowMode::small: return "small";
  }
  // Reached only for a value outside the listed cases.
  return {};
}

std::string_view rawValue(StartupWindow value) {
  switch (value) {
    case StartupWindow::last: return "last";
    case StartupWindow::standard: return "standard";
    case StartupWindow::small: return "small";
  }
  return {};
}

std::string_view rawValue(ReadingText value) {
  switch (value) {
    case ReadingText::small: return "small";
    case ReadingText::medium: return "medium";
    case ReadingText::large: return "large";
  }
  return {};
}

std::string_view rawValue(ReadingTheme value) {
  switch (value) {
    case ReadingTheme::system: return "system";
    case ReadingTheme::page: return "page";
    case ReadingTheme::light: return "light";
    case ReadingTheme::dark: return "dark";
  }
  return {};
}

std::string_view rawValue(WindowPreset value) {
  switch (value) {
    case WindowPreset::compactSearch: return "compactSearch";
    case WindowPreset::comfortableReading: return "comfortableReading";
    case WindowPreset::defaultSize: return "defaultSize";
  }
  return {};
}

// Only defaultSize depends on the mode: in small mode it gives 480 × 640, in standard mode 1380 ×
// 860. The other presets give the same size in either mode.
Size contentSize(WindowPreset preset, WindowMode mode) {
  switch (preset) {
    case WindowPreset::compactSearch: return Size{400, 560};
    case WindowPreset::comfortableReading: return Size{600, 760};
    case WindowPreset::defaultSize: return mode == WindowMode::small ? Size{480, 640} : Size{1380, 860};
  }
  return Size{};
}

WindowFrame::WindowFrame(const Rect& rect) {
  Rect r = rect.standardized();
  x = r.x;
  y = r.y;
  width = r.width;
  height = r.height;
}

bool WindowFrame::valid() const {
  // Writing !(fabs(v) < 100000) also rejects NaN. So x = 100000 fails, and so does a width of 299,
  // while a finite 300 × 300 frame passes.
  for (double v : {x, y, width, height}) {
    if (!std::isfinite(v) || !(std::fabs(v) < 100000)) return false;
  }
  return width >= 300 && height >= 300;
}

WindowMode WindowState::initialMode() const {
  switch (startup) {
    case StartupWindow::last: return mode;
    case StartupWindow::standard: return WindowMode::standard;
    case StartupWindow::small: return WindowMode::small;
  }
  return mode;
}

namespace {

template <typename E>
std::optional<E> rawTextValue(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return fromRawValue<E>(v.get_ref<const std::string&>());
}

}  // namespace

// Each key is written into a copy, so a bad entry anywhere in the patch leaves this state
// untouched. For example, {"startup":"small","mode":"small"} throws and startup keeps its old
// value. "mode" and the frame keys are not accepted here.
void WindowState::apply(const Json& patch) {
  auto invalid = [] { throw WindowPreferenceError(WindowPreferenceError::invalidValue); };
  if (!patch.is_object()) invalid();
  WindowState next = *this;
  for (const auto& [key, value] : patch.items()) {
    if (key == "startup") {
      auto v = rawTextValue<StartupWindow>(value);
      if (!v) invalid();
      next.startup = *v;
    } else if (key == "readingText") {
      auto v = rawTextValue<ReadingText>(value);
      if (!v) invalid();
      next.readingText = *v;
    } else if (key == "readingTheme") {
      auto v = rawTextValue<ReadingTheme>(value);
      if (!v) invalid();
      next.readingTheme = *v;
    } else if (key == "rememberPosition") {
      if (!value.is_boolean()) invalid();
      next.rememberPosition = value.get<bool>();
    } else if (key == "pauseHiddenMedia") {
      if (!value.is_boolean()) invalid();
      next.pauseHiddenMedia = value.get<bool>();
    } else {
      invalid();
    }
  }
  // Only a patch that passed as a whole changes anything; mode and frames are never patched.
  *this = next;
}

// Nothing is stored when remembering is off or the standardized frame is invalid. A rectangle with
// a negative width is stored with a positive width and its minimum x.
void WindowState::remember(const Rect& rect, WindowMode forMode) {
  if (!rememberPosition) return;
  WindowFrame f(rect);
  if (!f.valid()) return;
  (forMode == WindowMode::small ? smallFrame : standardFrame) = f;
}

// On the way out, a stored frame is enlarged to the minimum for its mode, keeping its origin: 400
// × 480 for small, 760 × 600 for standard. A stored standard frame of 500 × 300 comes back as 760
// × 600.
std::optional<Rect> WindowState::frame(WindowMode forMode) const {
  const auto& stored = forMode == WindowMode::small ? smallFrame : standardFrame;
  if (!rememberPosition || !stored || !stored->valid()) return std::nullopt;
  bool small = forMode == WindowMode::small;
  return Rect{stored->x, stored->y, std::max(stored->width, small ? 400.0 : 760.0),
              std::max(stored->height, small ? 480.0 : 600.0)};
}

std::optional<Rect> WindowState::screenFor(const Rect& frame, const std::vector<Rect>& screens) {
  return screenAreaFor(frame, screens);
}

Rect WindowState::fit(const Rect& frame, const std::vector<Rect>& screens) { return fitToScreen(frame, screens); }

namespace {

Json encodeFrame(const WindowFrame& f) {
  return Json{{"x", f.x}, {"y", f.y}, {"width", f.width}, {"height", f.height}};
}

// A present, non-null member; null reads as absent.
const Json* presentMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// A missing or null member leaves the field at its current value. A non-string or an unknown text
// throws, and the message names the key.
template <typename E>
void decodeRaw(const Json& object, const char* key, E& field) {
  if (const Json* v = presentMember(object, key)) {
    auto decoded = rawTextValue<E>(*v);
    if (!decoded) throw DecodingError(std::string("\"") + key + "\" is not a known value");
    field = *decoded;
  }
}

void decodeBool(const Json& object, const char* key, bool& field) {
  if (const Json* v = presentMember(object, key)) {
    if (!v->is_boolean()) throw DecodingError(std::string("\"") + key + "\" is not a boolean");
    field = v->get<bool>();
  }
}

// All four numbers must be present. The frame is not checked with valid() here; frame() and
// remember() make that check.
void decodeFrame(const Json& object, const char* key, std::optional<WindowFrame>& field) {
  const Json* v = presentMember(object, key);
  if (!v) return;
  if (!v->is_object()) throw DecodingError(std::string("\"") + key + "\" is not an object");
  std::array<double, 4> numbers{};
  const char* names[] = {"x", "y", "width", "height"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto it = v->find(names[i]);
    if (it == v->end() || !it->is_number()) {
      throw DecodingError(std::string("\"") + key + "\" lacks the number \"" + names[i] + "\"");
    }
    numbers[i] = it->get<double>();
  }
  field = WindowFrame(numbers[0], numbers[1], numbers[2], numbers[3]);
}

}  // namespace

Json WindowState::encode() const {
  Json out = Json::object();
  out["mode"] = rawValue(mode);
  out["startup"] = rawValue(startup);
  out["rememberPosition"] = rememberPosition;
  out["pauseHiddenMedia"] = pauseHiddenMedia;
  out["readingText"] = rawValue(readingText);
  out["readingTheme"] = rawValue(readingTheme);
  if (standardFrame) out["standardFrame"] = encodeFrame(*standardFrame);
  if (smallFrame) out["smallFrame"] = encodeFrame(*smallFrame);
  return out;
}

// Starts from a default state, so every member that is absent or null keeps its default.
WindowState WindowState::decode(const Json& value) {
  if (!value.is_object()) throw DecodingError("window state is not an object");
  WindowState state;
  decodeRaw(value, "mode", state.mode);
  decodeRaw(value, "startup", state.startup);
  decodeBool(value, "rememberPosition", state.rememberPosition);
  decodeBool(value, "pauseHiddenMedia", state.pauseHiddenMedia);
  decodeRaw(value, "readingText", state.readingText);
  decodeRaw(value, "readingTheme", state.readingTheme);
  // "page" follows the page's own colours, which are unknown at launch.
  if (state.readingTheme == ReadingTheme::page) state.readingTheme = ReadingTheme::system;
  decodeFrame(value, "standardFrame", state.standardFrame);
  decodeFrame(value, "smallFrame", state.smallFrame);
  return state;
}

// Only DecodingError becomes nullopt; any other exception passes through to the caller.
std::optional<WindowState> WindowState::tryDecode(const Json& value) {
  try {
    return decode(value);
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

// A missing value and an undecodable value both give the same default state, so an unreadable
// entry never stops a launch.
WindowState WindowState::load(const UserDefaults& defaults) {
  auto stored = defaults.value(defaultsKey);
  if (!stored) return WindowState();
  return tryDecode(*stored).value_or(WindowState());
}

void WindowState::save(UserDefaults& defaults) const { defaults.set(defaultsKey, encode()); }

}  // namespace mrf
