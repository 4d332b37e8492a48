/*
 * Connects WebKit views to the bridge dispatcher through a script message handler that can reply.
 * Each attached view registers the handler on its user content manager: in the focus world for the
 * main view, in the page's own world for the settings view. An incoming body is read into a
 * BridgeMessage. The sender is judged from the view's role, the frame the bridge script reports
 * and the view's committed URL, and the dispatcher answers through a WebKitReplySink. Pushes go
 * the other way, as a PagePush script evaluated in the target view. All state sits in a shared
 * State, so signal bindings hold it weakly and can find it gone.
 */
#include "app/gui/ScriptBridge.h"

#include "app/BridgeOperations.h"
#include "app/PagePush.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <optional>
#include <string>
#include <vector>

namespace mrf {

namespace {

// A payload's JSON text beyond this is not read (a page could post hundreds
// of megabytes); no operation accepts anything near it.
constexpr std::size_t kMaximumPayloadBytes = 8 * 1024 * 1024;

// Answers through WebKit's reply handle, in the sending page's script context.
class WebKitReplySink final : public BridgeReply::Sink {
 public:
  // The reply and the context are both referenced here and released in the destructor, so the sink
  // can answer after the signal handler has returned.
  WebKitReplySink(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~WebKitReplySink() override {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void deliver(const BridgeAnswer& answer) override {
    if (const auto* error = std::get_if<BridgeError>(&answer)) {
      webkit_script_message_reply_return_error_message(reply_, error->text.c_str());
      return;
    }
    // The answer becomes canonical JSON text and is rebuilt as a value in the sender's context;
    // either step failing sends the generic error instead of a partial value.
    const std::optional<std::string> text = json::tryCanonical(std::get<Json>(answer));
    if (!text) {
      webkit_script_message_reply_return_error_message(reply_, bridgeGenericError);
      return;
    }
    JSCValue* value = jsc_value_new_from_json(context_, text->c_str());
    if (!value) {
      // A failed parse can leave an exception pending on the context; it is cleared so the page
      // does not see it.
      jsc_context_clear_exception(context_);
      webkit_script_message_reply_return_error_message(reply_, bridgeGenericError);
      return;
    }
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// A text from script with its length: a NUL inside it stays in the text, so
// a cut text is never taken for another.
std::optional<std::string> scriptText(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  // Read as bytes with an explicit size instead of a NUL-terminated string, so a text "a\0b" keeps
  // all three bytes and is not taken for "a".
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Null data yields an empty text, not an absent one.
  std::string text(data ? data : "", data ? size : 0);
  g_bytes_unref(bytes);
  return text;
}

bool isDictionary(JSCValue* value) {
  // Arrays and functions are JSC objects too; both are excluded so only plain objects pass.
  return value && jsc_value_is_object(value) && !jsc_value_is_array(value) && !jsc_value_is_function(value);
}

// The body as the bridge reads it. Everything a page sends is hostile: the
// payload goes through JSON text, and whatever cannot be carried (a cycle, a
// lone surrogate, nesting beyond the reader's limit, a huge value) is marked
// unreadable rather than guessed at.
BridgeMessage readMessage(JSCValue* body) {
  BridgeMessage message;
  // Anything but a plain object returns the default message with `dictionary` still false.
  if (!isDictionary(body)) return message;
  message.dictionary = true;
  JSCContext* context = jsc_value_get_context(body);
  if (JSCValue* operation = jsc_value_object_get_property(body, "operation")) {
    message.operation = scriptText(operation);
    g_object_unref(operation);
  }
  if (JSCValue* payload = jsc_value_object_get_property(body, "payload")) {
    // Undefined and null both mean no payload: the payload stays empty and payloadUnreadable stays
    // false.
    if (!jsc_value_is_undefined(payload) && !jsc_value_is_null(payload)) {
      // jsc_value_to_json returns null for a value it cannot serialize, such as a cyclic object.
      char* text = jsc_value_to_json(payload, 0);
      if (!text) {
        message.payloadUnreadable = true;
      } else {
        const std::string_view view(text);
        std::optional<Json> parsed;
        // Text over the limit is never parsed and so ends unreadable: 8388608 bytes is read,
        // 8388609 is not. Top-level scalars such as 42 are allowed.
        if (view.size() <= kMaximumPayloadBytes) parsed = json::tryParse(view, {.allowTopLevelScalar = true});
        if (parsed) {
          message.payload = std::move(*parsed);
        } else {
          message.payloadUnreadable = true;
        }
        g_free(text);
      }
    }
    g_object_unref(payload);
  }
  // Property reads and serialization on a page's object can throw, for instance from getters; any
  // exception is cleared before returning.
  jsc_context_clear_exception(context);
  return message;
}

// The bridge script's word on the posting document: {"frame": {"url": text, "top": Boolean}}.
std::optional<BridgeFrame> readFrame(JSCValue* body) {
  if (!isDictionary(body)) return std::nullopt;
  std::optional<BridgeFrame> frame;
  if (JSCValue* evidence = jsc_value_object_get_property(body, "frame")) {
    if (isDictionary(evidence)) {
      JSCValue* url = jsc_value_object_get_property(evidence, "url");
      JSCValue* top = jsc_value_object_get_property(evidence, "top");
      std::optional<std::string> text = scriptText(url);
      // Both fields must have the right types; a url that is not a string or a top that is not a
      // Boolean leaves the frame absent.
      if (text && top && jsc_value_is_boolean(top)) frame = BridgeFrame{std::move(*text), jsc_value_to_boolean(top) != 0};
      if (url) g_object_unref(url);
      if (top) g_object_unref(top);
    }
    g_object_unref(evidence);
  }
  jsc_context_clear_exception(jsc_value_get_context(body));
  return frame;
}

// The main frame's committed URL of one view, kept from its load events, never
// from the URI it is loading: set when a load commits, followed through
// same-document navigations (pushState, fragments), left alone while a load is
// provisional or waits to start.
class CommittedPage {
 public:
  // Created once per view, stored on it and freed with it; the two handlers are connected only at
  // creation, so later calls reuse the same record.
  static CommittedPage& of(WebKitWebView* view) {
    if (auto* page = static_cast<CommittedPage*>(g_object_get_data(G_OBJECT(view), kKey))) return *page;
    auto* page = new CommittedPage;
    g_object_set_data_full(G_OBJECT(view), kKey, page, [](gpointer data) { delete static_cast<CommittedPage*>(data); });
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), page);
    g_signal_connect(view, "notify::uri", G_CALLBACK(onUri), page);
    return *page;
  }
  const std::string& url() const { return url_; }

 private:
  static constexpr const char* kKey = "mrf-committed-page";

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* page = static_cast<CommittedPage*>(data);
    switch (event) {
      // From here until commit or finish, URI notifications are ignored, since the URI then names
      // a load that has not committed.
      case WEBKIT_LOAD_STARTED:
        page->provisional_ = true;
        return;
      case WEBKIT_LOAD_REDIRECTED:
        return;
      case WEBKIT_LOAD_COMMITTED: {
        const char* uri = webkit_web_view_get_uri(view);
        page->url_ = uri ? uri : "";
        page->provisional_ = false;
        return;
      }
      case WEBKIT_LOAD_FINISHED:  // also after a provisional failure: the old document stays
        page->provisional_ = false;
        return;
    }
  }

  // The view's URI also names a load that is only asked for (it changes before
  // the load starts); a same-document navigation is told apart by the history
  // entry, which has moved to that URI already.
  static void onUri(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* page = static_cast<CommittedPage*>(data);
    if (page->provisional_) return;
    const char* uri = webkit_web_view_get_uri(view);
    WebKitBackForwardListItem* item = webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
    const char* entry = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
    // Accepted only when the view's URI and the current history entry agree. E.g. a pushState to
    // /b moves both and is taken, while a requested load of /c changes only the URI and is left
    // out.
    if (uri && entry && g_strcmp0(uri, entry) == 0) page->url_ = uri;
  }

  std::string url_;
  bool provisional_ = false;
};

bool viewIsForeground(WebKitWebView* view) {
  if (!view) return false;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  if (!root || !GTK_IS_WINDOW(root)) return false;
  GtkWindow* window = GTK_WINDOW(root);
  // Foreground means the view's root is a visible, active window whose toplevel surface is not
  // minimized; any missing piece answers false.
  if (!gtk_widget_get_visible(GTK_WIDGET(window)) || !gtk_window_is_active(window)) return false;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return false;
  return (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) == 0;
}

}  // namespace

// Also serves as the dispatcher's push target. Held by shared_ptr; `self` is the weak copy handed
// to bindings and surfaces, which lock it and find nothing once the ScriptBridge has gone.
struct ScriptBridge::State final : BridgePush {
  explicit State(BridgeHost& h) : host(h), dispatcher(h, *this) {}

