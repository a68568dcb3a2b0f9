// The floor of this machine beside the covariance cross products: the peak rate of multiplies
// and adds without fused multiply-adds for each vector width the kernel can run here, on one
// thread and on all the threads the process may use at once, and the cross products of 20,000
// tracts at 300 and 1,000 categories with each kernel version, as a share of the floor of its
// width. Every repetition measures the floor and the cross products one after the other, so that
// each share compares figures taken under the same load; the figures are medians over the
// repetitions, the shares medians of the shares within each repetition. One thread is timed by
// the processor time it used, all threads by the time that went by.
//
// Usage: floor_bench [repetitions]
#include <sched.h>
#include <time.h>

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
#include "runtime/request_context.h"
#include "tracts/cross/cross_kernels.h"
#include "tracts/cross/cross_products.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kTracts = 20000;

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
double FloorRate(const FloorLoop& loop, unsigned threads, double seconds) {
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
  const double elapsed = threads == 1 ? ThreadSeconds() - start_thread : Seconds(start);
  uint64_t total = 0;
  for (const uint64_t p : products) total += p;
  return static_cast<double>(total) / elapsed;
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
// handed in as the covariance walk hands them; the products counted are those of the entries
// on and above the diagonal, which are the ones the results use.
double CrossRate(CrossKernel kernel, uint64_t n_categories, unsigned threads) {
  const std::vector<double>& rows = Deviations(n_categories);
  RequestContext request(threads);
  Crew::JobScope scope(request.crew);
  CrossProducts cross(kernel);
  const Clock::time_point start = Clock::now();
  const double start_thread = ThreadSeconds();
  cross.Start(n_categories, n_categories, request);
  for (uint64_t t = 0; t < kTracts; ++t) {
    std::copy_n(rows.data() + t * n_categories, n_categories, cross.NextRow());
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

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const unsigned all = ProcessThreads();
  const std::vector<FloorLoop> loops = SupportedFloorLoops();
  const std::vector<NamedCrossKernel> kernels = SupportedCrossKernels();
  const uint64_t widths[] = {300, 1000};
  std::vector<unsigned> thread_counts = {1};
  if (all > 1) thread_counts.push_back(all);

  // floors[l][k]: loop l on thread_counts[k]; crosses: per kernel, width and thread count.
  std::vector<std::vector<Series>> floors(loops.size());
  std::vector<Series> crosses;
  for (size_t l = 0; l < loops.size(); ++l) {
    for (const unsigned threads : thread_counts) {
      floors[l].push_back({std::string(loops[l].name) + ", " + std::to_string(threads) +
                               (threads == 1 ? " thread" : " threads"),
                           {},
                           {}});
    }
  }
  for (int r = 0; r < repetitions; ++r) {
    for (size_t k = 0; k < kernels.size(); ++k) {
      // The floor of the same width; the 128-bit loop stands for any other.
      size_t l = 0;
      while (l + 1 < loops.size() && std::string(loops[l].name) != kernels[k].name) ++l;
      for (size_t tc = 0; tc < thread_counts.size(); ++tc) {
        const unsigned threads = thread_counts[tc];
        // Only the widest kernel is timed on all threads.
        if (threads > 1 && k > 0) continue;
        const double floor = FloorRate(loops[l], threads, 0.1);
        floors[l][tc].rates.push_back(floor);
        for (const uint64_t width : widths) {
          const double rate = CrossRate(kernels[k].kernel, width, threads);
          const std::string label = std::string(kernels[k].name) + ", " + std::to_string(width) +
                                    " categories, " + std::to_string(threads) +
                                    (threads == 1 ? " thread" : " threads");
          auto found = std::find_if(crosses.begin(), crosses.end(),
                                    [&](const Series& s) { return s.label == label; });
          if (found == crosses.end()) {
            crosses.push_back({label, {}, {}});
            found = crosses.end() - 1;
          }
          found->rates.push_back(rate);
          found->shares.push_back(rate / floor);
        }
      }
    }
  }

  std::printf(
      "Floor: multiplies and adds without fused multiply-adds, %d repetitions, "
      "%u thread(s) available\n",
      repetitions, all);
  std::printf("%-28s %14s %14s\n", "width, threads", "median G/s", "best G/s");
  for (const auto& per_loop : floors) {
    for (const Series& s : per_loop) {
      if (s.rates.empty()) continue;
      std::printf("%-28s %14.1f %14.1f\n", s.label.c_str(), Median(s.rates) / 1e9,
                  *std::max_element(s.rates.begin(), s.rates.end()) / 1e9);
    }
  }
  std::printf(
      "\nCross products of %llu tracts (entries on and above the diagonal), against the "
      "floor of the same width and threads measured beside them\n",
      static_cast<unsigned long long>(kTracts));
  std::printf("%-40s %14s %14s\n", "kernel, categories, threads", "median G/s", "share");
  for (const Series& s : crosses) {
    std::printf("%-40s %14.1f %13.0f%%\n", s.label.c_str(), Median(s.rates) / 1e9,
                100 * Median(s.shares));
  }

  // What more threads can give is what the floor gives them, not their number: vCPUs that share
  // their floating-point units add little to it. The floor and the cross products are timed
  // alike (one thread by its processor time, all by the time that went by), so their two
  // ratios compare.
  if (thread_counts.size() > 1) {
    size_t l = 0;
    while (l + 1 < loops.size() && std::string(loops[l].name) != kernels[0].name) ++l;
    const double floor_scaling = Median(floors[l][1].rates) / Median(floors[l][0].rates);
    std::printf("\n%u threads / 1 thread, %s: the floor %.2f\n", all, kernels[0].name,
                floor_scaling);
    for (const uint64_t width : widths) {
      const std::string prefix =
          std::string(kernels[0].name) + ", " + std::to_string(width) + " categories, ";
      const auto series = [&](const std::string& label) {
        return std::find_if(crosses.begin(), crosses.end(),
                            [&](const Series& c) { return c.label == label; });
      };
      const auto one = series(prefix + "1 thread");
      const auto many = series(prefix + std::to_string(all) + " threads");
      if (one == crosses.end() || many == crosses.end()) continue;
      const double scaling = Median(many->rates) / Median(one->rates);
      std::printf("  cross products, %llu categories: %.2f, %.0f%% of what the floor allows\n",
                  static_cast<unsigned long long>(width), scaling, 100 * scaling / floor_scaling);
    }
  }
  return 0;
}
