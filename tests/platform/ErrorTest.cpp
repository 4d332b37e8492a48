/*
 * Tests how GLib, libsoup, WebKit, certificate and errno failures map onto PortableError domains
 * and codes. Known system domains become url-domain codes, WebKit policy errors stay in their own
 * domain, and codes with no mapping keep their quark name and raw number. Besides the tables, real
 * GIO failures (a cancelled query and a refused loopback connection) are classified.
 * PortableError's cancellation check and equality, and SystemError's message, are checked too.
 */
#include "platform/Error.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>

namespace mrf {
namespace {

// One table row: the GError domain and code fed in, and the domain string and code classifyGError
// should produce.
struct GErrorCase {
  GQuark domain;
  int code;
  std::string expectedDomain;
  long expectedCode;
};

TEST(ClassifyGError, MapsSystemDomainsOntoUrlCodes) {
  // WebKit's error domains are obtained by quark name, so the table needs no WebKit headers.
  const GQuark webKitNetwork = g_quark_from_static_string("WebKitNetworkError");
  const GQuark webKitPolicy = g_quark_from_static_string("WebKitPolicyError");
  const GQuark webKitDownload = g_quark_from_static_string("WebKitDownloadError");
  const std::string url = errordomain::url;
  // Rows with no url mapping, such as G_IO_ERROR_WOULD_MERGE or an unknown quark, expect the
  // quark's own name as domain and the raw code. WebKit policy codes stay in the webKit domain.
  const GErrorCase cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, url, urlerror::cancelled},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, url, urlerror::timedOut},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, url, urlerror::cannotConnectToHost},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, url, urlerror::networkConnectionLost},
      {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, url, urlerror::networkConnectionLost},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, url, urlerror::notConnectedToInternet},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, url, urlerror::cannotConnectToHost},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, url, urlerror::cannotFindHost},
      {G_IO_ERROR, G_IO_ERROR_PROXY_NEED_AUTH, url, urlerror::userAuthenticationRequired},
      {G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, url, urlerror::dataLengthExceedsMaximum},
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, url, urlerror::fileDoesNotExist},
      {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, url, urlerror::noPermissionsToReadFile},
      {G_IO_ERROR, G_IO_ERROR_WOULD_MERGE, "g-io-error-quark", G_IO_ERROR_WOULD_MERGE},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, url, urlerror::cannotFindHost},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, url, urlerror::cannotFindHost},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, url, urlerror::serverCertificateUntrusted},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, url, urlerror::secureConnectionFailed},
      {G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, url, urlerror::networkConnectionLost},  // reset during the handshake
      {G_TLS_ERROR, G_TLS_ERROR_MISC, url, urlerror::secureConnectionFailed},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, url, urlerror::httpTooManyRedirects},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, url, urlerror::cannotParseResponse},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION, url, urlerror::redirectToNonExistentLocation},
      {webKitNetwork, 302, url, urlerror::cancelled},
      {webKitNetwork, 301, url, urlerror::unsupportedURL},
      {webKitNetwork, 303, url, urlerror::fileDoesNotExist},
      {webKitPolicy, 102, errordomain::webKit, 102},
      {webKitPolicy, 101, errordomain::webKit, 101},
      {webKitDownload, 400, url, urlerror::cancelled},
      {g_quark_from_static_string("some-other-quark"), 7, "some-other-quark", 7},
  };
  for (const auto& c : cases) {
    // The literal message is checked as the description, showing that classification carries the
    // GError message over unchanged.
    GError* e = g_error_new_literal(c.domain, c.code, "message text");
    const PortableError p = classifyGError(e);
    EXPECT_EQ(p.domain, c.expectedDomain) << g_quark_to_string(c.domain) << " " << c.code;
    EXPECT_EQ(p.code, c.expectedCode) << g_quark_to_string(c.domain) << " " << c.code;
    EXPECT_EQ(p.description, "message text");
    g_error_free(e);
  }
}

// Expected precedence in these cases: an expired date wins over an unknown root, and an unknown
// root over a bad identity. Flags with no specific mapping, even zero, fall back to
// serverCertificateUntrusted.
TEST(ClassifyCertificateErrors, DatesAndRootsBeforeTheRest) {
  const struct {
    unsigned flags;
    long code;
  } cases[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY, urlerror::serverCertificateHasUnknownRoot},
      {G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_UNKNOWN_CA, urlerror::serverCertificateHasBadDate},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, urlerror::serverCertificateNotYetValid},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, urlerror::serverCertificateUntrusted},
      {G_TLS_CERTIFICATE_REVOKED | G_TLS_CERTIFICATE_INSECURE, urlerror::serverCertificateUntrusted},
      {0, urlerror::serverCertificateUntrusted},
  };
  for (const auto& c : cases) {
    const PortableError error = classifyCertificateErrors(c.flags);
    EXPECT_TRUE(error.is(errordomain::url, c.code)) << c.flags << ": " << error.code;
  }
}

