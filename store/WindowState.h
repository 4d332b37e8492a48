#pragma once
// The main window's own preferences (mode, start-up mode, remembered frames) and
// the reading preferences handed to pages, kept under one user-defaults key.
#include "platform/Json.h"
#include "platform/Rect.h"
#include "store/DecodingError.h"

#include <array>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace mrf {

class UserDefaults;

enum class WindowMode { standard, small };
enum class StartupWindow { last, standard, small };
enum class ReadingText { small, medium, large };
enum class ReadingTheme { system, page, light, dark };
enum class WindowPreset { compactSearch, comfortableReading, defaultSize };

// Raw texts: each case is stored and exchanged as its name.
std::string_view rawValue(WindowMode value);
std::string_view rawValue(StartupWindow value);
std::string_view rawValue(ReadingText value);
std::string_view rawValue(ReadingTheme value);
std::string_view rawValue(WindowPreset value);

namespace detail {
template <typename E>
struct RawValues;
template <>
struct RawValues<WindowMode> {
  static constexpr std::array values{WindowMode::standard, WindowMode::small};
};
template <>
struct RawValues<StartupWindow> {
  static constexpr std::array values{StartupWindow::last, StartupWindow::standard, StartupWindow::small};
};
template <>
struct RawValues<ReadingText> {
  static constexpr std::array values{ReadingText::small, ReadingText::medium, ReadingText::large};
};
template <>
struct RawValues<ReadingTheme> {
  static constexpr std::array values{ReadingTheme::system, ReadingTheme::page, ReadingTheme::light,
                                     ReadingTheme::dark};
};
template <>
struct RawValues<WindowPreset> {
  static constexpr std::array values{WindowPreset::compactSearch, WindowPreset::comfortableReading,
                                     WindowPreset::defaultSize};
};
}  // namespace detail

// The case with exactly this raw text (case-sensitive), or nothing.
template <typename E>
std::optional<E> fromRawValue(std::string_view raw) {
  for (E value : detail::RawValues<E>::values) {
    if (rawValue(value) == raw) return value;
  }
  return std::nullopt;
}

// Content size of a window-size preset in points.
Size contentSize(WindowPreset preset, WindowMode mode);

class WindowPreferenceError : public std::exception {
 public:
  enum class Code { invalidValue };
  using enum Code;

  explicit WindowPreferenceError(Code c = invalidValue) : code(c) {}
  const char* what() const noexcept override { return "WindowPreferenceError.invalidValue"; }
  bool operator==(const WindowPreferenceError& other) const { return code == other.code; }

  Code code;
};

struct WindowFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  WindowFrame() = default;
  WindowFrame(double x_, double y_, double width_, double height_) : x(x_), y(y_), width(width_), height(height_) {}
  // From a rectangle's minimum x and y, width and height (negative sizes normalised).
  explicit WindowFrame(const Rect& rect);

  Rect rect() const { return Rect{x, y, width, height}; }
  // Finite, each magnitude below 100000, and at least 300 × 300.
  bool valid() const;

  bool operator==(const WindowFrame&) const = default;
};

struct WindowState {
  static constexpr const char* defaultsKey = "MarrowfinchWindowState.v1";

  WindowMode mode = WindowMode::standard;
  StartupWindow startup = StartupWindow::last;
  bool rememberPosition = true;
  bool pauseHiddenMedia = true;
  ReadingText readingText = ReadingText::medium;
  ReadingTheme readingTheme = ReadingTheme::system;
  std::optional<WindowFrame> standardFrame;
  std::optional<WindowFrame> smallFrame;

  WindowMode initialMode() const;

  // Patch of "startup", "rememberPosition", "pauseHiddenMedia", "readingText" and
  // "readingTheme"; all or nothing, and an empty patch changes nothing. Throws
  // WindowPreferenceError for another key, a value of the wrong kind or a patch
  // that is no object.
  void apply(const Json& patch);

  void remember(const Rect& frame, WindowMode forMode);
  std::optional<Rect> frame(WindowMode forMode) const;

  // Keeps a frame on the usable screen area it overlaps most (the earlier on a tie).
  static Rect fit(const Rect& frame, const std::vector<Rect>& screens);
  // That screen area (standardized), or nullopt when no area is usable.
  static std::optional<Rect> screenFor(const Rect& frame, const std::vector<Rect>& screens);

  // The stored form. decode() throws DecodingError when any member breaks the
  // reading rules; nothing of such a value is used.
  Json encode() const;
  static WindowState decode(const Json& value);
  static std::optional<WindowState> tryDecode(const Json& value);

  // The value under defaultsKey, or WindowState() when it is absent or unreadable.
  static WindowState load(const UserDefaults& defaults);
  // Writes the encoded value under defaultsKey; passes on the write's SystemError.
  void save(UserDefaults& defaults) const;

  bool operator==(const WindowState&) const = default;
};

}  // namespace mrf
