/*
 * Formats a load state as its kind name, followed by the quoted error message in parentheses if
 * there is one.
 */
#include "fw/asset/load_state.hpp"


namespace fw {

void fw_debug(std::string& out, const LoadState& s) {
  out += enum_name(s.kind);
  if (s.error) {
    out += "(\"";
    out += s.error->message;
    out += "\")";
  }
}

}  // namespace fw
