#ifndef VESKADO_TRACTS_FILL_FILL_VALUES_H_
#define VESKADO_TRACTS_FILL_FILL_VALUES_H_

#include "keymap/key_value_map.h"
#include "runtime/request_context.h"
#include "tracts/store/observation_table.h"
#include "tracts/store/tract_store.h"
#include "tracts/store/warning_sink.h"

// Adds each usable row of the observation table, (first multiplier x second multiplier) /
// divisor, to its tract's value for its category, in row order for each value. A row whose
// tract is not in the store, or whose category belongs to a PSU that is not among the tract's,
// is skipped with a warning to `warn`; a row with a zero multiplier is skipped silently. A
// category that the translated key map does not hold ends the fill with the map's failure,
// after the warnings and additions of the rows before it; so does a column shorter than the
// table's row count, after its out-of-bounds warning.
void FillValues(TractStore& store, const ObservationTable& observations,
                const KeyValueMap& translated_map, double divisor, const WarningSink& warn,
                RequestContext& request);

#endif  // VESKADO_TRACTS_FILL_FILL_VALUES_H_
