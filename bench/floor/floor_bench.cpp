// The floor of this machine beside the covariance cross products: the peak rate of multiplies
// and adds without fused multiply-adds for each vector width the kernel can run here, on one
// thread and, for the widest, on 2, 4, 8 and all the threads the process may use at once, and in
// two processes at once (vCPUs that share their floating-point units give two processes little
// more than one); then the cross products of 20,000 tracts at 300 and 1,000 categories with each
// kernel version, as a share of the floor of its width. The rows are copied in from memory, as
// the covariance walk writes them; on one thread the widest kernel is also timed on rows left
// in place, which is the kernel alone. Every repetition measures the floor and the cross
// products one after the other, so that each share compares figures taken under the same load;
// the figures are medians over the repetitions, the shares medians of the shares within each
// repetition. One thread is timed by the processor time it used, more threads and processes by
// the time that went by. Last, the memory passes of an unbalanced request (request_passes.h),
// beside the widest kernel alone: together, the least time such a request can take, with the
// routine's plan and with any, and so the least ratio of a request to its kernel here.
//
// Usage: floor_bench [repetitions]
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "floor.h"
#include "request_passes.h"
#include "runtime/request_context.h"
#include "tracts/cross/cross_kernels.h"
#include "tracts/cross/cross_products.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kTracts = 20000;
// The unbalanced request whose unavoidable passes are timed: 20 % of its values observed.
constexpr uint64_t kRequestCategories = 300;
constexpr uint64_t kRequestRows = kTracts * kRequestCategories / 5;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The processor time of the calling thread. Other work on the machine takes turns on its cores:
// on one thread the time the thread itself ran is the figure, not the time that went by.
double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

unsigned ProcessThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Products a second of `loop` on `threads` threads at once, over about `seconds`.
double FloorRate(const FloorLoop& loop, unsigned threads, double seconds, bool by_elapsed = false) {
  // Rounds for about the given time, from a short trial on one thread.
  uint64_t steps = 1 << 16;
  for (;;) {
    const Clock::time_point start = Clock::now();
    loop.run(steps);
    const double elapsed = Seconds(start);
    if (elapsed > 0.01) {
      steps = static_cast<uint64_t>(static_cast<double>(steps) * seconds / elapsed) + 1;
      break;
    }
    steps *= 4;
  }
  std::vector<uint64_t> products(threads, 0);
  const Clock::time_point start = Clock::now();
  const double start_thread = ThreadSeconds();
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) {
    workers.emplace_back([&, i] { products[i] = loop.run(steps); });
  }
  products[0] = loop.run(steps);
  for (std::thread& worker : workers) worker.join();
  const double elapsed =
      threads == 1 && !by_elapsed ? ThreadSeconds() - start_thread : Seconds(start);
  uint64_t total = 0;
  for (const uint64_t p : products) total += p;
  return static_cast<double>(total) / elapsed;
}

// Products a second of `loop` in two processes at once, each on one thread, over about
// `seconds`; 0 when no second process can be made.
double TwoProcessFloorRate(const FloorLoop& loop, double seconds) {
  int pipes[2];
  if (pipe(pipes) != 0) return 0;
  // Both processes start together: the child waits for a byte from the parent.
  int go[2];
  if (pipe(go) != 0) {
    close(pipes[0]);
    close(pipes[1]);
    return 0;
  }
  const pid_t child = fork();
  if (child < 0) {
    for (const int fd : {pipes[0], pipes[1], go[0], go[1]}) close(fd);
    return 0;
  }
  if (child == 0) {
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(1);
    const double rate = FloorRate(loop, 1, seconds, /*by_elapsed=*/true);
    if (write(pipes[1], &rate, sizeof rate) != sizeof rate) _exit(1);
    _exit(0);
  }
  const char byte = 1;
  double own = 0, other = 0;
  if (write(go[1], &byte, 1) == 1) {
    own = FloorRate(loop, 1, seconds, /*by_elapsed=*/true);
    if (read(pipes[0], &other, sizeof other) != sizeof other) other = 0;
  }
  waitpid(child, nullptr, 0);
  for (const int fd : {pipes[0], pipes[1], go[0], go[1]}) close(fd);
  return other > 0 ? own + other : 0;
}

// Rows of deviations for the cross products, made once per width of the matrix.
const std::vector<double>& Deviations(uint64_t n_categories) {
  static std::vector<std::pair<uint64_t, std::vector<double>>> made;
  for (const auto& m : made) {
    if (m.first == n_categories) return m.second;
  }
  std::mt19937_64 random(2);
  std::normal_distribution<double> deviation(0.0, 1.0);
  std::vector<double> rows(kTracts * n_categories);
  for (double& v : rows) v = deviation(random);
  made.emplace_back(n_categories, std::move(rows));
  return made.back().second;
}

