// The subcommands of the tilechart command line. Each lives in its own file
// and registers itself on the application; main() only wires them up.
#pragma once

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

}  // namespace tilechart::tools
