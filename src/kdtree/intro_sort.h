#ifndef VESKADO_KDTREE_INTRO_SORT_H_
#define VESKADO_KDTREE_INTRO_SORT_H_

#include <cstdint>
#include <utility>
#include <vector>

// The sort of the neighbour lists. The order it gives to ids of equal key is part of the
// searches' results (sums downstream follow the lists' order), so the sort is spelled out here,
// step for step, rather than left to whichever standard library the package is built with:
// an introsort that, while a range holds more than kIntroSortRun ids, moves the median of the
// second, middle and last ids to the front as the pivot and partitions the rest around it
// (sorting the right part first, then going on with the left), switches to heap sort once its
// budget of 2 * floor(log2(n)) partition levels is used up, and ends with an insertion sort over
// the whole range. It is the GNU C++ library's std::sort, which the package's results were first
// computed with. Internal to the tree's sources.

// Ranges of at most this many ids are left to the final insertion sort.
constexpr std::int64_t kIntroSortRun = 16;

// floor(log2(n)) for n >= 1.
inline int IntroSortLog2(std::int64_t n) {
  int log = 0;
  while (n > 1) {
    n >>= 1;
    ++log;
  }
  return log;
}

// Heap sort's sift-down from the hole at `hole`, then the push of `value` up from where the
// hole ends, as the library's heap does.
template <typename T, typename Less>
void SiftHeap(T* first, std::int64_t hole, std::int64_t len, T value, Less& less) {
  const std::int64_t top = hole;
  std::int64_t child = hole;
  while (child < (len - 1) / 2) {
    child = 2 * (child + 1);
    if (less(first[child], first[child - 1])) {
      --child;
    }
    first[hole] = std::move(first[child]);
    hole = child;
  }
  if ((len & 1) == 0 && child == (len - 2) / 2) {
    child = 2 * (child + 1);
    first[hole] = std::move(first[child - 1]);
    hole = child - 1;
  }
  std::int64_t parent = (hole - 1) / 2;
  while (hole > top && less(first[parent], value)) {
    first[hole] = std::move(first[parent]);
    hole = parent;
    parent = (hole - 1) / 2;
  }
  first[hole] = std::move(value);
}

// The introsort's fallback: a max-heap made over the range, then taken apart from its end.
template <typename T, typename Less>
void HeapSort(T* first, T* last, Less& less) {
  const std::int64_t len = last - first;
  if (len >= 2) {
    for (std::int64_t parent = (len - 2) / 2;; --parent) {
      T value = std::move(first[parent]);
      SiftHeap(first, parent, len, std::move(value), less);
      if (parent == 0) {
        break;
      }
    }
  }
  while (last - first > 1) {
    --last;
    T value = std::move(*last);
    *last = std::move(*first);
    SiftHeap(first, std::int64_t{0}, last - first, std::move(value), less);
  }
}

// Moves the median of *a, *b and *c to *result, choosing among equal ones as the library does.
template <typename T, typename Less>
void MoveMedianToFirst(T* result, T* a, T* b, T* c, Less& less) {
  if (less(*a, *b)) {
    if (less(*b, *c)) {
      std::swap(*result, *b);
    } else if (less(*a, *c)) {
      std::swap(*result, *c);
    } else {
      std::swap(*result, *a);
    }
  } else if (less(*a, *c)) {
    std::swap(*result, *a);
  } else if (less(*b, *c)) {
    std::swap(*result, *c);
  } else {
    std::swap(*result, *b);
  }
}

// Partitions [first + 1, last) around the pivot at *first, which stays there; returns the cut.
// The median move leaves an id at least as large as the pivot at the end and the pivot at the
// front, so neither scan needs a bound.
template <typename T, typename Less>
T* PartitionAroundFirst(T* first, T* last, Less& less) {
  T* const pivot = first;
  ++first;
  while (true) {
    while (less(*first, *pivot)) {
      ++first;
    }
    --last;
    while (less(*pivot, *last)) {
      --last;
    }
    if (!(first < last)) {
      return first;
    }
    std::swap(*first, *last);
    ++first;
  }
}

template <typename T, typename Less>
void IntroSortLoop(T* first, T* last, int depthLimit, Less& less) {
  while (last - first > kIntroSortRun) {
    if (depthLimit == 0) {
      HeapSort(first, last, less);
      return;
    }
    --depthLimit;
    T* const mid = first + (last - first) / 2;
    MoveMedianToFirst(first, first + 1, mid, last - 1, less);
    T* const cut = PartitionAroundFirst(first, last, less);
    IntroSortLoop(cut, last, depthLimit, less);
    last = cut;
  }
}

// IntroSortLoop restricted to the parts that hold two elements of equal key, as
// holdsTie(first, last) tells. Equal elements end where the whole sort leaves them, relative to
// each other: a part without two of them is never partitioned further, and the final insertion
// sort keeps equal elements in their order. The other elements are left in their parts, unsorted.
template <typename T, typename Less, typename HoldsTie>
void IntroSortTies(T* first, T* last, Less less, HoldsTie holdsTie) {
  struct Part {
    T* first;
    T* last;
    int depth;
  };
  std::vector<Part> parts{{first, last, 2 * IntroSortLog2(last - first)}};
  while (!parts.empty()) {
    Part part = parts.back();
    parts.pop_back();
    while (part.last - part.first > kIntroSortRun && holdsTie(part.first, part.last)) {
      if (part.depth == 0) {
        HeapSort(part.first, part.last, less);
        break;
      }
      --part.depth;
      T* const mid = part.first + (part.last - part.first) / 2;
      MoveMedianToFirst(part.first, part.first + 1, mid, part.last - 1, less);
      T* const cut = PartitionAroundFirst(part.first, part.last, less);
      parts.push_back({cut, part.last, part.depth});
      part.last = cut;
    }
  }
}

// Insertion of *last into the sorted run before it, which holds an id not larger than *last.
template <typename T, typename Less>
void InsertUnguarded(T* last, Less& less) {
  T value = std::move(*last);
  T* next = last - 1;
  while (less(value, *next)) {
    *last = std::move(*next);
    last = next;
    --next;
  }
  *last = std::move(value);
}

template <typename T, typename Less>
void InsertionSort(T* first, T* last, Less& less) {
  if (first == last) {
    return;
  }
  for (T* i = first + 1; i != last; ++i) {
    if (less(*i, *first)) {
      T value = std::move(*i);
      for (T* j = i; j != first; --j) {
        *j = std::move(*(j - 1));
      }
      *first = std::move(value);
    } else {
      InsertUnguarded(i, less);
    }
  }
}

// Sorts [first, last) so that less(*j, *i) holds for no i < j. `less` must be a strict weak
// order.
template <typename T, typename Less>
void IntroSort(T* first, T* last, Less less) {
  if (first == last) {
    return;
  }
  IntroSortLoop(first, last, 2 * IntroSortLog2(last - first), less);
  if (last - first > kIntroSortRun) {
    InsertionSort(first, first + kIntroSortRun, less);
    for (T* i = first + kIntroSortRun; i != last; ++i) {
      InsertUnguarded(i, less);
    }
  } else {
    InsertionSort(first, last, less);
  }
}

#endif  // VESKADO_KDTREE_INTRO_SORT_H_
