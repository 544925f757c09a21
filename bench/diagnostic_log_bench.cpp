// The cost of one diagnostic log line, from one thread and from eight at once, with a detail the
// size of the proxy's per-request line: the time the caller spends, and the CPU time of the whole
// process (the writer's included) per line. Each thread waits for the writer after every 1,024
// lines, outside the timing, so the queue never fills and no line is dropped.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "app/diagnostic_log_writer.h"
#include "testing/temp_folder.h"

namespace {

using namespace varevo;

constexpr std::string_view kDetail =
    "status=200 method=POST path=/v1/responses content_type=text/event-stream model=gpt-5.6-kemo";

testing::temporaryFolder folder;
diagnosticLogWriter writer(folder.file("varevo.log"));

double processCpuMicroseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto micros = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

void logLine(benchmark::State& state) {
  double cpuBefore = processCpuMicroseconds();
  int64_t sinceFlush = 0;
  for (auto _ : state) {
    writer.log("proxy.response", kDetail);
    if (++sinceFlush == 1024) {
      state.PauseTiming();
      writer.flush();
      sinceFlush = 0;
      state.ResumeTiming();
    }
  }
  writer.flush();
  if (state.thread_index() == 0) {
    state.counters["process_cpu_us_per_line"] =
        (processCpuMicroseconds() - cpuBefore) / static_cast<double>(state.iterations() * state.threads());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(logLine)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
