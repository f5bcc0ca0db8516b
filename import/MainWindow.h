#pragma once
#include "ImportDataModule.h"

#include <QWidget>

// The import wizard's main window.
class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(ImportDataModule& dm, QWidget* parent = nullptr);

private:
    ImportDataModule& dm_;
};
