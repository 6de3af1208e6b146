// `tilechart verify CHART`: reads and decodes every tile through the module
// and names each one that fails, with the step at which it failed. Tiles
// are decoded on every core (one module instance each) and reported in grid
// order, as one thread would.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "host/tilechart_host.h"
#include "tools/commands.h"
#include "tools/progress.h"

namespace tilechart::tools {
namespace {

// Backs the verify subcommand. The parsed arguments fill one options object, a pooled chart is
// opened from it, and the decoded tiles are handed one by one to a callback that prints each
// failure and tallies it by the step that failed. The tally then gives both the summary line and
// the exit code, so a single failed tile is enough to change the result.
struct VerifyOptions {
  std::string chart;
  std::string module;
  unsigned threads = 0;
};

int RunVerify(const VerifyOptions &options) {
  std::optional<PooledChart> opened =
      OpenPooledChartForCommand(options.module, options.chart, options.threads);
  if (!opened) return kExitUsageOrIo;
  const host::PoolChart &chart = *opened->chart;

  const uint64_t count = chart.tileCount();
  const auto across = static_cast<uint64_t>(chart.tilesAcross());
  std::map<host::TileStep, uint64_t> failures;
  uint64_t done = 0;
  Progress progress("verify", count);
  host::DecodeInOrder(
      chart, count,
      [across](uint64_t i) {
        // Numbers run along a row before going on to the next: with 5 tiles across, i = 7 gives
        // {2, 1}.
        return host::TilePosition{static_cast<int32_t>(i % across),
                                  static_cast<int32_t>(i / across)};
      },
      [&](uint64_t, host::DecodedTile &decoded) {
        const host::TileOutcome &outcome = decoded.outcome;
        if (!outcome.ok()) {
          progress.Clear();
          std::printf("%s\n", outcome.Describe().c_str());
          ++failures[outcome.failedStep];
        }
        progress.Update(++done);
      });
  progress.Clear();

  uint64_t failed = 0;
  std::string kinds;
  // The map is sorted by step, so the kinds come out in the same order whichever tile failed
  // first.
  for (const auto &[step, n] : failures) {
    failed += n;
    kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " + host::TileStepName(step);
  }
  std::printf("%s: %llu tiles checked, %llu sound, %llu failed%s\n", options.chart.c_str(),
              static_cast<unsigned long long>(done), static_cast<unsigned long long>(done - failed),
              static_cast<unsigned long long>(failed),
              kinds.empty() ? "" : (" (" + kinds + ")").c_str());
  return failed == 0 ? kExitOk : kExitChartProblems;
}

}  // namespace

void AddVerifyCommand(CLI::App &app, int &exitCode) {
  // The callback runs during parsing, after this function has returned. The options are shared
  // with it so that they, and the references CLI11 holds into them, stay alive; exitCode is held
  // by reference and must outlive the parse too.
  auto options = std::make_shared<VerifyOptions>();
  CLI::App *command = app.add_subcommand(
      "verify",
      "Read and decode every tile; name each damaged one. Exits 0 when all are sound, "
      "1 when some are not, 2 when the chart cannot be opened.");
  command->add_option("chart", options->chart, "The chart file")->required();
  AddThreadsOption(*command, options->threads);
  AddModuleOption(*command, options->module);
  command->callback(
      [options, &exitCode] { exitCode = RunReportingErrors([&] { return RunVerify(*options); }); });
}

}  // namespace tilechart::tools
