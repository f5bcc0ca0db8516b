#pragma once
// The import tool's data module: the shared connection plus its own queries.
#include "DataModule.h"

class ImportDataModule : public DataModule {
public:
    using DataModule::DataModule;
    ~ImportDataModule() override;
    DbQuery Qry_Update{*this, QStringLiteral("Qry_Update")};
};
