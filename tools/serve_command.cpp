// `tilechart serve PATH... [--bind ADDR] [--port N]`: shows charts in the
// browser (see server/chart_server.h).
#include <CLI/CLI.hpp>
#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "host/module_pool.h"
#include "server/chart_server.h"
#include "tools/commands.h"

namespace tilechart::tools {

namespace {

// Most options are parsed straight into the server's own settings; the cache size is kept apart
// because it is given in MiB and converted just before the server starts.
struct ServeCommandOptions {
  server::ServeOptions serve;
  std::size_t cacheMiB = 128;
};

}  // namespace

void AddServeCommand(CLI::App &app, int &exitCode) {
  // Shared because CLI11 keeps references to these fields and fills them while parsing, after this
  // function has returned. The callback's copy of the pointer keeps them alive until then.
  auto options = std::make_shared<ServeCommandOptions>();
  CLI::App *command = app.add_subcommand(
      "serve",
      "Show charts in a web browser: a local web server with a world map of every chart, a "
      "page of each chart, a catalogue page, a JSON API, and XYZ, TileJSON and WMTS "
      "(/wmts/1.0.0/WMTSCapabilities.xml) for map clients. Charts added, changed or removed "
      "in the folders are noticed. Stops on Ctrl-C.");
  command
      ->add_option("path", options->serve.paths,
                   "Chart files, or folders whose charts are shown (files that are not charts "
                   "are skipped with a note)")
      ->required();
  command->add_option("--bind", options->serve.bind, "The address to listen on")
      ->capture_default_str();
  command->add_option("--port", options->serve.port, "The port to listen on; 0 for any free one")
      ->check(CLI::Validator(
          [](std::string &text) -> std::string {
            // The text is checked before CLI11 converts it. from_chars must consume all of it, so
            // "80x" and "+80" are refused; "70000" parses but fails the range test, and a number
            // too large for int sets error.
            int port = -1;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
                port < 0 || port > 65535) {
              return "'" + text + "' is not a port number: give a whole number from 0 to 65535";
            }
            // To CLI11 an empty string from a validator means the value is accepted; any other
            // text is the error message.
            return std::string();
          },
          "0 to 65535", "port"))
      ->capture_default_str();
  command
      ->add_option("--cache-mb", options->cacheMiB,
                   "Memory for all the server's tiles, in MiB: decoded chart tiles, view tiles "
                   "and their PNG files, cached, being sent or being made (2 MiB a build; builds "
                   "run a quarter of this at most). The program, its module instances, threads "
                   "and base map come on top (about 15 MiB with one large chart open)")
      ->check(CLI::Range(std::size_t{8}, std::size_t{65536}))
      ->capture_default_str();
  // No default is captured here or for --max-connections, so the help text describes it in words
  // instead.
  command
      ->add_option("--threads", options->serve.threads,
                   std::string("Module instances decoding tiles, and threads making the view's "
                               "tiles of them (default: one per core; ") +
                       host::kInstanceMemoryNote + ")")
      ->check(CLI::Range(std::size_t{1}, std::size_t{host::kMaxPoolSize}));
  command
      ->add_option("--max-connections", options->serve.maxConnections,
                   "Connections open at once; one more is answered 503 (default: as many as "
                   "open files allow, at most 4096)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20));
  AddModuleOption(*command, options->serve.module);
  // Runs once the command line has been parsed. exitCode is held by reference, so the caller's
  // variable must still exist at that point.
  command->callback([options, &exitCode] {
    // Shifting by 20 turns MiB into bytes: the default 128 becomes 134217728.
    options->serve.cacheBytes = options->cacheMiB << 20;
    exitCode = server::Serve(options->serve);
  });
}

}  // namespace tilechart::tools
