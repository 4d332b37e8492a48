/*
 * Connects a BundleResources server to WebKit's custom-scheme handling. Registration stores a
 * heap-held shared_ptr as the callback data. Each request becomes an optional URI and method and
 * is answered synchronously. It then finishes either with a GError or with an in-memory body
 * stream and content type.
 */
#include "web/gui/BundleResourcesScheme.h"

#include <webkit/webkit.h>

namespace mrf {
namespace {

// Errors reach WebKit as GErrors whose domain quark is the portable domain name,
// so the load-failed path classifies them back to the same {domain, code}.
GError* toGError(const PortableError& error) {
  GQuark domain = g_quark_from_string(error.domain.c_str());
  return g_error_new_literal(domain, static_cast<gint>(error.code), error.description.c_str());
}

void onRequest(WebKitURISchemeRequest* request, gpointer data) {
  // The user data is the shared_ptr allocated in registerBundleResources, which its destroy
  // callback deletes.
  answerSchemeRequest(*static_cast<std::shared_ptr<const BundleResources>*>(data)->get(), request);
}

}  // namespace

void answerSchemeRequest(const BundleResources& resources, WebKitURISchemeRequest* request) {
  std::optional<std::string> uri;
  // A null URI or method from WebKit reaches answer() as nullopt, not as an empty string.
  if (const char* text = webkit_uri_scheme_request_get_uri(request)) uri = text;
  std::optional<std::string> method;
  if (const char* text = webkit_uri_scheme_request_get_http_method(request)) method = text;

  BundleResources::Answer answer = resources.answer(uri, method);
  if (!answer.response) {
    // Without a response, the answer's error is dereferenced, so answer() must supply one in that
    // case.
    GError* error = toGError(*answer.error);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  BundleResources::Response& response = *answer.response;
  const auto length = static_cast<gint64>(response.body.size());
  // g_bytes_new copies the body, so the stream does not depend on response. The stream keeps its
  // own reference, which lets the local one go at once.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  std::string contentType = response.mimeType;
  // For example, "text/html" with encoding "utf-8" becomes "text/html; charset=utf-8".
  if (response.textEncodingName) contentType += "; charset=" + *response.textEncodingName;
  // A plain (not HTTP) answer: no status, no headers.
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_content_type(reply, contentType.c_str());
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
}

void registerBundleResources(WebKitWebContext* context, std::shared_ptr<const BundleResources> resources) {
  // The heap copy keeps the server alive while the context holds the registration. The lambda
  // deletes it when WebKit releases the user data.
  auto* holder = new std::shared_ptr<const BundleResources>(std::move(resources));
  webkit_web_context_register_uri_scheme(
      context, BundleResources::scheme, &onRequest, holder,
      [](gpointer data) { delete static_cast<std::shared_ptr<const BundleResources>*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, BundleResources::scheme);
  webkit_security_manager_register_uri_scheme_as_local(security, BundleResources::scheme);
}

}  // namespace mrf
