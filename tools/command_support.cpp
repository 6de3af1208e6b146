#include "tools/command_support.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

namespace tilechart::tools {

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
    PrintError("out of memory");
  } catch (const std::exception &e) {
    PrintError(e.what());
  }
  return kExitUsageOrIo;
}

void AddModuleOption(CLI::App &command, std::string &path) {
  path = host::DefaultModulePath();
  command.add_option("--module", path,
                     "The module to load (default: $TILECHART_MODULE, else the one beside this "
                     "program, else the one in ../bin from it)");
}

void CheckRegularInput(const std::string &path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) throw UsageError(path + ": is a directory");
  if (!S_ISREG(info.st_mode)) throw UsageError(path + ": is not a regular file");
}

std::optional<OpenedChart> OpenChartForCommand(const std::string &modulePath,
                                               const std::string &chartPath) {
  OpenedChart opened;
  try {
    CheckRegularInput(chartPath);
  } catch (const UsageError &e) {
    PrintError(e.what());
    return std::nullopt;
  }
  try {
    opened.module = std::make_unique<host::Module>(modulePath);
    opened.chart = std::make_unique<host::Chart>(*opened.module, chartPath);
  } catch (const host::HostError &e) {
    PrintError(e.what());
    return std::nullopt;
  }
  return opened;
}

}  // namespace tilechart::tools
