/*
 * Maps a thrown exception to an UpdateErrorValue, then builds the title, guidance and technical
 * text the user sees from that value. updateErrorValue rethrows the pointer and tries handlers in
 * order, from the project's own error types down to std::exception, so the first match decides.
 * The UpdateFailure constructor branches on which variant alternative it holds, and
 * internetDateTime stamps the technical text.
 */
#include "update/UpdateFailure.h"

#include "platform/Crypto.h"
#include "platform/Json.h"
#include "update/WebBase64.h"

#include <ctime>

namespace mrf {

UpdateErrorValue updateErrorValue(std::exception_ptr error) {
  // A null pointer becomes an unknown error with an empty domain, code 0 and no text.
  if (!error) return PortableError{"", 0, ""};
  try {
    std::rethrow_exception(error);
  } catch (const InstallIssueError& e) {
    return e.issue;
  } catch (const UpdateException& e) {
    return e.error;
  } catch (const SystemError& e) {
    return e.error;
  } catch (const JsonError& e) {
    return PortableError{errordomain::cocoa, cocoaerror::propertyListReadCorrupt, e.what()};
  } catch (const WebBase64Error& e) {
    return PortableError{"WebBase64Error", WebBase64Error::code, e.what()};
  } catch (const crypto::CryptoError& e) {
    return PortableError{"CryptoKit.CryptoKitError", e.code, e.what()};
  } catch (const std::exception& e) {
    return PortableError{"", 0, e.what()};
  } catch (...) {
    return PortableError{"", 0, ""};
  }
}

PortableError cancellationError() {
  return PortableError{errordomain::cocoa, cocoaerror::userCancelled, "cancelled"};
}

std::string internetDateTime(std::chrono::system_clock::time_point date) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(date));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

UpdateFailure::UpdateFailure(const UpdateErrorValue& error, std::chrono::system_clock::time_point date) {
  std::string code;
  if (const auto* issue = std::get_if<InstallIssue>(&error)) {
    // Permission and location issues share one title, a running copy has its own, and every other
    // issue gets a general title.
    if (*issue == InstallIssue::permission || *issue == InstallIssue::location) {
      title = "安装位置暂不可写";
    } else if (*issue == InstallIssue::running) {
      title = "另一个版本仍在运行";
    } else {
      title = "安装尚未完成";
    }
    guidance = message(*issue);
    // Codes look like "install.running" or "verification.invalidManifest".
    code = std::string("install.") + caseName(*issue);
  } else if (const auto* update = std::get_if<UpdateError>(&error)) {
    title = "更新文件无法验证";
    guidance = "版本信息或安装包未通过安全校验。未安装，也不会覆盖当前版本；可稍后重试或从官网下载。";
    code = std::string("verification.") + caseName(*update);
  } else {
    const auto& system = std::get<PortableError>(error);
    if (system.domain == errordomain::url) {
      // URL-domain codes from -1204 to -1200 get the secure-connection title; any other URL code
      // gets the network title. Both show the domain and code.
      if (system.code >= -1204 && system.code <= -1200) {
        title = "更新安全连接未建立";
        guidance = "请检查网络或代理后重试。不会跳过证书验证，当前版本仍可使用。";
      } else {
        title = "更新网络连接未完成";
        guidance = "检查网络后重试，或稍后从官网下载；当前版本和登录仍保留。";
      }
      code = system.domain + " · " + std::to_string(system.code);
    } else {
      title = "更新暂未完成";
      guidance = "可重试或从官网下载。当前版本、登录与设置仍保留。";
      // Errors outside the URL domain show only their code under a fixed "update.unexpected"
      // prefix; the domain is left out.
      code = "update.unexpected · " + std::to_string(system.code);
    }
  }
  technical = title + "\n技术码：" + code + "\n时间：" + internetDateTime(date) +
              "\n未记录账号、令牌、网址参数或文件路径。";
}

}  // namespace mrf
