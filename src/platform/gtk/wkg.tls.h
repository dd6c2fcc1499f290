#pragma once

// Trust in one extra certificate authority for webviews, besides the system store.
//
// WebKitGTK 4.1 gives no way to add an authority to the network process's trust store. What it
// does give: a main-frame load that fails TLS verification reports the presented certificate
// (load-failed-with-tls-errors), and a certificate can be allowed for a host. So a failed load
// is checked here, in this process, against the extra authority alone and the host's identity
// (g_tls_certificate_verify); only a certificate that passes is allowed, for that host and for the
// other names it is issued for that also pass, and the load is made again. Anything else keeps
// the engine's error. The system store is untouched and stays the first check.

#include <gio/gio.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "support/result.h"

namespace halverd::platform::gtk {

class ExtraTrust {
 public:
  ExtraTrust() = default;
  // Empty PEM: no extra authority.
  static Result<ExtraTrust> from_pem(std::string_view pem);

  bool empty() const { return !authority_; }
  // The certificate chains to the extra authority, is within its validity period and is
  // issued for host.
  bool verifies(GTlsCertificate* certificate, const std::string& host) const;
  // Of the names the certificate is issued for, those it verifies for (host first, when it does).
  std::vector<std::string> verified_identities(GTlsCertificate* certificate,
                                               const std::string& host) const;

 private:
  GObjectPtr<GTlsCertificate> authority_;
};

}  // namespace halverd::platform::gtk
