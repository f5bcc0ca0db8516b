#pragma once
// The import tool's data module (frmDM): the shared connection, which the
// run works on, freeing the application's mapping when it goes.
#include "DataModule.h"

namespace quorin::import {

class ImportDataModule : public DataModule {
public:
    using DataModule::DataModule;
    ~ImportDataModule() override;
};

} // namespace quorin::import
