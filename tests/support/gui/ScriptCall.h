#pragma once
// Runs a script in a real WebKitWebView and waits for its answer. The answer
// lands in state the callback holds itself, and the call is cancelled when
// the wait gives up, so a late answer never writes into a finished frame.
#include <chrono>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace mrf::test {

struct ScriptAnswer {
  bool answered = false;             // false: the wait gave up
  std::optional<std::string> error;  // the script threw or could not run
  bool undefined = false;            // it gave undefined
  std::string json;                  // its value as JSON (empty when undefined or unserialisable)
  std::string text;                  // its value as a string
};

// `body` as an async function (webkit_web_view_call_async_javascript_function)
// in `world` (nullptr: the page's own).
ScriptAnswer callFunction(WebKitWebView* view, const std::string& body, const char* world = nullptr,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(15000));

// `script` as a plain script (webkit_web_view_evaluate_javascript).
ScriptAnswer evaluateScript(WebKitWebView* view, const std::string& script, const char* world = nullptr,
                            std::chrono::milliseconds limit = std::chrono::milliseconds(15000));

}  // namespace mrf::test
