#ifndef VESKADO_KDTREE_RANK_SET_H_
#define VESKADO_KDTREE_RANK_SET_H_

#include <cstdint>
#include <vector>

// A set of ranks 0 to n - 1. Adding and removing members and finding the largest cost constant
// time (the largest, amortized over removals from the top); counting the members below a rank
// and finding the i-th member cost time logarithmic in n, from a binary indexed tree of member
// counts that is built on first use, in time proportional to n, and kept from then on. Internal
// to the tree's sources.
class RankSet {
 public:
  // Empties the set and sizes it for ranks below n.
  void Reset(std::uint32_t n) {
    n_ = n;
    count_ = 0;
    max_ = 0;
    indexed_ = false;
    member_.assign(n, 0);
    top_ = 1;
    while (top_ <= n / 2) {
      top_ *= 2;
    }
  }

  std::uint32_t Count() const { return count_; }
  bool Contains(std::uint32_t r) const { return member_[r] != 0; }
  // The largest member; the set must not be empty.
  std::uint32_t Max() const { return max_; }

  // r must not be a member.
  void Insert(std::uint32_t r) {
    member_[r] = 1;
    if (count_ == 0 || r > max_) {
      max_ = r;
    }
    ++count_;
    if (indexed_) {
      for (std::uint32_t i = r + 1; i <= n_; i += i & (0 - i)) {
        ++tree_[i];
      }
    }
  }
  // r must be a member.
  void Erase(std::uint32_t r) {
    member_[r] = 0;
    --count_;
    if (indexed_) {
      for (std::uint32_t i = r + 1; i <= n_; i += i & (0 - i)) {
        --tree_[i];
      }
    }
    if (r == max_ && count_ > 0) {
      while (member_[--max_] == 0) {
      }
    }
  }

  // The member with i smaller members (i < Count()).
  std::uint32_t Select(std::uint32_t i) {
    if (!indexed_) {
      BuildIndex();
    }
    std::uint32_t at = 0;
    for (std::uint32_t step = top_; step > 0; step /= 2) {
      const std::uint32_t next = at + step;
      if (next <= n_ && tree_[next] <= i) {
        at = next;
        i -= tree_[next];
      }
    }
    return at;
  }

  // Number of members below r (r <= n).
  std::uint32_t CountBelow(std::uint32_t r) {
    if (!indexed_) {
      BuildIndex();
    }
    std::uint32_t c = 0;
    for (std::uint32_t i = r; i > 0; i -= i & (0 - i)) {
      c += tree_[i];
    }
    return c;
  }

 private:
  void BuildIndex() {
    tree_.assign(n_ + 1, 0);
    for (std::uint32_t i = 1; i <= n_; ++i) {
      tree_[i] += member_[i - 1];
      const std::uint32_t up = i + (i & (0 - i));
      if (up <= n_) {
        tree_[up] += tree_[i];
      }
    }
    indexed_ = true;
  }

  std::uint32_t n_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t max_ = 0;
  // The largest power of two not above n.
  std::uint32_t top_ = 1;
  bool indexed_ = false;
  std::vector<std::uint8_t> member_;
  std::vector<std::uint32_t> tree_;
};

#endif  // VESKADO_KDTREE_RANK_SET_H_
