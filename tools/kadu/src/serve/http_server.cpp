/*
 * Serves the embedded page and the API over cpp-httplib. A request passes the Host check first; an
 * /api/ path then needs the token, a known endpoint and a place in the work gate before respond()
 * runs, while other paths are looked up in the embedded files without a token. State holds what
 * the handlers share across connection threads. bind() must succeed before run() and url(), since
 * it sets the port that the Host check and the address use.
 */
#include "serve/http_server.hpp"

#include "serve/access.hpp"
#include "serve/assets.hpp"
#include "serve/handlers.hpp"
#include "serve/parameters.hpp"
#include "serve/work_gate.hpp"

#include <kadu_io/message_text.hpp>

#include <fmt/format.h>
#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

namespace kadu_tool::serve {

namespace {

// Parameters the server reads itself and never hands to an endpoint.
constexpr std::string_view k_token = "token";
constexpr std::string_view k_lane = "lane";
constexpr std::string_view k_seq = "seq";
constexpr std::string_view k_token_header = "X-Kadu-Token";

// Moves the body: a whole-capture timeline is tens of megabytes.
void send(httplib::Response& out, Response response) {
  out.status = response.status;
  out.body = std::move(response.body);
  out.set_header("Content-Type", response.content_type);
}

// The one value of parameter `name`, nothing when absent; an error text when
// it is given more than once.
std::expected<std::optional<std::string>, std::string> single(const httplib::Request& request,
                                                              std::string_view name) {
  // The parameters are a multimap, so equal_range finds every copy of the name; an empty range
  // means it is absent.
  const auto [first, end] = request.params.equal_range(std::string(name));
  if (first == end) {
    return std::nullopt;
  }
  if (std::next(first) != end) {
    return std::unexpected("the parameter " + kadu_io::quoted(name) + " is given twice");
  }
  return first->second;
}

// The request's lane and sequence number, nothing when it gave neither.
std::expected<std::optional<LaneTicket>, std::string> lane_of(const httplib::Request& request) {
  auto lane = single(request, k_lane);
  auto seq = single(request, k_seq);
  // When both are faulty, the lane's error is the one reported.
  if (!lane || !seq) {
    return std::unexpected(!lane ? lane.error() : seq.error());
  }
  // Two layers are told apart here: the expected says whether reading worked, the optional inside
  // it whether the parameter was given.
  if (!lane->has_value() && !seq->has_value()) {
    return std::nullopt;
  }
  if (!lane->has_value() || !seq->has_value()) {
    return std::unexpected("lane and seq go together");
  }
  // The length limit bounds the names handed to the gate.
  if ((*lane)->empty() || (*lane)->size() > k_max_lane_name) {
    return std::unexpected(fmt::format("lane: a name of 1 to {} characters", k_max_lane_name));
  }
  auto number = read_number(k_seq, **seq, std::numeric_limits<std::uint64_t>::max());
  if (!number) {
    return std::unexpected(number.error());
  }
  return LaneTicket{**lane, *number};
}

}  // namespace

// Members are built in this order and destroyed in reverse. `gate` reads options.work_slots, so
// `options` must stay above it; `server` comes last, so it goes before the gate, token and options
// its handlers use.
struct ExplorerServer::State {
  std::span<const Capture> captures;
  std::string token;
  ServerOptions options;
  std::uint16_t port = 0;
  WorkGate gate;
  httplib::Server server;

  State(std::span<const Capture> served, std::string secret, ServerOptions settings)
      : captures(served),
        token(std::move(secret)),
        options(std::move(settings)),
        gate(options.work_slots) {}

  // The token may come as a parameter, as a header or as both. With neither the answer is false;
  // with both, the two must match.
  bool token_given(const httplib::Request& request) const {
    const auto [first, end] = request.params.equal_range(std::string(k_token));
    const std::string header = request.get_header_value(std::string(k_token_header).c_str());
    if (first == end) {
      return !header.empty() && token_matches(header, token);
    }
    // Every copy must match, so that no parser downstream could pick another.
    for (auto at = first; at != end; ++at) {
      if (!token_matches(at->second, token)) {
        return false;
      }
    }
    // A wrong header is refused even when the parameter matched.
    return header.empty() || token_matches(header, token);
  }

