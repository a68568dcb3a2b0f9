#ifndef VESKADO_TRACTS_TRACT_H_
#define VESKADO_TRACTS_TRACT_H_

#include <cstdint>
#include <vector>

// One sampled tract: its accumulated value per category and whether anything was added.
class Tract {
 public:
  Tract(uint64_t n_categories, int32_t tract_id, uint64_t internal_psu);

  // The category is an internal key below the number of categories; callers guarantee it.
  // Defined here: the fill calls it once per observation row.
  void Add(uint64_t category, double value) {
    values[category] = values[category] + value;
    filled = true;
    if (!non_nil && value != 0.0) {
      non_nil = true;
    }
  }
  double Get(uint64_t category) const { return values[category]; }
  double Sum() const;
  uint64_t GetInternalPsu() const { return internal_psu; }
  int32_t GetTractId() const { return tract_id; }
  bool IsFilled() const { return filled; }
  bool IsNonNil() const { return non_nil; }
  const std::vector<double>& Values() const { return values; }
  // A hint that the value of the category will soon be changed; it has no other effect.
  void PrefetchValue(uint64_t category) const {
#if defined(__GNUC__)
    __builtin_prefetch(values.data() + category, 1);
#else
    static_cast<void>(category);
#endif
  }

 private:
  std::vector<double> values;
  int32_t tract_id;
  uint64_t internal_psu;
  bool filled = false;
  // Set by the first addition that compares unequal to zero (NaN included). A tract without
  // it holds only zeros, which lets the estimators skip it.
  bool non_nil = false;
};

#endif  // VESKADO_TRACTS_TRACT_H_
