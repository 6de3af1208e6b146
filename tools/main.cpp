// The tilechart command line: subcommands over the module, each in its own
// file. Results go to stdout, messages to stderr; the exit code is 0 when
// all is well, 1 when the chart has problems, 2 for usage and I/O errors.
#include <CLI/CLI.hpp>
#include <csignal>
#include <exception>
#include <string>

#include "host/tilechart_host.h"
#include "tilechart_version.h"
#include "tools/commands.h"

int main(int argc, char **argv) {
  using namespace tilechart::tools;
  int exitCode = kExitOk;
#if defined(SIGXFSZ)
  // Past a file-size limit a write fails with EFBIG, which the commands
  // report, instead of the signal ending the program mid-write.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  try {
    CLI::App app{"Reads tiled raster charts through the tilechart module.", "tilechart"};
    app.require_subcommand(1);
    // Paths may start with a slash (Wine passes Unix paths through): never
    // take "/name" for a Windows-style option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "tilechart " TILECHART_VERSION);
    AddInfoCommand(app, exitCode);
    AddVerifyCommand(app, exitCode);
    AddLocateCommand(app, exitCode);
#if defined(TILECHART_IMAGE_COMMANDS)
    AddRenderCommand(app, exitCode);
    AddMakeCommand(app, exitCode);
    AddServeCommand(app, exitCode);
#endif
    // A first word that names no command: say so, and which there are.
    std::string names;
    bool known = false;
    for (const CLI::App *command : app.get_subcommands({})) {
      names += (names.empty() ? "" : ", ") + command->get_name();
      known = known || (argc > 1 && command->get_name() == argv[1]);
    }
    if (argc > 1 && argv[1][0] != '-' && !known) {
      PrintError(std::string("unknown command '") + argv[1] + "'; the commands are " + names +
                 " (see tilechart --help)");
      return kExitUsageOrIo;
    }
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
      return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
      return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
      return app.exit(e);
    } catch (const CLI::ParseError &e) {
      PrintError(std::string(e.what()) + " (see tilechart --help)");
      return kExitUsageOrIo;
    }
  } catch (const tilechart::host::HostError &e) {
    PrintError(e.what());
    return kExitUsageOrIo;
  } catch (const std::exception &e) {
    PrintError(e.what());
    return kExitUsageOrIo;
  } catch (...) {
    PrintError("unexpected failure");
    return kExitUsageOrIo;
  }
  return exitCode;
}
