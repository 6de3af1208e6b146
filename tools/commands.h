// The subcommands of the tilechart command line. Each lives in its own file
// and registers itself on the application; main() only wires them up.
#pragma once

#include "tools/command_support.h"

namespace CLI {
class App;
}

namespace tilechart::tools {

// Each stores the exit code of its run (kExit...) into exitCode.
void AddInfoCommand(CLI::App &app, int &exitCode);
void AddVerifyCommand(CLI::App &app, int &exitCode);
void AddLocateCommand(CLI::App &app, int &exitCode);
// Built natively only: they need the image libraries (and serve the
// HTTP library).
void AddRenderCommand(CLI::App &app, int &exitCode);
void AddMakeCommand(CLI::App &app, int &exitCode);
void AddServeCommand(CLI::App &app, int &exitCode);

}  // namespace tilechart::tools
