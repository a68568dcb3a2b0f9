// Memory that cannot be had is reported by name: whichever allocation of a request fails, the
// request ends with an AllocationFailure (a std::bad_alloc to its handlers) whose message names
// the operation and, for everything that grows with the input, the object and its size.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "design.h"
#include "runtime/allocation.h"

namespace {

// Three nested PSUs (1,500, 900 and 400 tracts), 30 categories spread over them, 10,000
// observation rows and coordinates in two dimensions.
struct Request {
  static constexpr int32_t kTracts = 1500;
  static constexpr int32_t kCategories = 30;
  static constexpr int32_t kRows = 10000;

  Design design{{kTracts, 900, 400}, CategoryPsus(), TractPsus()};
  std::vector<int32_t> psu_with_counts;
  ObservationRows rows;
  std::vector<double> coordinates;

  static std::vector<int32_t> CategoryPsus() {
    std::vector<int32_t> psus;
    for (int32_t c = 0; c < kCategories; ++c) psus.push_back(1 + c % 3);
    return psus;
  }
  static std::vector<int32_t> TractPsus() {
    std::vector<int32_t> psus;
    for (int32_t t = 0; t < kTracts; ++t) psus.push_back(t < 600 ? 1 : t < 1100 ? 2 : 3);
    return psus;
  }

  Request() {
    psu_with_counts = design.psu;
    psu_with_counts.insert(psu_with_counts.end(), {4, 6, 3});
    std::mt19937 rng(15);
    for (int32_t r = 0; r < kRows; ++r) {
      const int32_t t = static_cast<int32_t>(rng() % kTracts);
      const int32_t c = static_cast<int32_t>(rng() % kCategories);
      if (design.translation[kCategories + c] > design.tract_matrix[kTracts + t]) continue;
      rows.tract.push_back(t + 1);
      rows.category.push_back(100 + c);
      rows.a.push_back(1.0 + static_cast<double>(rng() % 50));
      rows.b.push_back(0.5);
    }
    for (int32_t i = 0; i < 2 * kTracts; ++i) coordinates.push_back((rng() % 10000) / 3.0);
  }
};

// Runs the steps of both estimates on one thread, as the drivers run them, with `fail` in force
// for the steps only; returns the message of the failure, "" when there was none, or a marker
// of an exception that does not name what failed.
template <typename Fail>
std::string Outcome(const Request& r, Fail make_failure) {
  const KeyValueMap psu_map = CreatePsuKeyValueMap(r.design.Psu());
  const KeyValueMap translated = CreateTranslatedKeyValueMap(r.design.Translation(), psu_map);
  const KeyValueMap neighbours =
      CreateNeighboursKeyValueMap(IntMatrixView{r.psu_with_counts.data(), 3, 3}, psu_map);
  RequestContext request;
  try {
    [[maybe_unused]] const auto failure = make_failure();
    TractStore store(r.design.Tracts(), psu_map, translated.Size(), request);
    store.Fill(
        r.rows.Table(), translated, 1.0, [](const std::string&) {}, request);
    store.CatEstimates(psu_map, translated, 2.0);
    store.Variance(psu_map, translated, 2.0, request);
    store.VarianceBalanced(psu_map, translated, 2.0, r.coordinates.data(), 2, neighbours,
                           Request::kTracts, request);
    store.PositiveTractsPerCat();
  } catch (const AllocationFailure& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<not named> ") + e.what();
  }
  return "";
}

const std::regex kNamed(
    R"(\(TractStore::\w+\) not enough memory for (.+) \([0-9.]+ (bytes|kB|MB|GB|TB)\))");

// The n-th allocation of at least a size fails, for every n and sizes of 4 kB and 64 kB: each
// failure that ends the request names the object and its size, and the objects of the request
// that grow with its input are named by one of them.
TEST(AllocationFailures, LargeObjectsAreNamedWithTheirSize) {
  const Request r;
  std::set<std::string> named;
  for (const uint64_t bytes : {uint64_t{4} << 10, uint64_t{64} << 10}) {
    // How many allocations are that large.
    Outcome(r, [bytes] { return std::make_unique<counting_allocator::FailNth>(0, bytes); });
    const uint64_t large = counting_allocator::Counted();
    ASSERT_GT(large, 0u) << bytes;
    for (uint64_t n = 1; n <= large; ++n) {
      const std::string message = Outcome(
          r, [n, bytes] { return std::make_unique<counting_allocator::FailNth>(n, bytes); });
      // The request may do without it, as a sort does without its extra buffer.
      if (message.empty()) continue;
      std::smatch match;
      ASSERT_TRUE(std::regex_match(message, match, kNamed))
          << "allocation " << n << " of " << bytes << " bytes or more: " << message;
      // The object, without its counts.
      named.insert(std::regex_replace(match[1].str(), std::regex(R"( of .*| over .*| by .*)"), ""));
    }
  }
  const std::set<std::string> want = {
      "the list",           "the index",         "the look-ups",
      "the PSU positions",  "the member list",   "the tract values in category order",
      "the cross products", "a neighbour store", "the grouping"};
  for (const std::string& object : want) {
    EXPECT_EQ(named.count(object), 1u) << "never named: " << object;
  }
}

// Whichever single allocation of the request fails, the failure names at least the operation,
// unless the request does without it, as a sort does without its extra buffer. Among them are
// the many small ones of the k-d trees, which are named too.
TEST(AllocationFailures, EveryAllocationFailureIsNamed) {
  const Request r;
  uint64_t start = 0;
  ASSERT_EQ(Outcome(r,
                    [&start] {
                      start = counting_allocator::Made();
                      return 0;
                    }),
            "");
  const uint64_t allocations = counting_allocator::Made() - start;
  ASSERT_GT(allocations, 50u);
  const std::regex named(R"(\(TractStore::\w+\) not enough memory for .+)");
  bool tree_named = false;
  for (uint64_t n = 1; n <= allocations; n += 1 + n / 32) {
    const std::string message =
        Outcome(r, [n] { return std::make_unique<counting_allocator::FailNth>(n); });
    EXPECT_TRUE(message.empty() || std::regex_match(message, named))
        << "allocation " << n << ": " << message;
    tree_named = tree_named || message.find("the k-d tree over") != std::string::npos;
  }
  EXPECT_TRUE(tree_named);
}

}  // namespace
