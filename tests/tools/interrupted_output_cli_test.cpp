// Interrupted work leaves nothing behind: make and render stopped by
// SIGINT, SIGTERM, SIGHUP or SIGKILL while they write leave no file in the
// output's folder (their outputs are unnamed until complete), and a file
// written under a hidden temporary name, where a file system cannot make
// unnamed ones, is removed on the three stop signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "image_files.h"
#include "test_support.h"
#include "writer/output_file.h"

namespace {

namespace fs = std::filesystem;
using tilechart::test::CliPath;
using tilechart::test::scratchPath;

// A fresh, empty folder in the scratch area.
std::string EmptyFolder(const std::string &name) {
  const std::string folder = scratchPath("interrupted-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::vector<std::string> Entries(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Whether process `pid` holds a file open in `folder`: an unnamed file
// shows as "FOLDER/#INODE (deleted)", a hidden one by its name.
bool WritesInto(pid_t pid, const std::string &folder) {
  std::error_code error;
  for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path target = fs::read_symlink(fd.path(), error);
    if (!error && target.string().rfind(folder + "/", 0) == 0) return true;
  }
  return false;
}

pid_t Start(const std::vector<std::string> &args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(CliPath()));
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(CliPath(), argv.data());
    _exit(127);
  }
  return pid;
}

// Runs the command until it has its output open in `folder`, then sends
// `signal`; gives whether the signal ended it (false: it finished first or
// never opened its output within ten seconds).
bool StopWhileWriting(const std::vector<std::string> &args, const std::string &folder, int signal) {
  const pid_t pid = Start(args);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool writing = false;
  while (!writing && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    writing = WritesInto(pid, folder);
    if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, writing ? signal : SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return writing && WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

// A true-colour image large enough that make is still writing when it is
// stopped, and a chart of it that render at its slowest level takes a
// while over.
struct Inputs {
  std::string image;
  std::string chart;
};

// Each test program makes its own (ctest runs them side by side).
Inputs MakeInputs(const std::string &name) {
  {
    const std::string folder = EmptyFolder("inputs-" + name);
    Inputs made{folder + "/big.png", folder + "/big.chart"};
    const uint32_t width = 2400, height = 1600;
    std::vector<uint8_t> pixels(size_t{width} * height * 3);
    uint32_t state = 0x2545F491u;
    for (size_t i = 0; i < pixels.size(); ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      pixels[i] = static_cast<uint8_t>((i / 3 % width) / 9 + (state & 31));
    }
    tilechart::test::WriteTrueColourPng(made.image, width, height, 3, pixels);
    const tilechart::test::RunResult result = tilechart::test::RunProgram(
        CliPath(), {"make", made.image, "-o", made.chart, "--bounds", "50,40,-10,10"},
        "interrupted-inputs-" + name);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return made;
  }
}

struct StopCase {
  const char *name;
  bool render;
  int signal;
};
void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class InterruptedCommands : public ::testing::TestWithParam<StopCase> {};

TEST_P(InterruptedCommands, LeaveNoFileInTheOutputsFolder) {
  const StopCase &c = GetParam();
  const Inputs inputs = MakeInputs(c.name);
  const std::string folder = EmptyFolder(c.name);
  const std::vector<std::string> args =
      c.render ? std::vector<std::string>{"render",    inputs.chart, "-o",      folder + "/out.png",
                                          "--threads", "1",          "--level", "12"}
               : std::vector<std::string>{"make",     inputs.image,  "-o", folder + "/out.chart",
                                          "--bounds", "50,40,-10,10"};
  // A run that finished before the signal proves nothing: try again.
  bool stopped = false;
  for (int attempt = 0; attempt < 3 && !stopped; ++attempt) {
    stopped = StopWhileWriting(args, folder, c.signal);
    if (!stopped) fs::remove(folder + (c.render ? "/out.png" : "/out.chart"));
  }
  ASSERT_TRUE(stopped) << "the command was never stopped while it wrote";
  EXPECT_TRUE(Entries(folder).empty()) << Entries(folder).front();
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedCommands,
                         ::testing::Values(StopCase{"make_sigint", false, SIGINT},
                                           StopCase{"make_sigterm", false, SIGTERM},
                                           StopCase{"make_sighup", false, SIGHUP},
                                           StopCase{"make_sigkill", false, SIGKILL},
                                           StopCase{"render_sigint", true, SIGINT},
                                           StopCase{"render_sigterm", true, SIGTERM},
                                           StopCase{"render_sighup", true, SIGHUP},
                                           StopCase{"render_sigkill", true, SIGKILL}),
                         [](const auto &param) { return std::string(param.param.name); });

// Where a file system cannot make unnamed files the output has a hidden
// name while it is written: the stop signals remove it before they end
// the process, which still dies of the signal.
TEST(HiddenPartialFiles, AreRemovedByTheStopSignals) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string folder = EmptyFolder("hidden-" + std::to_string(signal));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      tilechart::writer::OutputFile file(folder + "/out.chart", {}, false,
                                         tilechart::writer::OutputNaming::kHiddenName);
      const char bytes[] = "partial";
      file.Write(bytes, sizeof bytes);
      (void)!write(ready[1], "x", 1);
      pause();
      _exit(0);
    }
    char seen = 0;
    ASSERT_EQ(read(ready[0], &seen, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(Entries(folder).size(), 1u);  // the hidden name, while written
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
    EXPECT_TRUE(Entries(folder).empty()) << signal;
  }
}

}  // namespace
