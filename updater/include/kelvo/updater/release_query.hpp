#pragma once
// The single HTTPS request of a run.

#include <optional>
#include <string>

#include "kelvo/updater/settings.hpp"

namespace kelvo::updater {

struct HttpReply {
  long status = 0;
  std::string body;  // at most ANSWER_SIZE_LIMIT bytes
};

// One GET without body or extra headers. Certificates are verified against
// the system store plus `settings.extra_ca_file`; redirects are not followed
// (the redirect itself comes back as the reply); the whole exchange is bounded
// by REQUEST_TIMEOUT. Nothing on a transport or TLS error, on the time-out and
// on a body longer than ANSWER_SIZE_LIMIT.
std::optional<HttpReply> https_get(const std::string& url, const Settings& settings);

}  // namespace kelvo::updater
