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
    // The operator's code (the command line's first operator text): the
    // export journal records it with every run and release.
    QString operatorCode;
};

} // namespace quorin::exporting
