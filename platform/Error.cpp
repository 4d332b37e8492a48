/*
 * Translates GLib, GIO, libsoup and WebKit errors, TLS certificate flags and errno values into
 * PortableError values whose domains and codes follow the macOS constants in the header.
 * classifyGError tries the GIO, resolver, TLS and libsoup domains through small switch helpers,
 * then matches WebKit domains by quark name, and otherwise keeps the quark name itself as the
 * domain. Descriptions carry the GLib message or the system's error text, with a null message
 * turned into an empty string.
 */
#include "platform/Error.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace mrf {

namespace {

// Expects a non-null error; classifyGError checks for null before any helper runs.
PortableError urlError(long code, const GError* e) { return {errordomain::url, code, e->message ? e->message : ""}; }

// An unlisted GIO code returns nullopt, so classifyGError falls through to the quark-name path and
// keeps GIO's own domain name and raw code.
std::optional<long> ioCode(int code) {
  switch (code) {
    case G_IO_ERROR_CANCELLED:
    case G_IO_ERROR_FAILED_HANDLED:  // already answered by the user: nothing more to report
      return urlerror::cancelled;
    case G_IO_ERROR_TIMED_OUT: return urlerror::timedOut;
    case G_IO_ERROR_HOST_NOT_FOUND: return urlerror::cannotFindHost;
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_ADDRESS_IN_USE:
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_NOT_ALLOWED:
      return urlerror::cannotConnectToHost;
    case G_IO_ERROR_NETWORK_UNREACHABLE: return urlerror::notConnectedToInternet;
    case G_IO_ERROR_CONNECTION_CLOSED:  // same value as G_IO_ERROR_BROKEN_PIPE
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_CLOSED:
    case G_IO_ERROR_PARTIAL_INPUT:  // the peer ended the stream before the message did
      return urlerror::networkConnectionLost;
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NEED_AUTH:
      return urlerror::userAuthenticationRequired;
    case G_IO_ERROR_INVALID_DATA: return urlerror::cannotDecodeContentData;
    case G_IO_ERROR_MESSAGE_TOO_LARGE: return urlerror::dataLengthExceedsMaximum;
    case G_IO_ERROR_NOT_FOUND: return urlerror::fileDoesNotExist;
    case G_IO_ERROR_IS_DIRECTORY: return urlerror::fileIsDirectory;
    case G_IO_ERROR_PERMISSION_DENIED: return urlerror::noPermissionsToReadFile;
    case G_IO_ERROR_EXISTS: return urlerror::cannotCreateFile;
    case G_IO_ERROR_NO_SPACE:
    case G_IO_ERROR_READ_ONLY:
      return urlerror::cannotWriteToFile;
    default: return std::nullopt;
  }
}

// Unlike the other helpers this one never returns nullopt: every unlisted TLS code becomes
// secureConnectionFailed, so TLS errors never reach the quark-name fallback.
std::optional<long> tlsCode(int code) {
  switch (code) {
    case G_TLS_ERROR_BAD_CERTIFICATE: return urlerror::serverCertificateUntrusted;
    case G_TLS_ERROR_CERTIFICATE_REQUIRED: return urlerror::clientCertificateRequired;
    // What glib-networking reports when the connection breaks (a reset, a
    // closed pipe) or carries no TLS during the first handshake.
    case G_TLS_ERROR_NOT_TLS: return urlerror::networkConnectionLost;
    default: return urlerror::secureConnectionFailed;
  }
}

// Unlisted libsoup codes return nullopt and fall back to the quark name.
std::optional<long> soupCode(int code) {
  switch (code) {
    case SOUP_SESSION_ERROR_PARSING: return urlerror::cannotParseResponse;
    case SOUP_SESSION_ERROR_ENCODING: return urlerror::cannotDecodeContentData;
    case SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS:
    case SOUP_SESSION_ERROR_TOO_MANY_RESTARTS:
      return urlerror::httpTooManyRedirects;
    case SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION: return urlerror::redirectToNonExistentLocation;
    case SOUP_SESSION_ERROR_REDIRECT_BAD_URI: return urlerror::badURL;
    default: return std::nullopt;
  }
}

// WebKit's error domains, matched by quark name so that no WebKit header is needed
// here. The codes of its policy and plug-in errors are those of WebKitErrorDomain.
std::optional<PortableError> webKitError(const char* domain, const GError* e) {
  // A null domain name becomes empty, which matches no WebKit name, so the result is nullopt.
  const std::string_view d = domain ? domain : "";
  const std::string message = e->message ? e->message : "";
  // Network and download codes are translated into URL-domain codes, with unknown for anything
  // unlisted, while policy and plug-in codes pass through unchanged under the WebKit domain.
  if (d == "WebKitNetworkError") {
    switch (e->code) {
      case 302: return PortableError{errordomain::url, urlerror::cancelled, message};
      case 303: return PortableError{errordomain::url, urlerror::fileDoesNotExist, message};
      case 301: return PortableError{errordomain::url, urlerror::unsupportedURL, message};
      case 300: return PortableError{errordomain::url, urlerror::networkConnectionLost, message};
      default: return PortableError{errordomain::url, urlerror::unknown, message};
    }
  }
  if (d == "WebKitPolicyError" || d == "WebKitPluginError") return PortableError{errordomain::webKit, e->code, message};
  if (d == "WebKitDownloadError") {
    switch (e->code) {
      case 400: return PortableError{errordomain::url, urlerror::cancelled, message};
      case 401: return PortableError{errordomain::url, urlerror::cannotCreateFile, message};
      default: return PortableError{errordomain::url, urlerror::unknown, message};
    }
  }
  return std::nullopt;
}

}  // namespace

