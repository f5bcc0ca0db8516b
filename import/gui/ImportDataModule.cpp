/*
 * Frees the application's loaded mapping when the data module is destroyed.
 */
#include "ImportDataModule.h"
#include "App.h"

namespace quorin::import {

ImportDataModule::~ImportDataModule() { FreeImportStyle(); }

} // namespace quorin::import
