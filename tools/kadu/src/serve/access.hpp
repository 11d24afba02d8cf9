#pragma once

// Who may talk to the explorer's server: a request must carry the token the
// server printed, and name the server by a host it answers to, so that
// another page in the same browser (or a DNS name rebound to 127.0.0.1)
// cannot read a capture.

#include <cstdint>
#include <string>
#include <string_view>

namespace kadu_tool::serve {

// 128 bits from the kernel's random source (getrandom), as 32 lower-case hex
// digits.
[[nodiscard]] std::string make_token();

// Whether `given` is `token`, compared in time independent of where they
// differ, so that the time of a refusal tells nothing of the token.
[[nodiscard]] bool token_matches(std::string_view given, std::string_view token) noexcept;

// Whether a request's Host header `host` names the server listening on
// `port`: 127.0.0.1, localhost or [::1] with that port, or `listen_host`
// (the --host given) with it. Names compare without regard to case.
[[nodiscard]] bool host_allowed(std::string_view host, std::string_view listen_host,
                                std::uint16_t port);

}  // namespace kadu_tool::serve
