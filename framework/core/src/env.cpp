/*
 * Reads the process surroundings: environment variables, command-line arguments and the path of
 * the running executable. Variable text is checked as UTF-8 and sorted into absent, invalid or
 * valid, and asking a non-valid EnvValue for its text is fatal. Arguments and the path come from
 * Linux's /proc and are returned as raw bytes, unchecked.
 */
#include "fw/core/env.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fw/core/fatal.hpp"

namespace fw {

const std::string& EnvValue::value() const {
  if (kind_ != Kind::Value) fatal(kind_ == Kind::Absent ? "environment variable not present"
                                                         : "environment variable was not valid unicode");
  return text_;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // n counts the continuation bytes, so the sequence's last byte sits at i + n; a text cut off
    // inside a sequence is rejected before the loop reads past its end.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

EnvValue env_var(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return EnvValue::absent();
  std::string s(v);
  if (!is_valid_utf8(s)) return EnvValue::invalid(std::move(s));
  return EnvValue::value_of(std::move(s));
}

std::vector<std::string> args_os() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument ends in a NUL, so empty arguments are kept and the last terminator adds no extra
  // one. An unreadable file gives an empty list.
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

Expected<std::string, std::string> current_exe() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return unexpected(std::string(std::strerror(errno)));
    // readlink cuts a long path silently, so a completely filled buffer may hold only part of it;
    // the size doubles until there is room to spare.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace fw
