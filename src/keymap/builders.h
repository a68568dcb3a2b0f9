#ifndef VESKADO_KEYMAP_BUILDERS_H_
#define VESKADO_KEYMAP_BUILDERS_H_

#include "keymap/int_matrix_view.h"
#include "keymap/key_value_map.h"

// PSU id (column 1) -> PSU size (column 2). Sizes must be positive and strictly decreasing.
KeyValueMap CreatePsuKeyValueMap(const IntMatrixView& psu);

// Category key (column 1) -> position, in the PSU key map, of the category's PSU (column 2).
KeyValueMap CreateTranslatedKeyValueMap(const IntMatrixView& translation,
                                        const KeyValueMap& psu_map);

// PSU id -> neighbour count (column 3), rows matched to the PSU key map by position.
KeyValueMap CreateNeighboursKeyValueMap(const IntMatrixView& psu, const KeyValueMap& psu_map);

#endif  // VESKADO_KEYMAP_BUILDERS_H_