  struct Attachment {
    WebKitWebView* view = nullptr;  // compared only; `weak` tells whether it lives
    WebKitUserContentManager* manager = nullptr;
    gulong handler = 0;
    bool focusWorld = false;
  };

  // What one connected signal knows; freed with the connection.
  struct Binding {
    std::weak_ptr<State> state;
    // Weak, so a message arriving after the view is finalized is refused instead of touching a
    // dead view.
    GWeakRef view;
  };

  BridgeHost& host;
  BridgeDispatcher dispatcher;
  std::vector<Attachment> attachments;
  WebKitWebView* mainView = nullptr;
  WebKitWebView* settingsView = nullptr;
  GtkWindow* settingsWindow = nullptr;
  // Counts every message that reaches `received`, whatever the dispatcher answers.
  std::uint64_t handled = 0;
  std::weak_ptr<State> self;

  void applyStorageChanges(const Json& records) override;
  void send(const Json& payload, WebKitWebView* target, bool local);
  void attach(WebKitWebView* view, bool focusWorld);
  void detach(WebKitWebView* view);
  gboolean received(WebKitWebView* view, JSCValue* body, WebKitScriptMessageReply* reply);
};

namespace {

// The surroundings of the view a message came from.
class ViewSurface final : public BridgeSurface {
 public:
  ViewSurface(std::weak_ptr<ScriptBridge::State> state, WebKitWebView* view)
      : state_(std::move(state)), view_(WEBKIT_WEB_VIEW(g_object_ref(view))) {}
  ~ViewSurface() override { g_object_unref(view_); }

