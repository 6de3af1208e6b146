/*
 * Gives the subcommands their common options, input checks and chart opening, and turns failures
 * into one line on stderr. CheckRegularInput throws, and RunReportingErrors turns what a command's
 * body lets through into an exit code. The two opening functions instead print a refused path or a
 * HostError themselves and return nothing; other exceptions pass on to their caller. Both check
 * the path first, then create the module or pool, then the chart that is built on it.
 */
#include "tools/command_support.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace tilechart::tools {

// Line breaks inside a message become spaces, so "a\nb" prints as "a b" and each failure stays on
// one line.
void PrintError(const std::string &message) {
  std::string line = message;
  for (char &c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "tilechart: %s\n", line.c_str());
}

int RunReportingErrors(const std::function<int()> &body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    // This handler must stand before the one for std::exception, the base of bad_alloc, which
    // would otherwise take it.
    PrintError("out of memory");
  } catch (const std::exception &e) {
    PrintError(e.what());
  }
  return kExitUsageOrIo;
}

void AddModuleOption(CLI::App &command, std::string &path) {
  // The default is set before the option is registered. CLI11 keeps a reference to `path` and
  // writes to it when parsing, so the variable must outlive the parse.
  path = host::DefaultModulePath();
  command.add_option("--module", path,
                     "The module to load (default: $TILECHART_MODULE, else the one beside this "
                     "program, else the one in ../bin from it)");
}

void CheckRegularInput(const std::string &path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
#if !defined(_WIN32)
    // The module's open would only say it failed; the system knows why.
    if (errno == ENAMETOOLONG) {
      // NAME_MAX bounds one component of the path. PATH_MAX counts the terminating null, so a
      // limit of 4096 leaves 4095 bytes for the path itself.
      throw UsageError(path + ": the path is too long: a name in it may have at most " +
                       std::to_string(NAME_MAX) + " bytes and the whole path " +
                       std::to_string(PATH_MAX - 1));
    }
    throw UsageError(path + ": cannot open: " + std::strerror(errno));
#else
    return;  // the host's message says why (and names Windows' path limit)
#endif
  }
  // A directory is not a regular file either, so it is tested first to get the more exact message.
  if (S_ISDIR(info.st_mode)) throw UsageError(path + ": is a directory");
  if (!S_ISREG(info.st_mode)) throw UsageError(path + ": is not a regular file");
}

namespace {

// CheckRegularInput for the commands that report and go on: false, with
// the reason on stderr, for a path that is no readable file.
bool InputPrinted(const std::string &path) {
  try {
    CheckRegularInput(path);
    return true;
  } catch (const UsageError &e) {
    PrintError(e.what());
    return false;
  }
}

}  // namespace

std::optional<OpenedChart> OpenChartForCommand(const std::string &modulePath,
                                               const std::string &chartPath) {
  OpenedChart opened;
  if (!InputPrinted(chartPath)) return std::nullopt;
  try {
    opened.module = std::make_unique<host::Module>(modulePath);
    // If this throws, `opened` still owns the module and releases it on return.
    opened.chart = std::make_unique<host::Chart>(*opened.module, chartPath);
  } catch (const host::HostError &e) {
    PrintError(e.what());
    return std::nullopt;
  }
  return opened;
}

void AddThreadsOption(CLI::App &command, unsigned &threads, const std::string &what) {
  threads = 0;
  command
      .add_option("--threads", threads,
                  "Module instances decoding tiles at once" + (what.empty() ? "" : "; " + what) +
                      " (default 0: one a core; 1 for all the work on one). " +
                      host::kInstanceMemoryNote)
      ->check(CLI::Range(0u, host::kMaxPoolSize));
}

// The body runs before the members are destroyed, so the pool can still be asked. A moved-from
// object has a null pool and prints nothing, which keeps the local in OpenPooledChartForCommand
// silent once its contents are returned.
PooledChart::~PooledChart() {
  if (pool == nullptr || notePrinted) return;
  try {
    const std::string note = pool->note();
    if (!note.empty()) PrintError(note);
  } catch (...) {
    // No memory for the note's copy: the command's own outcome stands.
  }
}

std::optional<PooledChart> OpenPooledChartForCommand(const std::string &modulePath,
                                                     const std::string &chartPath,
                                                     unsigned threads) {
  PooledChart opened;
  if (!InputPrinted(chartPath)) return std::nullopt;
  try {
    opened.pool = std::make_unique<host::ModulePool>(modulePath, threads);
    if (!opened.pool->note().empty()) {
      PrintError(opened.pool->note());
      // Tells the destructor that the note is out, so it is not printed a second time.
      opened.notePrinted = true;
    }
    opened.chart = std::make_unique<host::PoolChart>(*opened.pool, chartPath);
  } catch (const host::HostError &e) {
    PrintError(e.what());
    return std::nullopt;
  }
  return opened;
}

}  // namespace tilechart::tools
