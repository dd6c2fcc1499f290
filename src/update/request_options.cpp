/*
 * Maps the updater's request options onto HTTP client settings; headers and the archive size limit
 * are not carried over.
 */
#include "update/request_options.h"

#include "shell/deployment.h"

namespace halverd::update {

HttpClientOptions http_client_options(const UpdateRequestOptions& options) {
  HttpClientOptions out;
  out.timeout = options.timeout;
  if (options.proxy) out.proxy = options.proxy->href();
  // Without stall limits, the client's own defaults stay in place.
  if (options.stall) {
    out.connect_timeout = options.stall->connect_timeout;
    out.low_speed_bytes = options.stall->low_speed_bytes;
    out.low_speed_time = options.stall->low_speed_time;
  }
  out.extra_ca_pem = std::string(shell::deployment().extra_ca_pem);
  return out;
}

}  // namespace halverd::update