bool PortableError::isCancellation() const {
  return is(errordomain::url, urlerror::cancelled) || is(errordomain::cocoa, cocoaerror::userCancelled) ||
         is(errordomain::webKit, 102);  // a load interrupted by a change of policy
}

PortableError classifyGError(const GError* error) {
  // A null error still yields a URL-domain unknown rather than failing, so callers can classify
  // without checking first.
  if (!error) return {errordomain::url, urlerror::unknown, "unknown error"};
  std::optional<long> code;
  // Resolver errors map to cannotFindHost whatever their code.
  if (error->domain == G_IO_ERROR)
    code = ioCode(error->code);
  else if (error->domain == G_RESOLVER_ERROR)
    code = urlerror::cannotFindHost;
  else if (error->domain == G_TLS_ERROR)
    code = tlsCode(error->code);
  else if (error->domain == SOUP_SESSION_ERROR)
    code = soupCode(error->code);
  if (code) return urlError(*code, error);

  // The name may be null; both uses below substitute an empty string.
  const char* domain = g_quark_to_string(error->domain);
  if (auto w = webKitError(domain, error)) return *w;
  // For example, G_IO_ERROR_FAILED, which ioCode does not list, ends here with GIO's quark name as
  // its domain and its raw code.
  return {domain ? domain : "", error->code, error->message ? error->message : ""};
}

// Flags are tested in a fixed order and the first match wins: expired together with unknown CA
// gives serverCertificateHasBadDate, and flags with none of the three, such as a bad identity,
// stay serverCertificateUntrusted.
PortableError classifyCertificateErrors(unsigned flags) {
  long code = urlerror::serverCertificateUntrusted;
  if (flags & G_TLS_CERTIFICATE_EXPIRED)
    code = urlerror::serverCertificateHasBadDate;
  else if (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED)
    code = urlerror::serverCertificateNotYetValid;
  else if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA)
    code = urlerror::serverCertificateHasUnknownRoot;
  // The description is a fixed text that does not vary with the flags.
  return {errordomain::url, code, "服务器证书不受信任。"};
}

PortableError posixError(int err) { return {errordomain::posix, err, g_strerror(err)}; }

// -1 marks "no Cocoa code"; every Cocoa file code is positive, so any mapped value replaces it.
PortableError classifyErrno(int err, bool writing) {
  long code = -1;
  // The write side maps ENOENT to the general fileNoSuchFile and adds space, read-only and
  // already-exists codes, while the read side has its own no-such-file code and a too-large code
  // for EFBIG.
  if (writing) {
    switch (err) {
      case ENOENT: code = cocoaerror::fileNoSuchFile; break;
      case EPERM:
      case EACCES: code = cocoaerror::fileWriteNoPermission; break;
      case ENAMETOOLONG: code = cocoaerror::fileWriteInvalidFileName; break;
      case ENOSPC:
      case EDQUOT: code = cocoaerror::fileWriteOutOfSpace; break;
      case EROFS: code = cocoaerror::fileWriteVolumeReadOnly; break;
      case EEXIST: code = cocoaerror::fileWriteFileExists; break;
      default: break;
    }
  } else {
    switch (err) {
      case ENOENT: code = cocoaerror::fileReadNoSuchFile; break;
      case EPERM:
      case EACCES: code = cocoaerror::fileReadNoPermission; break;
      case ENAMETOOLONG: code = cocoaerror::fileReadInvalidFileName; break;
      case EFBIG: code = cocoaerror::fileReadTooLarge; break;
      default: break;
    }
  }
  // An errno with no Cocoa counterpart, such as EIO, keeps its raw value under the POSIX domain.
  if (code < 0) return posixError(err);
  return {errordomain::cocoa, code, g_strerror(err)};
}

}  // namespace mrf