  // Judged at each call, so the answer follows the window's current focus and state.
  bool foreground() const override { return viewIsForeground(view_); }

  bool copyText(const std::string& text) override {
    GdkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(view_));
    if (!clipboard) return false;
    gdk_clipboard_set_content(clipboard, nullptr);
    gdk_clipboard_set_text(clipboard, text.c_str());
    return true;
  }

  bool chooseFolder(const std::optional<std::filesystem::path>& start,
                    std::function<void(std::optional<std::filesystem::path>)> done) override {
    const auto state = state_.lock();
    // Only the settings view with a settings window can open the chooser. Any other view gets
    // false at once, and `done` is not called.
    if (!state || !state->settingsWindow || view_ != state->settingsView) return false;
    GtkFileChooserNative* panel =
        gtk_file_chooser_native_new("选择下载文件夹", state->settingsWindow, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                    "使用此文件夹", "取消");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(panel), TRUE);
    if (start) {
      GFile* folder = g_file_new_for_path(start->c_str());
      gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
      g_object_unref(folder);
    }
    struct Pending {
      std::weak_ptr<ScriptBridge::State> state;
      std::function<void(std::optional<std::filesystem::path>)> done;
    };
    // Pending carries the callback and a weak state; the closure's destroy notifier frees it when
    // the handler goes.
    auto* pending = new Pending{state_, std::move(done)};
    g_signal_connect_data(
        panel, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          std::optional<std::filesystem::path> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
              if (char* path = g_file_get_path(file)) {
                chosen = std::filesystem::path(path);
                g_free(path);
              }
              g_object_unref(file);
            }
          }
          // Without the bridge the reply's own fallback answers.
          auto finish = std::move(p->done);
          // The callback is moved out so it runs at most once, and only while the bridge's state
          // still lives.
          p->done = nullptr;
          if (p->state.lock() && finish) finish(std::move(chosen));
          // The dialog's own reference, from gtk_file_chooser_native_new, is released after
          // destroying it.
          gtk_native_dialog_destroy(dialog);
          g_object_unref(dialog);
        }),
        pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel));
    return true;
  }

 private:
  std::weak_ptr<ScriptBridge::State> state_;
  WebKitWebView* view_;
};

}  // namespace

