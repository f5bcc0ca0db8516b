#pragma once
// The receipts an export data file holds: the Record elements under its
// Records element, and the sum of their DKSE (tax amount issued) values.
#include "Decimal.h"

#include <QString>
#include <cstdint>

namespace verify {

struct ExportTotals {
    // Every child element of the root is a Records element (and there is
    // one): a file the export wrote. Import files hold tables instead.
    bool exportFile = false;
    std::int64_t receipts = 0;
    DecimalSum dkse;
};

// Streams the file once (memory stays flat); a file that cannot be read to
// its end gives exportFile false.
ExportTotals ReadExportTotals(const QString& path);

} // namespace verify
