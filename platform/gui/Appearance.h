#pragma once
// Light and dark appearance of the desktop, and the application's forced choice.
// The desktop's preference comes from the settings portal
// (org.freedesktop.appearance color-scheme over D-Bus); without a portal the
// GTK settings (gtk-application-prefer-dark-theme, a "-dark" theme name) decide.
// A forced light or dark appearance is applied through
// gtk-application-prefer-dark-theme so stock GTK widgets follow as well.
#include <sigc++/signal.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace mrf {

enum class AppearanceScheme { light, dark };
enum class AppearanceChoice { system, light, dark };

class Appearance {
 public:
  // The process-wide instance (main thread; created on first use, after gtk_init).
  static Appearance& shared();

  // The appearance windows are drawn in now: the forced one, else the desktop's.
  AppearanceScheme current() const;
  bool isDark() const { return current() == AppearanceScheme::dark; }
  // What the desktop asks for, whatever is forced.
  AppearanceScheme systemScheme() const;

  AppearanceChoice choice() const { return choice_; }
  void setChoice(AppearanceChoice choice);

  // Emitted on the main thread whenever `current()` changes.
  sigc::signal<void()>& signalChanged() { return changed_; }

  // Portal value of org.freedesktop.appearance color-scheme: 1 prefers dark,
  // 2 prefers light, 0 (no preference) and anything else defer to the fallback.
  static std::optional<AppearanceScheme> schemeFromPortal(std::uint32_t value);

  // Starts listening to the portal on the session bus (asynchronous; harmless
  // without a bus). shared() calls it once.
  void connectPortal();
  // Whether the portal answered (then it rules over the GTK fallback).
  bool portalAvailable() const { return portalScheme_.has_value() || portalAnswered_; }

  Appearance(const Appearance&) = delete;
  Appearance& operator=(const Appearance&) = delete;
  ~Appearance();

 private:
  Appearance();
  void setPortalValue(std::optional<AppearanceScheme> scheme, bool answered);
  void fallbackChanged(bool preferChanged);
  void apply(AppearanceScheme before);
  AppearanceScheme fallbackScheme() const;

  struct Portal;
  std::unique_ptr<Portal> portal_;
  AppearanceChoice choice_ = AppearanceChoice::system;
  std::optional<AppearanceScheme> portalScheme_;
  bool portalAnswered_ = false;
  // The GTK settings' own answer (prefer-dark as last set by others, and the
  // theme name), not the prefer-dark value we write ourselves.
  bool settingsPrefer_ = false;
  bool settingsThemeDark_ = false;
  bool writing_ = false;
  sigc::signal<void()> changed_;
};

}  // namespace mrf