void ScriptBridge::State::attach(WebKitWebView* view, bool inFocusWorld) {
  // Detaching first means that attaching the same view twice leaves one registration and one
  // handler.
  detach(view);
  // The committed-URL record and its load handlers exist before any message from this view can
  // arrive.
  CommittedPage::of(view);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  const char* world = inFocusWorld ? focusWorld : nullptr;
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handlerName, world);
  // With both the state and the view held weakly, a message after either has gone is answered with
  // the unauthorized error.
  auto* binding = new Binding{self, {}};
  g_weak_ref_init(&binding->view, view);
  // The signal detail is the handler's name, so this handler hears only messages sent to it.
  const gulong handler = g_signal_connect_data(
      manager, "script-message-with-reply-received::marrowfinch",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* body, WebKitScriptMessageReply* reply, gpointer data) {
        auto* b = static_cast<Binding*>(data);
        const auto state = b->state.lock();
        auto* sender = static_cast<WebKitWebView*>(g_weak_ref_get(&b->view));
        gboolean result = TRUE;
        if (state && sender) {
          result = state->received(sender, body, reply);
        } else {
          webkit_script_message_reply_return_error_message(reply, bridgeUnauthorized);
        }
        if (sender) g_object_unref(sender);
        return result;
      }),
      binding,
      +[](gpointer data, GClosure*) {
        auto* b = static_cast<Binding*>(data);
        g_weak_ref_clear(&b->view);
        delete b;
      },
      GConnectFlags(0));
  // The manager is kept referenced so that detach can still disconnect and unregister on it later.
  g_object_ref(manager);
  attachments.push_back({view, manager, handler, inFocusWorld});
}

void ScriptBridge::State::detach(WebKitWebView* view) {
  // Every attachment of the view is removed, not only the first, and its world decides which
  // registration is undone.
  for (auto it = attachments.begin(); it != attachments.end();) {
    if (it->view != view) {
      ++it;
      continue;
    }
    g_signal_handler_disconnect(it->manager, it->handler);
    webkit_user_content_manager_unregister_script_message_handler(it->manager, handlerName,
                                                                  it->focusWorld ? focusWorld : nullptr);
    g_object_unref(it->manager);
    it = attachments.erase(it);
  }
  // The view loses its role too; for the settings view the window goes with it, so chooseFolder
  // refuses from then on.
  if (mainView == view) mainView = nullptr;
  if (settingsView == view) {
    settingsView = nullptr;
    settingsWindow = nullptr;
  }
}

gboolean ScriptBridge::State::received(WebKitWebView* view, JSCValue* body, WebKitScriptMessageReply* reply) {
  ++handled;
  // The role is decided by pointer identity against the views attachMain and attachSettings
  // recorded.
  const BridgeViewRole role = view == mainView       ? BridgeViewRole::main
                              : view == settingsView ? BridgeViewRole::settings
                                                     : BridgeViewRole::other;
  // readFrame may be absent; bridgeSender weighs it with the role and the committed URL, and may
  // yield no sender.
  const std::optional<BridgeSender> sender = bridgeSender(role, readFrame(body), CommittedPage::of(view).url());
  auto answer = std::make_shared<BridgeReply>(std::make_unique<WebKitReplySink>(reply, jsc_value_get_context(body)));
  // Keeps the dispatcher alive through a handler that detaches this view.
  const auto keep = self.lock();
  dispatcher.handle(sender, readMessage(body), std::move(answer), std::make_shared<ViewSurface>(self, view));
  // TRUE tells WebKit the reply is taken; the sink answers it, perhaps later.
  return TRUE;
}

