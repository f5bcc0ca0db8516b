#pragma once
// The export tool's data module: the shared connection plus its own query.
// The selections (ExportSelection) take the place of the two selection
// queries of the original module: they pin what they found instead of
// holding a cursor open.
#include "DataModule.h"

namespace quorin::exporting {

class ExportDataModule : public DataModule {
public:
    using DataModule::DataModule;
    DbQuery queryA{*this, QStringLiteral("queryA")}; // the release's count and update
};

} // namespace quorin::exporting
