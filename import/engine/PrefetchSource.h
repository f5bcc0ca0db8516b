#pragma once
// A record source read ahead on a thread of its own: while the run converts
// and writes the records it has, the next ones are parsed and decoded. The
// sequence, the table names, skipped tables and the place of a read error
// are those of the source it reads.
#include "RecordSource.h"

#include <memory>

namespace quorin::import {

// Takes `source` over; it is used by the reading thread only from then on.
std::unique_ptr<RecordSource> readAhead(std::unique_ptr<RecordSource> source);

} // namespace quorin::import
