#include "serve/access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <random>

namespace kadu_tool::serve {

std::string make_token() {
  // libstdc++'s random_device reads getrandom (or /dev/urandom): a real
  // random source, not a seeded generator.
  std::random_device source;
  std::string token;
  for (int word = 0; word < 4; ++word) {
    token += fmt::format("{:08x}", static_cast<std::uint32_t>(source()));
  }
  return token;
}

bool token_matches(std::string_view given, std::string_view token) noexcept {
  if (given.size() != token.size()) {
    return false;
  }
  unsigned char difference = 0;
  for (std::size_t index = 0; index < token.size(); ++index) {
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
  return host.find(':') != std::string_view::npos && !host.starts_with('[')
             ? fmt::format("[{}]", host)
             : std::string(host);
}

}  // namespace

bool host_allowed(std::string_view host, std::string_view listen_host, std::uint16_t port) {
  const std::string suffix = fmt::format(":{}", port);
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
