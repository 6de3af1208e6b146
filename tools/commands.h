// The subcommands of the tilechart command line. Each lives in its own file
// and registers itself on the application; main() only wires them up.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/tilechart_host.h"

namespace CLI {
class App;
}

namespace tilechart::tools {

// Exit codes of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitChartProblems = 1;
inline constexpr int kExitUsageOrIo = 2;

// Each stores the exit code of its run (kExit...) into exitCode.
void AddInfoCommand(CLI::App &app, int &exitCode);
void AddVerifyCommand(CLI::App &app, int &exitCode);
// Built natively only: they need the image libraries.
void AddRenderCommand(CLI::App &app, int &exitCode);
void AddMakeCommand(CLI::App &app, int &exitCode);

// Adds `--module PATH` to a subcommand that loads the module: `path` starts
// as the default (TILECHART_MODULE, else the module beside the executable)
// and is replaced when the option is given.
void AddModuleOption(CLI::App &command, std::string &path);

// The module and one chart opened from it. Members go in reverse order, so
// the chart is closed before the module is released.
struct OpenedChart {
  std::unique_ptr<host::Module> module;
  std::unique_ptr<host::Chart> chart;
};

// Loads the module and opens the chart; on failure prints why (with the
// path) and gives nothing, which every command turns into kExitUsageOrIo.
std::optional<OpenedChart> OpenChartForCommand(const std::string &modulePath,
                                               const std::string &chartPath);

// Prints "tilechart: <message>" as one line on stderr.
void PrintError(const std::string &message);

}  // namespace tilechart::tools
