#pragma once
// The script-message bridge's decisions, display-free: who sent a message
// (from the sending document and the view's committed page), the operation
// table with its payload checks, and the dispatch that answers every message once.
#include "app/BridgeHost.h"
#include "app/BridgeReply.h"
#include "platform/Json.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mrf {

enum class BridgeSender : std::uint8_t { service = 1, home = 2, settings = 4 };

// Which of the application's views a message came from.
enum class BridgeViewRole { main, settings, other };

// The class of a page at `uri` in a view with `role`: service for the https
// origin of the web host in the main view, home for exactly the local home
// page in the main view, settings for marrowfinch://app/settings.html (any
// query or fragment) in the settings view. None otherwise.
std::optional<BridgeSender> bridgeSender(BridgeViewRole role, std::string_view uri);

// What the bridge script says of the document that posted a message, read in
// its own script world when it posts (WebKitGTK names no sending frame).
struct BridgeFrame {
  std::string url;   // the document's URL
  bool top = false;  // its window is the top window
};

// The sender class of a message: none unless it comes from the top window of
// a document at exactly `committedURL`, the URL the view's main frame last
// committed (or moved to within that document); then that URL's class. A
// message of a page that is being replaced is judged by that page, never by
// the one still loading.
std::optional<BridgeSender> bridgeSender(BridgeViewRole role, const std::optional<BridgeFrame>& frame,
                                         std::string_view committedURL);

// A message body as the bridge reads it.
struct BridgeMessage {
  bool dictionary = false;               // the body is a dictionary (not a list, text, number, …)
  std::optional<std::string> operation;  // "operation" when it is text
  Json payload;                          // null when absent or null
  bool payloadUnreadable = false;        // present but not carried (a cycle, a lone surrogate, too deep or large)
};

// The sending view's surroundings, for the few operations that touch them.
class BridgeSurface {
 public:
  virtual ~BridgeSurface() = default;
  // "foreground" of the sending view.
  virtual bool foreground() const = 0;
  // Clears the clipboard, then sets the text; false when it is refused.
  virtual bool copyText(const std::string& text) = 0;
  // Shows the folder panel as a sheet of the settings window and calls
  // `done` with the confirmed folder (none when cancelled) on the main
  // thread; false, and no panel, when the settings window does not exist.
  // `done` is not called when the window goes away first.
  virtual bool chooseFolder(const std::optional<std::filesystem::path>& start,
                            std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

// The push-channel side the bridge hands store changes to.
class BridgePush {
 public:
  virtual ~BridgePush() = default;
  virtual void applyStorageChanges(const Json& records) = 0;
};

class BridgeDispatcher {
 public:
  struct Call;
  using Handler = void (*)(Call& call);

  struct Operation {
    std::string_view name;
    std::uint8_t senders;  // BridgeSender bits
    Handler handler;
  };

  BridgeDispatcher(BridgeHost& host, BridgePush& push);
  ~BridgeDispatcher();
  BridgeDispatcher(const BridgeDispatcher&) = delete;
  BridgeDispatcher& operator=(const BridgeDispatcher&) = delete;

  // Handles one message; `reply` is answered now or, for the three
  // asynchronous operations, later (or by its fallback when the work is dropped).
  void handle(std::optional<BridgeSender> sender, const BridgeMessage& message, std::shared_ptr<BridgeReply> reply,
              std::shared_ptr<BridgeSurface> surface);

  // The 25 rows, in dispatch order.
  static std::span<const Operation> table();

  bool checkingUpdate() const { return checkingUpdate_; }
  BridgeHost& host() { return host_; }
  BridgePush& push() { return push_; }

  // The seven-key window-preferences dictionary.
  static Json windowPreferences(const WindowState& state, bool pinned);
  // The four-key installation-preferences dictionary.
  static Json installationPreferences(BridgeHost& host);
  // The maker's download page.
  static std::string downloadPageURL();

  static constexpr std::size_t maximumSearchBytes = 2000;
  static constexpr std::size_t maximumSharedTextBytes = 65536;

 private:
  friend struct BridgeOperationHandlers;
  BridgeHost& host_;
  BridgePush& push_;
  bool checkingUpdate_ = false;
  // Work that answers later holds this weakly: the dispatcher (and with it
  // the delegate) may be gone when it resumes.
  std::shared_ptr<BridgeDispatcher*> alive_;
};

}  // namespace mrf
