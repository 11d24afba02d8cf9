#pragma once

// The explorer's HTTP server: the endpoints of handlers.hpp and the page's
// embedded files over cpp-httplib, behind the token and Host checks of
// access.hpp and the work gate of work_gate.hpp.

#include "failure.hpp"
#include "serve/exchange.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kadu_tool::serve {

struct ServerOptions {
  std::string host = "127.0.0.1";  // the address listened on
  std::uint16_t port = 0;          // 0: any free port
  // Requests at work at once; more wait (or are dropped when superseded).
  unsigned work_slots = 2;
  // Connections served at once: enough for a browser's six and a spare, so
  // that waiting requests are read, and so can be superseded, early.
  unsigned connection_threads = 8;
};

class ExplorerServer {
 public:
  // Serves `captures`, which must outlive the server, to requests that carry
  // `token`.
  ExplorerServer(std::span<const Capture> captures, std::string token, ServerOptions options);
  ~ExplorerServer();
  ExplorerServer(const ExplorerServer&) = delete;
  ExplorerServer& operator=(const ExplorerServer&) = delete;

  // Binds the listening socket; the port bound, or why it could not be.
  [[nodiscard]] Outcome<std::uint16_t> bind();
  // Serves until stop(); false when the socket failed.
  bool run();
  // Makes run() return; callable from any thread.
  void stop();
  // The address to open: http://HOST:PORT/?token=TOKEN.
  [[nodiscard]] std::string url() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kadu_tool::serve
