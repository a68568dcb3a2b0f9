#include "runtime/interrupt_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "design.h"
#include "stopping.h"

namespace {

constexpr uint64_t kTracts = 500;
constexpr uint64_t kCategories = 200;

// One PSU of 500 tracts on a line and 200 categories, each tract carrying a value for each
// category: work enough for every long operation to report its progress.
struct BusyRequest {
  Design design{{static_cast<int32_t>(kTracts)},
                std::vector<int32_t>(kCategories, 1),
                std::vector<int32_t>(kTracts, 1)};
  KeyValueMap psu_map = CreatePsuKeyValueMap(design.Psu());
  KeyValueMap translated_map = CreateTranslatedKeyValueMap(design.Translation(), psu_map);
  const int32_t psu_with_count[3] = {1, static_cast<int32_t>(kTracts), 4};
  KeyValueMap neighbours_map =
      CreateNeighboursKeyValueMap(IntMatrixView{psu_with_count, 1, 3}, psu_map);
  ObservationRows rows;
  std::vector<double> coordinates;

  BusyRequest() {
    for (uint64_t t = 0; t < kTracts; ++t) {
      coordinates.push_back(static_cast<double>((t * 37) % 101));
      for (uint64_t c = 0; c < kCategories; ++c) {
        rows.tract.push_back(static_cast<int32_t>(t + 1));
        rows.category.push_back(static_cast<int32_t>(100 + c));
        rows.a.push_back(static_cast<double>((t * 7 + c * 3) % 11));
        rows.b.push_back(1.0);
      }
    }
  }

  TractStore Store(RequestContext& request) const {
    return TractStore(design.Tracts(), psu_map, kCategories, request);
  }
  void Fill(TractStore& store, RequestContext& request) const {
    store.Fill(
        rows.Table(), translated_map, 2.0, [](const std::string&) {}, request);
  }
};

// Each long operation reports progress to its check: a check that only counts is called back
// and changes no bit of the result, and a check that throws stops the operation with its
// exception, everything it built being released (the sanitizers see to that), on one thread
// and with workers, which are stopped before the frames they read go.
TEST(InterruptCheck, LongOperationsReportProgressAndStop) {
  const BusyRequest busy;
  using Operation = std::function<std::vector<double>(RequestContext&)>;
  struct Case {
    std::string name;
    Operation run;
  };
  const std::vector<Case> cases = {
      {"construction",
       [&](RequestContext& request) {
         RequestContext none;
         TractStore store = busy.Store(request);
         busy.Fill(store, none);
         return store.Variance(busy.psu_map, busy.translated_map, 3.0, none);
       }},
      {"fill",
       [&](RequestContext& request) {
         RequestContext none;
         TractStore store = busy.Store(none);
         busy.Fill(store, request);
         return store.Variance(busy.psu_map, busy.translated_map, 3.0, none);
       }},
      {"variance",
       [&](RequestContext& request) {
         RequestContext none;
         TractStore store = busy.Store(none);
         busy.Fill(store, none);
         return store.Variance(busy.psu_map, busy.translated_map, 3.0, request);
       }},
      {"balanced variance",
       [&](RequestContext& request) {
         RequestContext none;
         TractStore store = busy.Store(none);
         busy.Fill(store, none);
         return store.VarianceBalanced(busy.psu_map, busy.translated_map, 3.0,
                                       busy.coordinates.data(), 1, busy.neighbours_map, kTracts,
                                       request);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestContext none;
    const std::vector<double> expected = c.run(none);

    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      int calls = 0;
      RequestContext counting(threads, CountingCheck(calls));
      EXPECT_EQ(c.run(counting), expected);
      EXPECT_GT(calls, 0);

      // Stopped at once, halfway and near the end, while workers may be computing. With
      // workers, how often the calling thread polls depends on how the work fell: a run that
      // polls fewer times than the stop needs must then complete with the same result.
      for (const int stop_at : {1, calls / 2, calls - 1}) {
        SCOPED_TRACE("stopped at call " + std::to_string(stop_at));
        int stopping_calls = 0;
        RequestContext stopping(threads, StoppingCheck(stop_at, stopping_calls));
        bool stopped = false;
        std::vector<double> result;
        try {
          result = c.run(stopping);
        } catch (const Stopped&) {
          stopped = true;
        }
        if (threads == 1 || !stopped) {
          EXPECT_TRUE(stopped || (stopping_calls < stop_at && result == expected));
        }
      }
    }
  }
}

// The callback runs at most once per interval, however often progress is reported.
TEST(InterruptCheck, CallsBackOncePerInterval) {
  int calls = 0;
  InterruptCheck check([&] { ++calls; }, std::chrono::hours(1));
  for (int i = 0; i < 1000; ++i) {
    check.Count(uint64_t{1} << 20);
    check.Poll();
  }
  EXPECT_EQ(calls, 0);

  InterruptCheck due([&] { ++calls; }, std::chrono::nanoseconds(0));
  due.Count(1);
  EXPECT_EQ(calls, 0);  // too little work to read the clock
  due.Count(uint64_t{1} << 20);
  EXPECT_EQ(calls, 1);
}

// The callback may call into a host that allows no other thread: a poll from a thread other
// than the one that made the check is refused.
TEST(InterruptCheck, RefusesPollsFromOtherThreads) {
  int calls = 0;
  InterruptCheck check = CountingCheck(calls);
  std::string message;
  std::thread([&] {
    try {
      check.Poll();
    } catch (const std::logic_error& e) {
      message = e.what();
    }
  }).join();
  EXPECT_EQ(message, "(InterruptCheck::Poll) polled on a thread that does not own it");
  EXPECT_EQ(calls, 0);
  check.Poll();
  EXPECT_EQ(calls, 1);
}

}  // namespace
