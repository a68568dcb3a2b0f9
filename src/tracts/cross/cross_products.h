#ifndef VESKADO_TRACTS_CROSS_CROSS_PRODUCTS_H_
#define VESKADO_TRACTS_CROSS_CROSS_PRODUCTS_H_

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/interrupt_check.h"
#include "runtime/posted_job.h"
#include "runtime/request_context.h"
#include "runtime/work_split.h"
#include "tracts/cross/cross_kernels.h"

// Sums of products of deviations for the entries of one group of the covariance walk. The
// caller hands in one row of deviations per member tract, in the order in which the tracts
// must be added; entry (q, r) with q < n_group and q <= r < n_active accumulates
// row[q] * row[r] over those rows, every entry receiving its additions in row order.
//
// Rows are buffered in blocks so that each sum stays in a register while a whole block of
// tracts is added to it: one pass over the tracts per group instead of one per entry.
//
// A group started with the request's context, when it is large enough and the crew has more
// than one thread, has its buffered rows shared out by rectangles of entries: each rectangle is
// taken by one thread, which adds all rows, in order, to its entries, so every entry gets the
// same additions in the same order for any number of threads. While the workers add one buffer
// of rows, the caller fills the next, and a buffer is handed out only once the one before it is
// done. The calling thread joins in and polls the request's check while it waits. Jobs are
// posted to the crew within the caller's job scope, which the object must outlive.
class CrossProducts {
 public:
  // With the widest kernel this processor runs, or with the given one. Below min_work_per_thread
  // products per thread, handing rows to the workers costs more than it saves.
  CrossProducts();
  explicit CrossProducts(CrossKernel kernel, uint64_t min_work_per_thread = kMinWorkPerThread);
  CrossProducts(const CrossProducts&) = delete;
  CrossProducts& operator=(const CrossProducts&) = delete;
  ~CrossProducts() = default;

  // Starts a group whose rows are shared out among the request's crew if the group is large
  // enough and the crew has more than one thread, and are otherwise added on the calling thread
  // alone (a context of one thread keeps them there). Makes all the room the group needs: the
  // sums, and one buffer of rows, or two when they are shared out.
  void Start(uint64_t n_group, uint64_t n_active, RequestContext& request);
  // The bytes Start makes room for with these arguments.
  uint64_t Bytes(uint64_t n_group, uint64_t n_active, const RequestContext& request) const;
  // Whether a group of this shape, given `threads`, would have its rows shared out.
  bool SharesOut(uint64_t n_group, uint64_t n_active, unsigned threads) const {
    return SharedCapacity(n_group, PaddedWidth(n_active), threads) > 0;
  }
  // A row of n_active deviations to fill for the next tract.
  double* NextRow();

  // Makes the row of the group's j-th tract (from 0, in the order of its additions) into `row`:
  // its n_active deviations. It runs on any thread of the crew, on several at once for different
  // rows, and reports its work to `check`, the thread's own.
  using RowMaker = std::function<void(uint64_t j, double* row, InterruptCheck& check)>;

  // Whether the group started last has its rows shared out among the crew.
  bool Shared() const { return shared != nullptr; }

  // For a group shared out (Shared()), in place of NextRow, before any row: makes and adds its
  // n_rows rows, a buffer at a time. Every thread, the calling one too, makes rows of the next
  // buffer while it is not adding the one before: rows made by one thread alone held the others
  // up, since each row it wrote went into lines that the other cores had just read. The sums
  // have the bits that NextRow gives.
  void AddRows(uint64_t n_rows, const RowMaker& make);
  // Adds the buffered rows; call before reading the sums.
  void Flush();
  double Get(uint64_t q, uint64_t r) const { return sums.data[q * stride + r]; }

 private:
  // Zeroed doubles starting on a 64-byte boundary, so that vector loads never split a line.
  struct AlignedDoubles {
    static constexpr uint64_t kAlignment = 64;
    std::vector<double> storage;
    double* data = nullptr;
    // Room for n doubles, which a later AssignZeros of at most n fills without moving.
    void Reserve(uint64_t n);
    void AssignZeros(uint64_t n);
  };