// Products a second of one group of the cross products (all categories, all tracts), the rows
// copied in as the covariance walk writes them (by every thread when the group is shared out), or
// with `in_place` left as the buffer holds them; the products counted are those of the entries on
// and above the diagonal, which are the ones the results use.
double CrossRate(CrossKernel kernel, uint64_t n_categories, unsigned threads,
                 bool in_place = false) {
  const std::vector<double>& rows = Deviations(n_categories);
  RequestContext request(threads);
  Crew::JobScope scope(request.crew);
  CrossProducts cross(kernel);
  const Clock::time_point start = Clock::now();
  const double start_thread = ThreadSeconds();
  cross.Start(n_categories, n_categories, request);
  if (cross.Shared()) {
    // Shared out, the rows are made by every thread, as the covariance of one PSU makes them.
    cross.AddRows(kTracts, [&](uint64_t t, double* row, InterruptCheck&) {
      if (!in_place) std::copy_n(rows.data() + t * n_categories, n_categories, row);
    });
  } else {
    for (uint64_t t = 0; t < kTracts; ++t) {
      double* row = cross.NextRow();
      if (!in_place) std::copy_n(rows.data() + t * n_categories, n_categories, row);
    }
  }
  cross.Flush();
  const double elapsed = threads == 1 ? ThreadSeconds() - start_thread : Seconds(start);
  volatile double sink = cross.Get(0, 0);
  (void)sink;
  return static_cast<double>(kTracts) * n_categories * (n_categories + 1) / 2 / elapsed;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
  std::string label;
  std::vector<double> rates;
  std::vector<double> shares;
};

Series& Find(std::vector<Series>& all, const std::string& label) {
  auto found =
      std::find_if(all.begin(), all.end(), [&](const Series& s) { return s.label == label; });
  if (found != all.end()) return *found;
  all.push_back({label, {}, {}});
  return all.back();
}

const Series* Lookup(const std::vector<Series>& all, const std::string& label) {
  for (const Series& s : all) {
    if (s.label == label && !s.rates.empty()) return &s;
  }
  return nullptr;
}