TEST(ClassifyGError, ClassifiesRealGioFailures) {
  // Cancelled before it starts.
  GCancellable* cancellable = g_cancellable_new();
  // Cancelling before the call makes g_file_query_info fail at once with a cancellation error.
  g_cancellable_cancel(cancellable);
  GFile* file = g_file_new_for_path("/");
  GError* error = nullptr;
  EXPECT_FALSE(g_file_query_info(file, "*", G_FILE_QUERY_INFO_NONE, cancellable, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(classifyGError(error).isCancellation());
  g_clear_error(&error);
  g_object_unref(file);
  g_object_unref(cancellable);

  // A loopback port that nobody listens on: bind one, learn its number, close it.
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system choose a free port.
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  ASSERT_TRUE(g_socket_bind(socket, any, FALSE, nullptr));
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  // Closing the socket leaves the port with no listener, so the connect below is expected to be
  // refused and to map to cannotConnectToHost.
  g_socket_close(socket, nullptr);
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* connection = g_socket_client_connect_to_host(client, "127.0.0.1", port, nullptr, &error);
  EXPECT_EQ(connection, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(classifyGError(error).is(errordomain::url, urlerror::cannotConnectToHost)) << error->message;
  g_clear_error(&error);
  g_object_unref(client);
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_object_unref(socket);
}

// The writing flag picks the read or write variant of a Cocoa file code. Errnos with no file
// mapping, like EIO and EXDEV, stay in the posix domain with the errno as code.
TEST(ClassifyErrno, PicksCocoaFileCodesElsePosix) {
  const struct {
    int err;
    bool writing;
    std::string domain;
    long code;
  } cases[] = {
      {ENOENT, false, errordomain::cocoa, cocoaerror::fileReadNoSuchFile},
      {ENOENT, true, errordomain::cocoa, cocoaerror::fileNoSuchFile},
      {EACCES, false, errordomain::cocoa, cocoaerror::fileReadNoPermission},
      {EPERM, true, errordomain::cocoa, cocoaerror::fileWriteNoPermission},
      {ENOSPC, true, errordomain::cocoa, cocoaerror::fileWriteOutOfSpace},
      {EROFS, true, errordomain::cocoa, cocoaerror::fileWriteVolumeReadOnly},
      {EEXIST, true, errordomain::cocoa, cocoaerror::fileWriteFileExists},
      {EFBIG, false, errordomain::cocoa, cocoaerror::fileReadTooLarge},
      {ENAMETOOLONG, true, errordomain::cocoa, cocoaerror::fileWriteInvalidFileName},
      {EIO, false, errordomain::posix, EIO},
      {EXDEV, true, errordomain::posix, EXDEV},
  };
  for (const auto& c : cases) {
    const PortableError p = classifyErrno(c.err, c.writing);
    EXPECT_EQ(p.domain, c.domain) << c.err;
    EXPECT_EQ(p.code, c.code) << c.err;
    EXPECT_FALSE(p.description.empty());
  }
  // A real failed open feeds the live errno in; with the writing flag left out, the read variant
  // is expected.
  EXPECT_EQ(::open("/nonexistent-mrf-path/x", O_RDONLY), -1);
  EXPECT_TRUE(classifyErrno(errno).is(errordomain::cocoa, cocoaerror::fileReadNoSuchFile));
  // posixError keeps the posix domain even for ENOENT, which classifyErrno maps to a Cocoa code.
  EXPECT_TRUE(posixError(ENOENT).is(errordomain::posix, ENOENT));
}

TEST(PortableError, KnowsCancellations) {
  EXPECT_TRUE((PortableError{errordomain::url, urlerror::cancelled, ""}).isCancellation());
  // WebKit code 102 counts as a cancellation while 101 does not.
  EXPECT_TRUE((PortableError{errordomain::webKit, 102, ""}).isCancellation());
  EXPECT_TRUE((PortableError{errordomain::cocoa, cocoaerror::userCancelled, ""}).isCancellation());
  EXPECT_FALSE((PortableError{errordomain::url, urlerror::timedOut, ""}).isCancellation());
  EXPECT_FALSE((PortableError{errordomain::webKit, 101, ""}).isCancellation());
  EXPECT_FALSE((PortableError{errordomain::posix, -999, ""}).isCancellation());
  // Equality ignores the description: the same domain and code compare equal.
  EXPECT_EQ((PortableError{errordomain::url, -1, "a"}), (PortableError{errordomain::url, -1, "b"}));
  const SystemError thrown(PortableError{errordomain::posix, EIO, "disk"});
  // SystemError's what() returns the wrapped description.
  EXPECT_STREQ(thrown.what(), "disk");
}

}  // namespace
}  // namespace mrf
