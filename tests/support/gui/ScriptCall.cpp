/*
 * Runs JavaScript in a WebKitWebView and turns the main loop until the answer arrives or a limit
 * passes. run creates a shared ScriptAnswer and a heap Pending that pairs the matching finish
 * function with that answer. `finished` consumes Pending, fills the answer and sets `answered`.
 * When the limit passes, the call is cancelled and the answer is returned unanswered.
 */
#include "tests/support/gui/ScriptCall.h"

#include "tests/support/MainLoop.h"

#include <webkit/webkit.h>

#include <memory>

namespace mrf::test {

namespace {

using Finish = JSCValue* (*)(WebKitWebView*, GAsyncResult*, GError**);

struct Pending {
  Finish finish;
  std::shared_ptr<ScriptAnswer> answer;
};

void finished(GObject* source, GAsyncResult* result, gpointer data) {
  // `finished` owns Pending and deletes it on return, whether the script succeeded or not.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  ScriptAnswer& answer = *pending->answer;
  GError* error = nullptr;
  JSCValue* value = pending->finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    // "?" stands in when a failure comes with no GError.
    answer.error = error ? error->message : "?";
    g_clear_error(&error);
  } else {
    // undefined has no JSON form, so json stays empty for it.
    answer.undefined = jsc_value_is_undefined(value);
    if (!answer.undefined) {
      char* json = jsc_value_to_json(value, 0);
      answer.json = json ? json : "";
      g_free(json);
    }
    // text is filled for every value, undefined included.
    char* text = jsc_value_to_string(value);
    answer.text = text ? text : "";
    g_free(text);
    g_object_unref(value);
  }
  answer.answered = true;
}

template <typename Start>
ScriptAnswer run(Finish finish, std::chrono::milliseconds limit, Start start) {
  auto answer = std::make_shared<ScriptAnswer>();
  GCancellable* cancel = g_cancellable_new();
  start(cancel, new Pending{finish, answer});
  // On time-out the call is cancelled; the shared answer keeps a late callback writing to heap
  // state, not this frame.
  if (!runUntil([&] { return answer->answered; }, limit)) g_cancellable_cancel(cancel);
  g_object_unref(cancel);
  // A copy is returned, so `answered` tells a time-out apart from a result.
  return *answer;
}

}  // namespace

ScriptAnswer callFunction(WebKitWebView* view, const std::string& body, const char* world,
                          std::chrono::milliseconds limit) {
  return run(webkit_web_view_call_async_javascript_function_finish, limit, [&](GCancellable* cancel, Pending* p) {
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, world, nullptr, cancel, finished,
                                                   p);
  });
}

ScriptAnswer evaluateScript(WebKitWebView* view, const std::string& script, const char* world,
                            std::chrono::milliseconds limit) {
  return run(webkit_web_view_evaluate_javascript_finish, limit, [&](GCancellable* cancel, Pending* p) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, world, nullptr, cancel, finished, p);
  });
}

}  // namespace mrf::test
