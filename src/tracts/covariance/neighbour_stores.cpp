// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/covariance/neighbour_stores.h"

#include <algorithm>
#include <string>
#include <utility>

#include "runtime/allocation.h"

namespace {

// A store's distances and the room reserved for its list of ids.
constexpr uint64_t kBytesPerTract = sizeof(double) + sizeof(uint64_t);

}  // namespace

uint64_t NeighbourStores::Budget(uint64_t n_tracts, uint64_t n_categories) {
  constexpr uint64_t kLeast = uint64_t{8} << 20;
  return std::max(kLeast, n_tracts * n_categories * sizeof(double) / 8);
}

NeighbourStores::NeighbourStores(uint64_t n_tracts, uint64_t size, uint64_t budget,
                                 const char* operation)
    : n_tracts(n_tracts),
      operation(operation),
      max_lent(budget / std::max<uint64_t>(1, n_tracts * kBytesPerTract)),
      own(Make(size)) {}

std::unique_ptr<KDStore> NeighbourStores::Make(uint64_t size) const {
  return NamedAllocation(
      operation, [this] { return "a neighbour store of " + std::to_string(n_tracts) + " tracts"; },
      n_tracts, 1, kBytesPerTract, [&] { return std::make_unique<KDStore>(n_tracts, size); });
}

void NeighbourStores::SetSize(uint64_t size) {
  own->size = size;
  for (const std::unique_ptr<KDStore>& store : lent) {
    store->size = size;
  }
}

KDStore* NeighbourStores::Borrow() {
  std::unique_lock<std::mutex> lock(mutex);
  returned.wait(lock, [this] { return !idle.empty() || lent.size() < max_lent; });
  if (idle.empty()) {
    std::unique_ptr<KDStore> made = Make(own->size);
    // Room for every store to come back, so that giving one back cannot fail.
    idle.reserve(lent.size() + 1);
    lent.push_back(std::move(made));
    return lent.back().get();
  }
  KDStore* store = idle.back();
  idle.pop_back();
  return store;
}

void NeighbourStores::Return(KDStore* store) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    idle.push_back(store);
  }
  returned.notify_one();
}

NeighbourStores::Loan::Loan(NeighbourStores& stores) : stores(stores), store(stores.Borrow()) {}

NeighbourStores::Loan::~Loan() { stores.Return(store); }
