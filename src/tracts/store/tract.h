#ifndef VESKADO_TRACTS_STORE_TRACT_H_
#define VESKADO_TRACTS_STORE_TRACT_H_

#include <cstdint>
#include <memory>

// The values of one tract, one per category, read in place.
class TractValues {
 public:
  TractValues(const double* values, uint64_t n) : values(values), n(n) {}
  const double* data() const { return values; }
  uint64_t size() const { return n; }
  double operator[](uint64_t category) const { return values[category]; }
  const double* begin() const { return values; }
  const double* end() const { return values + n; }

 private:
  const double* values;
  uint64_t n;
};

// One sampled tract: its accumulated value per category and whether anything was added.
//
// The values of the tracts of a store lie in the store's block, one row per tract; a tract
// made on its own holds them itself. A tract is moved, never copied: a copy would share or lose
// its values.
class Tract {
 public:
  // A tract of its own, its values zero.
  Tract(uint64_t n_categories, int32_t tract_id, uint64_t internal_psu);
  // A tract whose n_categories values, all zero, lie at `values`, which outlives the tract.
  Tract(double* values, uint64_t n_categories, int32_t tract_id, uint64_t internal_psu);

  Tract(Tract&&) = default;
  Tract& operator=(Tract&&) = default;
  Tract(const Tract&) = delete;
  Tract& operator=(const Tract&) = delete;

  // The category is an internal key below the number of categories; callers guarantee it.
  void Add(uint64_t category, double value) {
    values[category] = values[category] + value;
    MarkAdded(value != 0.0);
  }
  // Records additions made to the values in place, as Add does: that there were some, and
  // whether one of them compared unequal to zero (NaN among them).
  void MarkAdded(bool any_non_nil) {
    filled = true;
    non_nil = non_nil || any_non_nil;
  }
  double Get(uint64_t category) const { return values[category]; }
  double Sum() const;
  uint64_t GetInternalPsu() const { return internal_psu; }
  int32_t GetTractId() const { return tract_id; }
  bool IsFilled() const { return filled; }
  bool IsNonNil() const { return non_nil; }
  TractValues Values() const { return TractValues(values, n_categories); }

 private:
  double* values;
  std::unique_ptr<double[]> own_values;
  uint64_t n_categories;
  int32_t tract_id;
  uint64_t internal_psu;
  bool filled = false;
  // Set by the first addition that compares unequal to zero (NaN included). A tract without
  // it holds only zeros, which lets the estimators skip it.
  bool non_nil = false;
};

#endif  // VESKADO_TRACTS_STORE_TRACT_H_