std::string Threads(unsigned threads) {
  return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const unsigned all = ProcessThreads();
  const std::vector<FloorLoop> loops = SupportedFloorLoops();
  const std::vector<NamedCrossKernel> kernels = SupportedCrossKernels();
  const uint64_t widths[] = {300, 1000};
  // The widest kernel also runs on several threads: 2 as on a small machine, then up to all.
  std::vector<unsigned> thread_counts = {1};
  for (const unsigned threads : {2u, 4u, 8u, all}) {
    if (threads <= all && threads > thread_counts.back()) thread_counts.push_back(threads);
  }
  const auto loop_of = [&](const char* name) {
    size_t l = 0;
    while (l + 1 < loops.size() && std::string(loops[l].name) != name) ++l;
    return l;
  };
  const std::string widest = kernels[0].name;

  std::vector<Series> floors;
  std::vector<Series> crosses;
  std::vector<Series> passes;
  for (int r = 0; r < repetitions; ++r) {
    for (size_t k = 0; k < kernels.size(); ++k) {
      // The floor of the same width; the 128-bit loop stands for any other.
      const FloorLoop& loop = loops[loop_of(kernels[k].name)];
      for (const unsigned threads : thread_counts) {
        if (threads > 1 && k > 0) continue;
        const double floor = FloorRate(loop, threads, 0.1);
        Find(floors, std::string(loop.name) + ", " + Threads(threads)).rates.push_back(floor);
        for (const uint64_t width : widths) {
          const std::string label = std::string(kernels[k].name) + ", " + std::to_string(width) +
                                    " categories, " + Threads(threads);
          const double rate = CrossRate(kernels[k].kernel, width, threads);
          Series& series = Find(crosses, label);
          series.rates.push_back(rate);
          series.shares.push_back(rate / floor);
          if (k == 0 && threads == 1) {
            const double alone = CrossRate(kernels[k].kernel, width, 1, /*in_place=*/true);
            Series& in_place = Find(crosses, label + ", rows in place");
            in_place.rates.push_back(alone);
            in_place.shares.push_back(alone / floor);
          }
        }
      }
    }
    const RequestPasses request = TimeRequestPasses(kTracts, kRequestCategories, kRequestRows);
    Find(passes, "reading the observation rows").rates.push_back(request.columns);
    Find(passes, "writing a fresh block of values").rates.push_back(request.block);
    Find(passes, "reading the block once").rates.push_back(request.read);
    Find(passes, "the routine's plan: all, two reads").rates.push_back(request.Planned());
    Find(passes, "any plan: all, one read").rates.push_back(request.Least());
    if (all > 1) {
      const double two = TwoProcessFloorRate(loops[0], 0.1);
      if (two > 0) Find(floors, std::string(loops[0].name) + ", 2 processes").rates.push_back(two);
    }
  }

  std::printf(
      "Floor: multiplies and adds without fused multiply-adds, %d repetitions, "
      "%u thread(s) available\n",
      repetitions, all);
  std::printf("%-28s %14s %14s\n", "width, threads", "median G/s", "best G/s");
  for (const Series& s : floors) {
    std::printf("%-28s %14.1f %14.1f\n", s.label.c_str(), Median(s.rates) / 1e9,
                *std::max_element(s.rates.begin(), s.rates.end()) / 1e9);
  }
  std::printf(
      "\nCross products of %llu tracts (entries on and above the diagonal), against the "
      "floor of the same width and threads measured beside them\n",
      static_cast<unsigned long long>(kTracts));
  std::printf("%-52s %12s %8s\n", "kernel, categories, threads", "median G/s", "share");
  for (const Series& s : crosses) {
    std::printf("%-52s %12.1f %7.0f%%\n", s.label.c_str(), Median(s.rates) / 1e9,
                100 * Median(s.shares));
  }

  // However fast its other steps, a request takes about its kernel and these passes.
  const Series* alone = Lookup(crosses, widest + ", " + std::to_string(kRequestCategories) +
                                            " categories, 1 thread, rows in place");
  const Series* planned = Lookup(passes, "the routine's plan: all, two reads");
  const Series* least = Lookup(passes, "any plan: all, one read");
  if (alone != nullptr && planned != nullptr && least != nullptr) {
    const double kernel = static_cast<double>(kTracts) * kRequestCategories *
                          (kRequestCategories + 1) / 2 / Median(alone->rates);
    std::printf(
        "\nThe memory passes of an unbalanced request of %llu tracts x %llu categories over %llu "
        "rows, 1 thread\n",
        static_cast<unsigned long long>(kTracts),
        static_cast<unsigned long long>(kRequestCategories),
        static_cast<unsigned long long>(kRequestRows));
    for (const Series& s : passes) {
      std::printf("  %-36s %6.2f ms\n", s.label.c_str(), 1e3 * Median(s.rates));
    }
    std::printf("  the %s kernel alone (rows in place)   %6.2f ms\n", widest.c_str(), 1e3 * kernel);
    std::printf(
        "  request / kernel with nothing but these passes beside the kernel: %.2f with the "
        "routine's plan, %.2f with any\n  (estimates, not bounds: a pass that follows another "
        "may find part of the block still in the cache)\n",
        (kernel + Median(planned->rates)) / kernel, (kernel + Median(least->rates)) / kernel);
  }

  // What more threads can give is what the floor gives them, not their number: vCPUs that share
  // their floating-point units add little to it. The floor and the cross products are timed
  // alike (one thread by its processor time, more by the time that went by), so their ratios
  // compare. Two processes at once show what a second thread could give where its vCPU shares
  // a core's units with the first.
  const Series* floor_one = Lookup(floors, std::string(loops[0].name) + ", 1 thread");
  if (floor_one == nullptr || thread_counts.size() < 2) return 0;
  std::printf("\nN threads / 1 thread, %s\n", widest.c_str());
  if (const Series* two = Lookup(floors, std::string(loops[0].name) + ", 2 processes")) {
    std::printf("  the floor in 2 processes at once: %.2f\n",
                Median(two->rates) / Median(floor_one->rates));
  }
  for (size_t tc = 1; tc < thread_counts.size(); ++tc) {
    const unsigned threads = thread_counts[tc];
    const Series* floor_n = Lookup(floors, std::string(loops[0].name) + ", " + Threads(threads));
    if (floor_n == nullptr) continue;
    const double floor_scaling = Median(floor_n->rates) / Median(floor_one->rates);
    std::printf("  %u threads: the floor %.2f", threads, floor_scaling);
    for (const uint64_t width : widths) {
      const std::string prefix = widest + ", " + std::to_string(width) + " categories, ";
      const Series* one = Lookup(crosses, prefix + Threads(1));
      const Series* many = Lookup(crosses, prefix + Threads(threads));
      if (one == nullptr || many == nullptr) continue;
      const double scaling = Median(many->rates) / Median(one->rates);
      std::printf("; %llu categories %.2f (%.0f%% of the floor's)",
                  static_cast<unsigned long long>(width), scaling, 100 * scaling / floor_scaling);
    }
    std::printf("\n");
  }
  return 0;
}
