#pragma once
// Where the updater looks. Built-in defaults come from the build; the
// environment may replace them (used for staging servers and by the tests).

#include <string>

namespace kelvo::updater {

struct Settings {
  // host[:port] of the release API; the query goes to
  // https://<api_host>/api/v1/services/<slug>.
  std::string api_host;
  // host[:port] that release files must be served from; a download address
  // on any other host is refused.
  std::string download_host;
  // A PEM file of further certificate authorities to trust in addition to the
  // system's store. Empty: the system store alone. There is deliberately no
  // setting that weakens verification.
  std::string extra_ca_file;
};

// The build's defaults.
Settings default_settings();

// The defaults with KELVO_UPDATER_API_HOST, KELVO_UPDATER_DOWNLOAD_HOST and
// KELVO_UPDATER_EXTRA_CA applied when set and not empty.
Settings settings_from_environment();

}  // namespace kelvo::updater
