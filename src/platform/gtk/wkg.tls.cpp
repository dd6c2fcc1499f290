/*
 * Checks server certificates against one extra authority, using GLib's own verification. Without
 * an authority, every check fails and no names are returned.
 */
#include "platform/gtk/wkg.tls.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/gtk/compat.h"

namespace halverd::platform::gtk {

Result<ExtraTrust> ExtraTrust::from_pem(std::string_view pem) {
  ExtraTrust trust;
  if (pem.empty()) return trust;
  GErrorPtr error;
  // The length is passed because a string_view need not end in a NUL.
  GTlsCertificate* certificate =
      g_tls_certificate_new_from_pem(pem.data(), gssize(pem.size()), error.out());
  if (!certificate) {
    return fail(
        fmt::format("invalid extra CA certificate: {}", error ? error->message : "unknown error"));
  }
  trust.authority_ = GObjectPtr<GTlsCertificate>::adopt(certificate);
  return trust;
}

bool ExtraTrust::verifies(GTlsCertificate* certificate, const std::string& host) const {
  if (!authority_ || !certificate || host.empty()) return false;
  auto identity = GObjectPtr<GSocketConnectable>::adopt(g_network_address_new(host.c_str(), 0));
  // The result is a set of error flags, so one problem, such as expiry or a wrong host, is enough
  // to refuse.
  return g_tls_certificate_verify(certificate, identity.get(), authority_.get()) == 0;
}

std::vector<std::string> ExtraTrust::verified_identities(GTlsCertificate* certificate,
                                                         const std::string& host) const {
  std::vector<std::string> out;
  // The host decides first: if it fails, no other name is tried. A host covered only by
  // "*.example.org" is still returned, though the wildcard itself is skipped below.
  if (!verifies(certificate, host)) return out;
  out.push_back(host);
  for (auto& name : compat::certificate_identities(certificate)) {
    if (std::ranges::find(out, name) != out.end()) continue;
    // Wildcard names are not hosts one can be allowed for.
    if (name.find('*') != std::string::npos) continue;
    if (verifies(certificate, name)) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace halverd::platform::gtk