  void answer_api(const httplib::Request& request, httplib::Response& out) {
    if (!token_given(request)) {
      send(out, error_response(403, "this address needs the token the server printed"));
      return;
    }
    // Checked before the gate, so an unknown path takes no work slot and leaves no ticket there.
    if (!is_endpoint(request.path)) {
      send(out, error_response(404, "no such endpoint"));
      return;
    }
    auto ticket = lane_of(request);
    if (!ticket) {
      send(out, error_response(400, ticket.error()));
      return;
    }
    // The ticket is announced before enter(), which may wait for a slot. A request without a lane
    // skips this step and goes to enter() with an empty ticket.
    if (*ticket) {
      gate.arrive(**ticket);
    }
    Parameters parameters;
    for (const auto& [name, value] : request.params) {
      // These three are taken out because read_settings refuses names it does not know, so a
      // leftover `token` would turn the request into a 400.
      if (name != k_token && name != k_lane && name != k_seq) {
        parameters.emplace_back(name, value);
      }
    }
    // The slot lives until this function returns, so the handler runs while it is held. An empty
    // result means the request was dropped, answered with 409.
    auto slot = gate.enter(*ticket);
    if (!slot) {
      send(out, error_response(409, "superseded"));
      return;
    }
    send(out, respond(captures, request.path, parameters));
    out.set_header("Cache-Control", "no-store");
  }

  void answer(const httplib::Request& request, httplib::Response& out) {
    // Leaves nothing for another site's page to read through a rebound name.
    out.set_header("X-Content-Type-Options", "nosniff");
    out.set_header("Referrer-Policy", "no-referrer");
    out.set_header("X-Frame-Options", "DENY");
    // Runs before anything is looked up, so page files and API answers alike need an accepted
    // Host.
    if (!host_allowed(request.get_header_value("Host"), options.host, port)) {
      send(out, error_response(403, "this server answers only to its own address"));
      return;
    }
    if (request.path.starts_with("/api/")) {
      answer_api(request, out);
      return;
    }
    const std::string_view name = request.path == "/" ? std::string_view("index.html")
                                                      : std::string_view(request.path).substr(1);
    // The slash test covers a path without a leading slash, from which substr(1) above would have
    // cut a real character. The name is compared with table entries, so no path reaches the file
    // system.
    const EmbeddedFile* file = request.path.starts_with('/') ? find_embedded(name) : nullptr;
    if (file == nullptr) {
      send(out, error_response(404, "no such page"));
      return;
    }
    // The type is passed as a C string, which works because content_type_of returns views of whole
    // literals.
    out.set_content(file->bytes.data(), file->bytes.size(), content_type_of(file->name).data());
    out.set_header("Cache-Control", "no-cache");
  }
};

ExplorerServer::ExplorerServer(std::span<const Capture> captures, std::string token,
                               ServerOptions options)
    : state_(std::make_unique<State>(captures, std::move(token), std::move(options))) {
  State& state = *state_;
  const unsigned threads = state.options.connection_threads;
  // The server takes ownership of the pool returned here. `threads` is captured by value, as the
  // callback runs after this constructor has ended.
  state.server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  state.server.set_keep_alive_timeout(5);
  // Only GET is served: a request body is never read past this.
  state.server.set_payload_max_length(std::size_t{1} << 12);
  // `state` refers to the heap object behind state_, which stays in place and owns the server that
  // holds this callback. cpp-httplib sends HEAD requests here too.
  state.server.Get(".*", [&state](const httplib::Request& request, httplib::Response& out) {
    state.answer(request, out);
  });
  const auto refuse = [](const httplib::Request&, httplib::Response& out) {
    send(out, error_response(405, "only GET is served"));
    out.set_header("Allow", "GET, HEAD");
  };
  state.server.Post(".*", refuse);
  state.server.Put(".*", refuse);
  state.server.Patch(".*", refuse);
  state.server.Delete(".*", refuse);
  state.server.Options(".*", refuse);
}

ExplorerServer::~ExplorerServer() = default;

Outcome<std::uint16_t> ExplorerServer::bind() {
  State& state = *state_;
  // Cleared so that a leftover error from earlier work is not reported as the reason below.
  errno = 0;
  int port = state.options.port;
  if (port == 0) {
    port = state.server.bind_to_any_port(state.options.host);
  } else if (!state.server.bind_to_port(state.options.host, port)) {
    port = -1;
  }
  // Both ways of binding meet here, with a port of 0 or less standing for failure.
  if (port <= 0) {
    const int error = errno;
    return std::unexpected(failure(fmt::format(
        "cannot listen on {} port {}{}", kadu_io::quoted(state.options.host), state.options.port,
        error != 0 ? fmt::format(": {}", std::strerror(error)) : std::string())));
  }
  // Stored for host_allowed and url(); with option port 0 this is the port the system chose.
  state.port = static_cast<std::uint16_t>(port);
  return state.port;
}

bool ExplorerServer::run() {
  // Blocks the calling thread, and needs a successful bind() first.
  return state_->server.listen_after_bind();
}

void ExplorerServer::stop() {
  state_->server.stop();
}

std::string ExplorerServer::url() const {
  const std::string& host = state_->options.host;
  const bool any = host == "0.0.0.0" || host == "::";
  const std::string shown = any                                   ? "127.0.0.1"
                            : host.find(':') != std::string::npos ? fmt::format("[{}]", host)
                                                                  : host;
  return fmt::format("http://{}:{}/?token={}", shown, state_->port, state_->token);
}

}  // namespace kadu_tool::serve