  // Rows given to the kernel at once: a column strip of them (24 kB with 512-bit vectors) stays
  // in the first-level cache. Each tile of sums is loaded and stored once per block, so the
  // more rows, the fewer such moves per product; with more, the block and the sums of a few
  // hundred categories no longer share the second-level cache.
  static constexpr uint64_t kBlockRows = 128;
  // With threads, rows are buffered until each thread has about this many products to add from
  // one hand-over, so that the hand-over pays for itself however many threads share it
  // (the buffer grows with the threads), up to kMaxSharedDoubles a buffer.
  static constexpr uint64_t kHandOverWork = uint64_t{1} << 23;
  static constexpr uint64_t kMaxSharedDoubles = uint64_t{1} << 19;
  // Rectangles of entries per thread in a hand-over: they are taken one at a time, the largest
  // first, so that the calling thread, which fills the next buffer first, and threads slowed by
  // other work end together.
  static constexpr uint64_t kRectanglesPerThread = 4;
  // In AddRows, each thread's share of making a buffer's rows comes in this many slices, taken
  // after the rectangles, so that threads that end their rectangles early make more rows; a
  // slice checks every kRowsBetweenStops rows whether the job has been called off.
  static constexpr uint64_t kMakersPerThread = 2;
  static constexpr uint64_t kRowsBetweenStops = 64;
  // Rectangles span whole strips of the widest kernel (3 vectors of 8 doubles) and rows in
  // multiples of its tiles' height.
  static constexpr uint64_t kRectangleColumns = 3 * kCrossPad;

  // Entries q_begin <= q < q_end, r_begin <= r < r_end, for one thread to add a buffer to.
  struct Rectangle {
    uint64_t q_begin, q_end, r_begin, r_end;
  };

  static uint64_t PaddedWidth(uint64_t n_active) {
    return (n_active + kCrossPad - 1) / kCrossPad * kCrossPad;
  }
  // The products one row adds to a group of this shape: its entries on and above the diagonal.
  static uint64_t RowWork(uint64_t n_group, uint64_t padded_width);
  // The rows buffered for the workers in a group of this shape, or 0 when the group is too small
  // for a full buffer to be shared out among `threads`: its buffer is then one block, zeroed at
  // every start, as the nested designs start many such groups.
  uint64_t SharedCapacity(uint64_t n_group, uint64_t padded_width, unsigned threads) const;
  // Cuts the group's entries into about `count` rectangles of about equal work, the largest
  // first, laid out as slices of a crew of `threads` threads.
  void MakeRectangles(uint64_t count, uint64_t threads);
  // Adds `n_rows` rows of `rows` to the entries of `rectangle`, block by block, until the
  // slice's job is called off.
  void AddProducts(const double* rows, uint64_t n_rows, const Rectangle& rectangle,
                   const SliceContext* context = nullptr) const;
  // Adds the buffered rows, or hands them to the workers and switches to the other buffer.
  void AddBuffered();
  // Waits for the buffer with the workers, if any.
  void FinishShared();

  CrossKernel kernel;
  uint64_t min_work_per_thread = kMinWorkPerThread;
  // The request whose crew shares out the group's rows; null on the calling thread alone.
  RequestContext* shared = nullptr;
  uint64_t n_group = 0;
  // Row length of the block and of the sums: the group's active categories rounded up to whole
  // kernel vectors. The padding columns stay zero.
  uint64_t stride = 0;
  // Rows buffered before they are added, and for a group shared out the most it grows to.
  uint64_t capacity = kBlockRows;
  uint64_t full_capacity = 0;
  uint64_t buffered = 0;
  AlignedDoubles sums;
  // The buffer being filled; the other one may be with the workers. Each holds block_rows rows.
  std::array<AlignedDoubles, 2> blocks;
  std::array<uint64_t, 2> block_rows{};
  unsigned filling = 0;
  // The job with the workers: its rows and its rectangles of entries, made for
  // `rectangles_for` parts.
  const double* job_rows = nullptr;
  uint64_t job_n_rows = 0;
  std::vector<Rectangle> rectangles;
  uint64_t rectangles_for = 0;
  PostedJob job;
};

#endif  // VESKADO_TRACTS_CROSS_CROSS_PRODUCTS_H_
