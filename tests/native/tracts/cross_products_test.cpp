#include "tracts/cross/cross_products.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "live_threads.h"

namespace {

bool SameBits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every kernel version this processor runs, on one thread or shared out among several, must
// give each entry the bits of a lone double receiving its products in row order: shapes that
// leave partial row tiles, partial column strips, tiles cut short at the diagonal, partial
// blocks and partial buffers of blocks, rectangles of entries that cut a strip's rows into
// bands, several buffers in one group (the workers adding one while the next is filled), and
// groups restarted on the same object.
TEST(CrossProducts, EveryKernelAndThreadCountMatchesThePlainSumsBitForBit) {
  struct Shape {
    uint64_t n_group, n_active, rows;
  };
  const std::vector<Shape> shapes = {{1, 1, 1},      {1, 9, 3},     {3, 3, 65},     {7, 30, 64},
                                     {13, 13, 200},  {9, 41, 129},  {30, 57, 70},   {25, 100, 130},
                                     {40, 40, 1500}, {2, 70, 1100}, {6, 300, 5000}, {5, 5, 3},
                                     {70, 90, 5500}};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> deviation(-30.0, 70.0);
  for (const NamedCrossKernel& version : SupportedCrossKernels()) {
    for (unsigned threads = 1; threads <= 4; ++threads) {
      RequestContext request(threads);
      // However little the work, it is shared out.
      CrossProducts cross(version.kernel, /*min_work_per_thread=*/0);
      for (const Shape& shape : shapes) {
        const Crew::JobScope jobs(request.crew);
        std::vector<double> rows(shape.rows * shape.n_active);
        for (double& v : rows) {
          const uint64_t kind = rng() % 300;
          v = kind == 0   ? std::numeric_limits<double>::quiet_NaN()
              : kind == 1 ? -std::numeric_limits<double>::infinity()
                          : deviation(rng);
        }
        // The rows handed in one by one, and, for a group shared out, made by every thread.
        for (const bool made_by_all : {false, true}) {
          cross.Start(shape.n_group, shape.n_active, request);
          if (made_by_all && !cross.Shared()) continue;
          if (made_by_all) {
            cross.AddRows(shape.rows, [&](uint64_t t, double* row, InterruptCheck& check) {
              check.Count(shape.n_active);
              for (uint64_t a = 0; a < shape.n_active; ++a) row[a] = rows[t * shape.n_active + a];
            });
          } else {
            for (uint64_t t = 0; t < shape.rows; ++t) {
              double* row = cross.NextRow();
              for (uint64_t a = 0; a < shape.n_active; ++a) row[a] = rows[t * shape.n_active + a];
            }
          }
          cross.Flush();
          for (uint64_t q = 0; q < shape.n_group; ++q) {
            for (uint64_t r = q; r < shape.n_active; ++r) {
              double want = 0.0;
              for (uint64_t t = 0; t < shape.rows; ++t) {
                want = want + rows[t * shape.n_active + q] * rows[t * shape.n_active + r];
              }
              ASSERT_TRUE(SameBits(cross.Get(q, r), want))
                  << version.name << " threads " << threads << (made_by_all ? " made by all" : "")
                  << " shape " << shape.n_group << "x" << shape.n_active << "x" << shape.rows
                  << " entry (" << q << ", " << r << "): " << cross.Get(q, r) << " vs " << want;
            }
          }
        }
      }
    }
  }
}

// While the workers add their columns, the calling thread polls the check; when the check
// throws, the workers stop, the job's scope waits for them, and the request's end joins them.
TEST(CrossProducts, InterruptCheckStopsTheWorkers) {
  const uint64_t threads_before = LiveThreads();
  int polls = 0;
  // A full buffer of rows is flushed by the next row.
  auto add_rows = [&polls] {
    RequestContext request(3, InterruptCheck(
                                  [&polls] {
                                    if (++polls == 3) throw std::runtime_error("stopped");
                                  },
                                  std::chrono::nanoseconds(0)));
    CrossProducts cross(SupportedCrossKernels().front().kernel, /*min_work_per_thread=*/0);
    const Crew::JobScope jobs(request.crew);
    cross.Start(200, 200, request);
    for (uint64_t t = 0; t < 2000; ++t) {
      double* row = cross.NextRow();
      for (uint64_t a = 0; a < 200; ++a) row[a] = static_cast<double>((t + a) % 7);
    }
    cross.Flush();
  };
  EXPECT_THROW(add_rows(), std::runtime_error);
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(LiveThreads(), threads_before);
}

// Rows made by every thread: an exception from a row made on any thread, or from the check,
// ends the call, with every worker stopped before the maker goes (AddressSanitizer would see a
// worker still making rows), and the request's end joins the workers.
TEST(CrossProducts, RowsMadeByEveryThreadStopOnAnException) {
  const uint64_t threads_before = LiveThreads();
  for (const bool from_check : {false, true}) {
    int polls = 0;
    RequestContext request(3, InterruptCheck(
                                  [&] {
                                    if (from_check && ++polls == 3)
                                      throw std::runtime_error("stop");
                                  },
                                  std::chrono::nanoseconds(0)));
    CrossProducts cross(SupportedCrossKernels().front().kernel, /*min_work_per_thread=*/0);
    const Crew::JobScope jobs(request.crew);
    cross.Start(200, 200, request);
    ASSERT_TRUE(cross.Shared());
    EXPECT_THROW(cross.AddRows(20000,
                               [&](uint64_t t, double* row, InterruptCheck& check) {
                                 check.Count(uint64_t{1} << 16);
                                 if (!from_check && t == 7000) throw std::runtime_error("row");
                                 for (uint64_t a = 0; a < 200; ++a) row[a] = 1.0;
                               }),
                 std::runtime_error);
  }
  EXPECT_EQ(LiveThreads(), threads_before);
}

}  // namespace
