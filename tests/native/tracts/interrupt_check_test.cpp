#include "tracts/interrupt_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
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
  std::vector<int32_t> tract;
  std::vector<int32_t> category;
  std::vector<double> a;
  std::vector<double> b;
  std::vector<double> coordinates;

  BusyRequest() {
    for (uint64_t t = 0; t < kTracts; ++t) {
      coordinates.push_back(static_cast<double>((t * 37) % 101));
      for (uint64_t c = 0; c < kCategories; ++c) {
        tract.push_back(static_cast<int32_t>(t + 1));
        category.push_back(static_cast<int32_t>(100 + c));
        a.push_back(static_cast<double>((t * 7 + c * 3) % 11));
        b.push_back(1.0);
      }
    }
  }

  ObservationTable Table() const {
    return ObservationTable{tract.size(),
                            {tract.data(), tract.size()},
                            {category.data(), category.size()},
                            {a.data(), a.size()},
                            {b.data(), b.size()}};
  }

  TractStore Store(InterruptCheck& check) const {
    return TractStore(design.Tracts(), psu_map, kCategories, check);
  }
  void Fill(TractStore& store, InterruptCheck& check) const {
    store.Fill(
        Table(), translated_map, 2.0, [](const std::string&) {}, check);
  }
};

// Each long operation reports progress to its check: a check that only counts is called back
// and changes no bit of the result, and a check that throws stops the operation with its
// exception, everything it built being released (the sanitizers see to that), on one thread
// and with workers, which are stopped before the frames they read go.
TEST(InterruptCheck, LongOperationsReportProgressAndStop) {
  const BusyRequest request;
  using Operation = std::function<std::vector<double>(InterruptCheck&)>;
  struct Case {
    std::string name;
    Operation run;
  };
  const std::vector<Case> cases = {
      {"construction",
       [&](InterruptCheck& check) {
         InterruptCheck none;
         TractStore store = request.Store(check);
         request.Fill(store, none);
         return store.Variance(request.psu_map, request.translated_map, 3.0);
       }},
      {"fill",
       [&](InterruptCheck& check) {
         InterruptCheck none;
         TractStore store = request.Store(none);
         request.Fill(store, check);
         return store.Variance(request.psu_map, request.translated_map, 3.0);
       }},
      {"variance",
       [&](InterruptCheck& check) {
         InterruptCheck none;
         TractStore store = request.Store(none);
         request.Fill(store, none);
         return store.Variance(request.psu_map, request.translated_map, 3.0, check);
       }},
      {"balanced variance",
       [&](InterruptCheck& check) {
         InterruptCheck none;
         TractStore store = request.Store(none);
         request.Fill(store, none);
         return store.VarianceBalanced(request.psu_map, request.translated_map, 3.0,
                                       request.coordinates.data(), 1, request.neighbours_map,
                                       kTracts, check);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InterruptCheck none;
    const std::vector<double> expected = c.run(none);

    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      int calls = 0;
      InterruptCheck counting = CountingCheck(calls);
      counting.SetThreads(threads);
      EXPECT_EQ(c.run(counting), expected);
      EXPECT_GT(calls, 0);

      // Stopped at once, halfway and near the end, while workers may be computing. With
      // workers, how often the calling thread polls depends on how the work fell: a run that
      // polls fewer times than the stop needs must then complete with the same result.
      for (const int stop_at : {1, calls / 2, calls - 1}) {
        SCOPED_TRACE("stopped at call " + std::to_string(stop_at));
        int stopping_calls = 0;
        InterruptCheck stopping = StoppingCheck(stop_at, stopping_calls);
        stopping.SetThreads(threads);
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

}  // namespace
