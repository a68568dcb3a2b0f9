// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "keymap/builders.h"

#include <stdexcept>
#include <string>

KeyValueMap CreatePsuKeyValueMap(const IntMatrixView& psu) {
  const uint64_t n = psu.nrow;
  if (n == 0) {
    throw std::range_error("(CreatePsuKeyValueMap) nrow = 0");
  }
  // A matrix without columns has no ids to read: its size is refused before the map reads
  // them, with the message any matrix of fewer than 2 columns gets.
  if (psu.ncol < 2) {
    throw std::range_error("(CreatePsuKeyValueMap) ncol < 2");
  }
  KeyValueMap map(psu.Column(0), n);
  const int32_t* ids = psu.Column(0);
  const int32_t* sizes = psu.Column(1);

  // Only the last (smallest) size is tested for positivity; strictly decreasing sizes then
  // make every other one positive as well.
  if (sizes[n - 1] <= 0) {
    throw std::range_error(std::string("PSUs must have strictly postive size:") + " PSU " +
                           std::to_string(n - 1) + " is " + std::to_string(sizes[n - 1]));
  }
  map.values.push_back(static_cast<uint64_t>(sizes[0]));
  for (uint64_t i = 1; i < n; ++i) {
    if (sizes[i - 1] <= sizes[i]) {
      throw std::range_error(std::string("PSUs must be strictly decreasing in size:") + " PSU " +
                             std::to_string(ids[i - 1]) + " is " + std::to_string(sizes[i - 1]) +
                             " PSU " + std::to_string(ids[i]) + " is " + std::to_string(sizes[i]));
    }
    map.values.push_back(static_cast<uint64_t>(sizes[i]));
  }
  return map;
}

KeyValueMap CreateTranslatedKeyValueMap(const IntMatrixView& translation,
                                        const KeyValueMap& psu_map) {
  const uint64_t n = translation.nrow;
  if (n == 0) {
    throw std::range_error("(CreateTranslatedKeyValueMap) nrow = 0");
  }
  // A matrix without columns has no ids to read: its size is refused before the map reads
  // them, with the message any matrix of fewer than 2 columns gets.
  if (translation.ncol < 2) {
    throw std::range_error("(CreateTranslatedKeyValueMap) ncol < 2");
  }
  KeyValueMap map(translation.Column(0), n);
  const int32_t* psu_ids = translation.Column(1);
  for (uint64_t i = 0; i < n; ++i) {
    map.values.push_back(psu_map.GetInternalKey(psu_ids[i]));
  }
  return map;
}

KeyValueMap CreateNeighboursKeyValueMap(const IntMatrixView& psu, const KeyValueMap& psu_map) {
  const uint64_t n = psu_map.Size();
  if (psu.nrow != n) {
    throw std::range_error("(CreateNeighboursKeyValueMap) nrow != psu.size");
  }
  if (psu.ncol < 3) {
    throw std::range_error("(CreateNeighboursKeyValueMap) ncol < 3");
  }
  KeyValueMap map(psu_map.Keys(), n);
  const int32_t* counts = psu.Column(2);
  for (uint64_t i = 0; i < n; ++i) {
    if (counts[i] < 2) {
      // The message of this failure is empty by design of the interface R users rely on.
      throw std::range_error("");
    }
    map.values.push_back(static_cast<uint64_t>(counts[i]));
  }
  return map;
}
