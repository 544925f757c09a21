// What the benchmarks that measure servers as child processes share: starting and ending them,
// waiting until they listen, their CPU time, the gateway's path, a free port, percentiles.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace varevo::bench {

// A child process with the given arguments, this process's environment plus `environment`, and
// standard output sent to /dev/null; ended with SIGTERM and waited for on destruction.
class childProcess {
 public:
  childProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment);
  ~childProcess();
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Whether 127.0.0.1:port accepts a connection within 20 seconds.
bool waitUntilListening(int port);

// CPU time of the threads a process has now (threads that ended take theirs with them).
std::chrono::nanoseconds cpuTime(pid_t pid);

// varevo-gateway beside this program's build folder, or the one VAREVO_GATEWAY names.
std::string gatewayPath();

// A loopback port that was free a moment ago.
int freePort();

// The value at `fraction` (0 to 1) of the sorted values; 0 for none.
double percentile(std::vector<double> values, double fraction);

}  // namespace varevo::bench
