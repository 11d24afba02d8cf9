/*
 * Makes the token and decides whether a request's token and Host value are accepted. The functions
 * share no state: the caller keeps what make_token returns and hands it back to token_matches, and
 * gives host_allowed the port. A Host value loses its port first, then its name is compared with
 * three loopback names and the listen host.
 */
#include "serve/access.hpp"

#include <fmt/format.h>

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <random>

namespace kadu_tool::serve {

std::string make_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may give fewer bytes than asked, so the loop asks for the rest; an interrupted call
  // leaves `filled` as it was and is tried again.
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // No kernel source (a very old kernel, a seccomp filter): the
      // library's own device, which reads /dev/urandom where it can.
      std::random_device device("/dev/urandom");
      for (; filled < bytes.size(); ++filled) {
        bytes[filled] = static_cast<unsigned char>(device());
      }
    }
  }
  std::string token;
  for (const unsigned char byte : bytes) {
    // The padding keeps a leading zero: byte 10 gives 0a, so 16 bytes make 32 characters.
    token += fmt::format("{:02x}", byte);
  }
  return token;
}

bool token_matches(std::string_view given, std::string_view token) noexcept {
  if (given.size() != token.size()) {
    return false;
  }
  unsigned char difference = 0;
  for (std::size_t index = 0; index < token.size(); ++index) {
    // A differing bit, once set, stays set, so the loop needs no early exit.
    difference |= static_cast<unsigned char>(given[index] ^ token[index]);
  }
  return difference == 0;
}

namespace {

bool same_name(std::string_view left, std::string_view right) {
  return std::ranges::equal(left, right, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// `host` as a Host header names it: an IPv6 address in brackets.
std::string header_host(std::string_view host) {
  // ::1 becomes [::1]; a host already in brackets stays as it is.
  return host.find(':') != std::string_view::npos && !host.starts_with('[')
             ? fmt::format("[{}]", host)
             : std::string(host);
}

}  // namespace

bool host_allowed(std::string_view host, std::string_view listen_host, std::uint16_t port) {
  const std::string suffix = fmt::format(":{}", port);
  // With port 8080, LOCALHOST:8080 leaves LOCALHOST, which matches; a value without the port is
  // refused.
  if (!host.ends_with(suffix)) {
    return false;
  }
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  const std::array<std::string, 4> allowed = {"127.0.0.1", "localhost", "[::1]",
                                              header_host(listen_host)};
  return std::ranges::any_of(allowed,
                             [&](const std::string& known) { return same_name(name, known); });
}

}  // namespace kadu_tool::serve
