#pragma once

// Every failure of the self-update subsystem. message() is what the error displays as: in the
// log, and as the error string a page receives.

#include <string>
#include <string_view>
#include <vector>

namespace halverd::update {

enum class UpdateErrorKind {
  NoEndpoints,
  FileSystem,
  BadJson,
  NoReleaseFound,
  NoBundleLocation,
  BadUrl,
  HttpClient,
  PlatformNotFound,
  NoFallbackPlatform,
  DownloadFailed,
  SignatureRejected,
  BadBase64,
  SignatureNotText,
  BadHeader,
  DateFormatting,
  InsecureEndpoint,
  Framework,
};

class UpdateError {
 public:
  UpdateErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // FileSystem errors that came from a refused permission (the administrator path).
  bool permission_denied() const { return permission_denied_; }

  static UpdateError no_endpoints();
  static UpdateError file_system(std::string os_message, bool permission_denied = false);
  // The system's text for an errno value; EACCES and EPERM count as permission denied.
  static UpdateError from_errno(int error);
  static UpdateError bad_json(std::string reader_message);
  static UpdateError no_release_found();
  static UpdateError no_bundle_location();
  static UpdateError bad_url(std::string parser_message);
  static UpdateError http_client(std::string client_message);
  static UpdateError platform_not_found(std::string_view platform);
  static UpdateError no_fallback_platform(const std::vector<std::string>& tried);
  static UpdateError download_failed(std::string_view inner);
  static UpdateError signature_rejected(std::string minisign_message);
  static UpdateError bad_base64(std::string decoder_message);
  static UpdateError signature_not_text(std::string_view base64_text);
  static UpdateError bad_header(std::string header_message);
  static UpdateError date_formatting();
  static UpdateError insecure_endpoint();
  static UpdateError framework(std::string message);

 private:
  UpdateError(UpdateErrorKind kind, std::string message, bool permission_denied = false)
      : kind_(kind), message_(std::move(message)), permission_denied_(permission_denied) {}

  UpdateErrorKind kind_;
  std::string message_;
  bool permission_denied_ = false;
};

}  // namespace halverd::update
