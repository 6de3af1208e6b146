// What every subcommand of the command line shares: exit codes, the one
// way messages are printed, the refusal of arguments, the module option and
// opening a chart.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/module_pool.h"
#include "host/tilechart_host.h"

namespace CLI {
class App;
}

namespace tilechart::tools {

// Exit codes of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitChartProblems = 1;
inline constexpr int kExitUsageOrIo = 2;

// A refusal of the arguments: one line, exit kExitUsageOrIo.
class UsageError : public host::Error {
 public:
  explicit UsageError(const std::string &sentence) : Error(host::ErrorKind::kUsage, sentence) {}
};

// Prints "tilechart: <message>" as one line on stderr.
void PrintError(const std::string &message);

// Runs a command's body and gives its exit code. Any exception it lets
// through (a UsageError, an image or file error) is printed as one line
// and gives kExitUsageOrIo; running out of memory says so.
int RunReportingErrors(const std::function<int()> &body);

// Adds `--module PATH` to a subcommand that loads the module: `path` starts
// as the default (host::DefaultModulePath: TILECHART_MODULE, else the
// module beside the executable or in ../bin from it) and is replaced when the option is given.
void AddModuleOption(CLI::App &command, std::string &path);

// The module and one chart opened from it. Members go in reverse order, so
// the chart is closed before the module is released.
struct OpenedChart {
  std::unique_ptr<host::Module> module;
  std::unique_ptr<host::Chart> chart;
};

// Throws UsageError when `path` names a file that is not a regular file
// ("is a directory", "is not a regular file": a FIFO or a device would block
// or never end) or, outside Windows, one that cannot be reached, with the
// system's reason (a path too long is told with its limits).
void CheckRegularInput(const std::string &path);

// Loads the module and opens the chart (after CheckRegularInput); on failure prints why (with the
// path) and gives nothing, which every command turns into kExitUsageOrIo.
std::optional<OpenedChart> OpenChartForCommand(const std::string &modulePath,
                                               const std::string &chartPath);

// Adds `--threads N` to a subcommand that decodes tiles: how many module
// instances decode at once (0, the default, for every core). `what` says
// what else the threads do, or is empty.
void AddThreadsOption(CLI::App &command, unsigned &threads, const std::string &what = "");

// A pool of module instances and one chart opened through it. Members go in
// reverse order, so the chart is closed in every instance before the pool
// is unloaded.
struct PooledChart {
  PooledChart() = default;
  PooledChart(PooledChart &&) = default;
  PooledChart &operator=(PooledChart &&) = default;
  // Prints the pool's note if it came after the opening: instances are
  // loaded as threads need them, so a copy may fail halfway through.
  ~PooledChart();

  std::unique_ptr<host::ModulePool> pool;
  std::unique_ptr<host::PoolChart> chart;
  bool notePrinted = false;
};

// OpenChartForCommand on a pool of `threads` instances (0: every core).
// The pool's note, when it has fewer instances than asked, goes to stderr
// once: at the opening, or when the chart is done with if an instance
// could not be loaded later.
std::optional<PooledChart> OpenPooledChartForCommand(const std::string &modulePath,
                                                     const std::string &chartPath,
                                                     unsigned threads);

}  // namespace tilechart::tools
