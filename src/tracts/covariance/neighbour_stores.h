#ifndef VESKADO_TRACTS_COVARIANCE_NEIGHBOUR_STORES_H_
#define VESKADO_TRACTS_COVARIANCE_NEIGHBOUR_STORES_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kdtree/kdtree.h"

// The neighbour stores of the searches that run at once, one per search. A store holds a distance
// and room for an id for every tract, 16 bytes per tract. The calling thread has a store of its
// own, made at once. Workers borrow others, made as they search at the same time within a budget
// of bytes; past it a worker waits for a store to come back, and with a budget too small for one
// store the calling thread searches alone. The threads of a request thus add at most the budget
// to what the balanced variance needs on one thread, and the calling thread never waits.
class NeighbourStores {
 public:
  // The budget for the workers' stores: an eighth of the bytes of the tracts' values, or 8 MiB
  // if that is more.
  static uint64_t Budget(uint64_t n_tracts, uint64_t n_categories);

  // Stores for tract ids below n_tracts that collect `size` neighbours. Memory that cannot be
  // had is reported as an AllocationFailure naming `operation`.
  NeighbourStores(uint64_t n_tracts, uint64_t size, uint64_t budget, const char* operation);

  // A store lent to a worker while the loan lasts.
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
  // The calling thread's store.
  KDStore& Own() { return *own; }
  // Whether the budget holds a store for workers.
  bool Lends() const { return max_lent > 0; }

 private:
  std::unique_ptr<KDStore> Make(uint64_t size) const;
  KDStore* Borrow();
  void Return(KDStore* store);

  const uint64_t n_tracts;
  const char* const operation;
  const uint64_t max_lent;
  const std::unique_ptr<KDStore> own;
  std::mutex mutex;
  std::condition_variable returned;
  // The workers' stores, under the mutex.
  std::vector<std::unique_ptr<KDStore>> lent;
  std::vector<KDStore*> idle;
};

#endif  // VESKADO_TRACTS_COVARIANCE_NEIGHBOUR_STORES_H_
