#ifndef VESKADO_TRACTS_COVARIANCE_NEIGHBOUR_STORES_H_
#define VESKADO_TRACTS_COVARIANCE_NEIGHBOUR_STORES_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kdtree/kdtree.h"

// The neighbour stores of the searches that run at once, one per search. A store holds a distance
// and room for an id for every tract, 16 bytes per tract. The first store is made at once; more
// are made as further threads search at the same time, within a budget of bytes, and past it a
// search waits for a store to come back. The threads of a request thus add at most the budget to
// what the balanced variance needs on one thread.
class NeighbourStores {
 public:
  // The budget for a request's stores beyond the first: an eighth of the bytes of the tracts'
  // values, or 8 MiB if that is more.
  static uint64_t Budget(uint64_t n_tracts, uint64_t n_categories);

  // Stores for tract ids below n_tracts that collect `size` neighbours. Memory that cannot be
  // had is reported as an AllocationFailure naming `operation`.
  NeighbourStores(uint64_t n_tracts, uint64_t size, uint64_t budget, const char* operation);

  // A store lent to one thread while the loan lasts.
  class Loan {
   public:
    explicit Loan(NeighbourStores& stores);
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;
    ~Loan();
    KDStore& Store() const { return *store; }

   private:
    NeighbourStores& stores;
    KDStore* store;
  };

  // The number of neighbours every store collects; no store may be lent.
  void SetSize(uint64_t size);
  // The first store, for searches on the calling thread while no store is lent.
  KDStore& First() { return *stores.front(); }

 private:
  std::unique_ptr<KDStore> Make(uint64_t size) const;
  KDStore* Borrow();
  void Return(KDStore* store);

  const uint64_t n_tracts;
  const char* const operation;
  uint64_t max_stores;
  std::mutex mutex;
  std::condition_variable returned;
  // Under the mutex.
  std::vector<std::unique_ptr<KDStore>> stores;
  std::vector<KDStore*> idle;
};

#endif  // VESKADO_TRACTS_COVARIANCE_NEIGHBOUR_STORES_H_
