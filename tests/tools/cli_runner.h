// Runs a built program of the toolkit as a user would, through the shell,
// and gives back its exit code, stdout and stderr. Under Wine the shell is
// Wine's cmd.exe, so the same tests run against the Windows build.
#pragma once

#include <string>
#include <vector>

namespace tilechart::test {

struct RunResult {
  // The exit code; -1 when the program did not exit normally (a crash).
  int exitCode = -1;
  std::string out;
  std::string err;
  // Lines of err, without their line ends.
  std::vector<std::string> errLines() const;
};

// Runs `program` with `args`; outputs go through files in the scratch
// folder named after `tag`, which must be unique within the test program.
RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::string &tag);

// The tilechart executable and the example host, as built.
const char *CliPath();
const char *ExampleHostPath();

}  // namespace tilechart::test
