#include "ImportDataModule.h"
#include "App.h"

ImportDataModule::~ImportDataModule() { FreeImportStyle(); }
