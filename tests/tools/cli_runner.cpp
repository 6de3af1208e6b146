/*
 * Joins program and quoted arguments into one command line, runs it with std::system, which blocks
 * until it ends, and collects the two redirected outputs from files afterwards. The program paths
 * are macros fixed at build time.
 */
#include "cli_runner.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_support.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace tilechart::test {
namespace {

// Inside POSIX single quotes nothing is special except the quote itself, so each one closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string &arg) {
#if defined(_WIN32)
  return "\"" + arg + "\"";
#else
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

// A file that cannot be opened reads as an empty string.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  // cmd.exe and the Windows runtime write CR LF.
  std::string plain;
  for (char c : s) {
    if (c != '\r') plain += c;
  }
  return plain;
}

}  // namespace

std::vector<std::string> RunResult::errLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  // Blank lines count, but a final line end adds none: "a\n\nb\n" gives three lines, and empty
  // text gives none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::string &tag) {
  const std::string outPath = scratchPath("run-" + tag + ".out");
  const std::string errPath = scratchPath("run-" + tag + ".err");
  // The program itself unquoted: cmd.exe mangles a command line that starts
  // with a quote and has more of them. Build paths carry no spaces.
  std::string command = program;
  for (const std::string &arg : args) command += " " + Quote(arg);
  command += " >" + outPath + " 2>" + errPath;
  // Pushes out everything this process has buffered in stdio before the child starts.
  std::fflush(nullptr);
  const int status = std::system(command.c_str());
  RunResult result;
#if defined(_WIN32)
  result.exitCode = status;
#else
  // On POSIX std::system returns a wait status, not the exit code, so the code has to be
  // extracted.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  result.out = Slurp(outPath);
  result.err = Slurp(errPath);
  return result;
}

const char *CliPath() { return TC_CLI_PATH; }
const char *ExampleHostPath() { return TC_EXAMPLE_HOST_PATH; }

}  // namespace tilechart::test