void ScriptBridge::State::send(const Json& payload, WebKitWebView* target, bool local) {
  if (!target) return;
  // Session activity is reported only for the main view; pushes to other views leave it absent.
  std::optional<bool> sessionActive;
  if (target == mainView) {
    const auto workspace = host.workspace();
    sessionActive = workspace && workspace->sessionActive();
  }
  const Json full = PagePush::payload(payload, viewIsForeground(target), sessionActive,
                                      BridgeDispatcher::windowPreferences(host.windowState(), host.pinned()),
                                      host.darkAppearance());
  const std::optional<std::string> script = PagePush::script(full);
  // A payload PagePush cannot turn into a script is not sent at all.
  if (!script) return;
  // `local` picks the page's own world, where the settings view's handler lives; otherwise the
  // focus world of the main view.
  webkit_web_view_evaluate_javascript(target, script->c_str(), static_cast<gssize>(script->size()),
                                      local ? nullptr : focusWorld, nullptr, nullptr, nullptr, nullptr);
}

void ScriptBridge::State::applyStorageChanges(const Json& records) {
  // Records that are not an object, or an empty object, push nothing.
  if (!records.is_object() || records.empty()) return;
  const Json payload{{"changes", records}};
  send(payload, mainView, false);
  send(payload, settingsView, true);
  // The workspace is told only when the records concern it and a workspace exists.
  if (PagePush::concernsWorkspace(records)) {
    if (const auto workspace = host.workspace()) workspace->preferencesChanged();
  }
}

// `self` is set right after construction, before any binding or surface could take a weak copy.
ScriptBridge::ScriptBridge(BridgeHost& host) : state_(std::make_shared<State>(host)) { state_->self = state_; }

// detach erases every attachment of the front view, so each pass removes at least one entry and
// the loop ends.
ScriptBridge::~ScriptBridge() {
  while (!state_->attachments.empty()) state_->detach(state_->attachments.front().view);
}

void ScriptBridge::attachMain(WebKitWebView* view) {
  // A different main view replaces the old one, whose handler is detached first; the same view is
  // simply re-attached.
  if (state_->mainView && state_->mainView != view) state_->detach(state_->mainView);
  state_->attach(view, true);
  state_->mainView = view;
}

void ScriptBridge::attachSettings(WebKitWebView* view, GtkWindow* window) {
  // As with the main view, a new settings view detaches the old one; the window is recorded after
  // attach so detach cannot clear it.
  if (state_->settingsView && state_->settingsView != view) state_->detach(state_->settingsView);
  state_->attach(view, false);
  state_->settingsView = view;
  state_->settingsWindow = window;
}

void ScriptBridge::detach(WebKitWebView* view) { state_->detach(view); }

WebKitWebView* ScriptBridge::mainView() const { return state_->mainView; }
WebKitWebView* ScriptBridge::settingsView() const { return state_->settingsView; }

void ScriptBridge::send(const Json& payload, WebKitWebView* target, bool local) { state_->send(payload, target, local); }

// The main view gets the push in the focus world, the settings view in its page's own world; a
// missing view is skipped.
void ScriptBridge::sendToPages(const Json& payload) {
  state_->send(payload, state_->mainView, false);
  state_->send(payload, state_->settingsView, true);
}

void ScriptBridge::applyStorageChanges(const Json& records) { state_->applyStorageChanges(records); }

Json ScriptBridge::windowPreferences() const {
  return BridgeDispatcher::windowPreferences(state_->host.windowState(), state_->host.pinned());
}

Json ScriptBridge::installationPreferences() const { return BridgeDispatcher::installationPreferences(state_->host); }

bool ScriptBridge::foreground(WebKitWebView* view) { return viewIsForeground(view); }

std::uint64_t ScriptBridge::handledMessages() const { return state_->handled; }

}  // namespace mrf
