#ifndef VESKADO_TESTS_NATIVE_TRACTS_LIVE_THREADS_H_
#define VESKADO_TESTS_NATIVE_TRACTS_LIVE_THREADS_H_

#include <cstdint>
#include <filesystem>
#include <system_error>

// The number of threads of this process, as the system lists them.
inline uint64_t LiveThreads() {
  std::error_code error;
  uint64_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++n;
  }
  return n;
}

#endif  // VESKADO_TESTS_NATIVE_TRACTS_LIVE_THREADS_H_
