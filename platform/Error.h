#pragma once
// A portable {domain, code} error whose values follow the macOS ones the design
// uses, with explicit classifiers from GLib errors and errno.
#include <string>

typedef struct _GError GError;

namespace mrf {

namespace errordomain {
inline constexpr const char* url = "NSURLErrorDomain";
inline constexpr const char* cocoa = "NSCocoaErrorDomain";
inline constexpr const char* posix = "NSPOSIXErrorDomain";
inline constexpr const char* webKit = "WebKitErrorDomain";
}  // namespace errordomain

// NSURLErrorDomain codes.
namespace urlerror {
inline constexpr long unknown = -1;
inline constexpr long cancelled = -999;
inline constexpr long badURL = -1000;
inline constexpr long timedOut = -1001;
inline constexpr long unsupportedURL = -1002;
inline constexpr long cannotFindHost = -1003;
inline constexpr long cannotConnectToHost = -1004;
inline constexpr long networkConnectionLost = -1005;
inline constexpr long dnsLookupFailed = -1006;
inline constexpr long httpTooManyRedirects = -1007;
inline constexpr long resourceUnavailable = -1008;
inline constexpr long notConnectedToInternet = -1009;
inline constexpr long redirectToNonExistentLocation = -1010;
inline constexpr long badServerResponse = -1011;
inline constexpr long userCancelledAuthentication = -1012;
inline constexpr long userAuthenticationRequired = -1013;
inline constexpr long zeroByteResource = -1014;
inline constexpr long cannotDecodeRawData = -1015;
inline constexpr long cannotDecodeContentData = -1016;
inline constexpr long cannotParseResponse = -1017;
inline constexpr long internationalRoamingOff = -1018;
inline constexpr long callIsActive = -1019;
inline constexpr long dataNotAllowed = -1020;
inline constexpr long fileDoesNotExist = -1100;
inline constexpr long fileIsDirectory = -1101;
inline constexpr long noPermissionsToReadFile = -1102;
inline constexpr long dataLengthExceedsMaximum = -1103;
inline constexpr long secureConnectionFailed = -1200;
inline constexpr long serverCertificateHasBadDate = -1201;
inline constexpr long serverCertificateUntrusted = -1202;
inline constexpr long serverCertificateHasUnknownRoot = -1203;
inline constexpr long serverCertificateNotYetValid = -1204;
inline constexpr long clientCertificateRejected = -1205;
inline constexpr long clientCertificateRequired = -1206;
inline constexpr long cannotCreateFile = -3000;
inline constexpr long cannotOpenFile = -3001;
inline constexpr long cannotWriteToFile = -3003;
inline constexpr long cannotMoveFile = -3005;
}  // namespace urlerror

// NSCocoaErrorDomain codes.
namespace cocoaerror {
inline constexpr long fileNoSuchFile = 4;
inline constexpr long fileLocking = 255;
inline constexpr long fileReadUnknown = 256;
inline constexpr long fileReadNoPermission = 257;
inline constexpr long fileReadInvalidFileName = 258;
inline constexpr long fileReadCorruptFile = 259;
inline constexpr long fileReadNoSuchFile = 260;
inline constexpr long fileReadTooLarge = 263;
inline constexpr long fileWriteUnknown = 512;
inline constexpr long fileWriteNoPermission = 513;
inline constexpr long fileWriteInvalidFileName = 514;
inline constexpr long fileWriteFileExists = 516;
inline constexpr long fileWriteVolumeReadOnly = 642;
inline constexpr long fileWriteOutOfSpace = 640;
inline constexpr long userCancelled = 3072;
inline constexpr long propertyListReadCorrupt = 3840;
}  // namespace cocoaerror

struct PortableError {
  std::string domain;
  long code = 0;
  std::string description;  // for logs and "error's description" texts; never a secret

  bool is(const char* d, long c) const { return domain == d && code == c; }
  bool isCancellation() const;
  bool operator==(const PortableError& o) const { return domain == o.domain && code == o.code; }
};

// GIO, GResolver, GTLS, libsoup and WebKit errors -> URL/WebKit domain codes;
// anything unknown keeps its GLib quark name as domain.
PortableError classifyGError(const GError* error);
// The GTlsCertificateFlags of a refused server certificate -> the certificate
// codes (bad date, not yet valid, unknown root; untrusted for the rest).
PortableError classifyCertificateErrors(unsigned flags);
// errno from a file operation -> NSCocoaErrorDomain file codes where one exists,
// NSPOSIXErrorDomain otherwise. `writing` picks the write-side Cocoa codes.
PortableError classifyErrno(int err, bool writing = false);
// The raw errno as NSPOSIXErrorDomain.
PortableError posixError(int err);

// Exception that carries a PortableError.
struct SystemError : std::exception {
  explicit SystemError(PortableError e) : error(std::move(e)) {}
  const char* what() const noexcept override { return error.description.c_str(); }
  PortableError error;
};

}  // namespace mrf
