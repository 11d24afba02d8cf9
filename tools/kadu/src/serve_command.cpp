#include "command_options.hpp"
#include "commands.hpp"
#include "load.hpp"
#include "serve/access.hpp"
#include "serve/http_server.hpp"

#include <kadu_io/message_text.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace kadu_tool {
namespace {

struct ServeArguments {
  std::vector<std::string> profiles;
  std::optional<std::string> compare;  // the new capture compared with the one profile
  InputOptions input;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  bool open = false;
  bool shared_clock = false;
};

// The name a capture is shown by: its file name alone, so that no path
// reaches the page.
std::string capture_name(const std::string& path) {
  if (path == "-") {
    return "standard input";
  }
  return std::filesystem::path(path).filename().string();
}

// `text` with the characters HTML gives a meaning to escaped, for an
// attribute or element text.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A page that sends the browser on to `url`, written where only this user
// can read it (a fresh 0700 folder): the browser is started on this file's
// name, so the token never shows in a command line that every local user can
// read in /proc. Nothing when the file cannot be written.
std::optional<std::string> write_opener(const std::string& url) {
  const char* folder_base = std::getenv("TMPDIR");
  std::string folder =
      std::string(folder_base != nullptr && *folder_base != '\0' ? folder_base : "/tmp") +
      "/kadu-open-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    return std::nullopt;
  }
  const std::string path = folder + "/explorer.html";
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    return std::nullopt;
  }
  const std::string target = html_escaped(url);
  const std::string page = fmt::format(
      "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url={0}\">"
      "<title>kadu explorer</title><a href=\"{0}\">Open the kadu explorer</a>\n",
      target);
  const bool written =
      ::write(descriptor, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  ::close(descriptor);
  if (!written) {
    return std::nullopt;
  }
  return "file://" + path;
}

// Starts the user's browser on `url` with xdg-open, run directly (never
// through a shell, which would read the URL as words), by way of a private
// file that leads on to it; the child is reaped by a thread of its own. A
// failure is a warning: the URL is printed.
void open_browser(const std::string& url) {
  const std::optional<std::string> opener = write_opener(url);
  if (!opener) {
    fmt::print(stderr,
               "kadu: warning: cannot write the page that opens the browser: {}; open the "
               "address above yourself\n",
               std::strerror(errno));
    return;
  }
  std::string program = "xdg-open";
  std::string address = *opener;
  std::array<char*, 3> argv = {program.data(), address.data(), nullptr};
  pid_t child = 0;
  const int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    fmt::print(stderr, "kadu: warning: cannot start xdg-open to open the browser: {}\n",
               std::strerror(error));
    return;
  }
  std::thread([child] {
    int status = 0;
    waitpid(child, &status, 0);
  }).detach();
}

bool is_loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

// A timeline answer takes a hundred megabytes or more of work memory and
// body. glibc would map each such block afresh and give it back when freed,
// so every request would fault its pages in again, which costs more than the
// summary itself. One heap that is never trimmed keeps them: memory grows to
// the largest answers given at once, and later requests reuse it.
void keep_memory_between_requests() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
}

// The captures to serve, in the order given, each with its side: with
// --compare the one capture given is the base and the compared one the new.
struct ServedPath {
  std::string path;
  serve::CompareSide side = serve::CompareSide::None;
};

Outcome<std::vector<ServedPath>> served_paths(const ServeArguments& arguments) {
  std::vector<ServedPath> paths;
  if (!arguments.compare) {
    for (const std::string& path : arguments.profiles) {
      paths.push_back({path, serve::CompareSide::None});
    }
  } else {
    if (arguments.profiles.size() != 1) {
      return std::unexpected(usage_failure(fmt::format(
          "--compare NEW compares with one base capture, and {} are given: give exactly one "
          "capture before --compare",
          arguments.profiles.size())));
    }
    paths.push_back({arguments.profiles.front(), serve::CompareSide::Base});
    paths.push_back({*arguments.compare, serve::CompareSide::Changed});
  }
  if (std::ranges::count(paths, std::string("-"), &ServedPath::path) > 1) {
    return std::unexpected(usage_failure("standard input can be read only once"));
  }
  return paths;
}

Outcome<void> run_serve(const ServeArguments& arguments) {
  auto paths = served_paths(arguments);
  if (!paths) {
    return std::unexpected(paths.error());
  }
  keep_memory_between_requests();
  std::vector<serve::Capture> captures;
  for (const auto& [path, side] : *paths) {
    auto profile = load_profile(path, arguments.input);
    if (!profile) {
      return std::unexpected(profile.error());
    }
    captures.push_back(serve::indexed_capture(capture_name(path), std::move(*profile), side));
  }
  serve::ExplorerServer server(captures, serve::make_token(),
                               {.host = arguments.host, .port = arguments.port});
  if (auto bound = server.bind(); !bound) {
    return std::unexpected(bound.error());
  }
  std::string url = server.url();
  if (arguments.shared_clock) {
    url += "&shared-clock=1";
  }
  fmt::print(stdout, "{}\n", url);
  std::fflush(stdout);
  if (!arguments.input.quiet) {
    if (!arguments.compare) {
      fmt::print(stderr, "kadu: serving {} {} at the address above; stop with Ctrl-C\n",
                 captures.size(), captures.size() == 1 ? "capture" : "captures");
    } else {
      fmt::print(stderr,
                 "kadu: comparing {} (base) with {} (new) at the address above; stop with "
                 "Ctrl-C\n",
                 kadu_io::quoted(captures[0].name), kadu_io::quoted(captures[1].name));
    }
  }
  if (!is_loopback(arguments.host)) {
    fmt::print(stderr,
               "kadu: warning: listening on {}: anyone who can reach it and learns the address "
               "above can read the captures\n",
               kadu_io::quoted(arguments.host));
  }
  if (arguments.open) {
    open_browser(url);
  }
  // A browser that closes a connection mid-answer (a superseded view) must
  // cost that answer, not the server: the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  if (!server.run()) {
    return std::unexpected(failure("the server stopped: its socket failed"));
  }
  return {};
}

}  // namespace

Command add_serve_command(CLI::App& kadu) {
  auto arguments = std::make_shared<ServeArguments>();
  CLI::App* command = kadu.add_subcommand(
      "serve", "Explore captures in a browser: a local server for the explorer's page");
  command
      ->add_option("PROFILE", arguments->profiles,
                   "Capture files to serve: .kadu, .json or .json.zst (- reads standard input)")
      ->required()
      ->type_name("FILE");
  command
      ->add_option("--compare", arguments->compare,
                   "Compare the one capture given (the base) with this one (the new): the "
                   "page's Compare view shows what `kadu diff BASE NEW` shows")
      ->type_name("NEW");
  add_input_options(*command, arguments->input);
  command
      ->add_option("--host", arguments->host,
                   "Address to listen on; only this machine can connect to the default")
      ->capture_default_str();
  command->add_option("--port", arguments->port, "Port to listen on (default: any free port)")
      ->type_name("N");
  command->add_flag("--open", arguments->open, "Open the page in the browser (xdg-open)");
  add_shared_clock_flag(*command, arguments->shared_clock);
  return {command, [arguments] { return run_serve(*arguments); }};
}

}  // namespace kadu_tool
