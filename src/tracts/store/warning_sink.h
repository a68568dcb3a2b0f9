#ifndef VESKADO_TRACTS_STORE_WARNING_SINK_H_
#define VESKADO_TRACTS_STORE_WARNING_SINK_H_

#include <functional>
#include <string>

// Receives the finished text of each warning of the fill: one per skipped row, and the
// out-of-bounds warning of a column that is shorter than the row count.
using WarningSink = std::function<void(const std::string&)>;

#endif  // VESKADO_TRACTS_STORE_WARNING_SINK_H_
