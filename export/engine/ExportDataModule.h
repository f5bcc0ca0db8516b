#pragma once
// The export tool's data module: the shared connection plus its own queries.
#include "DataModule.h"

class ExportDataModule : public DataModule {
public:
    using DataModule::DataModule;
    DbQuery queryA{*this, QStringLiteral("queryA")};
    DbQuery queryExport{*this, QStringLiteral("queryExport")};
    DbQuery queryExport_c{*this, QStringLiteral("queryExport_c")};
};
