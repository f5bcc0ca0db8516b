/*
 * Declares the export window; its data module is held by reference and must outlive it.
 */
#pragma once
#include "ExportDataModule.h"

#include <QWidget>

// The export window.
class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(ExportDataModule& dm, QWidget* parent = nullptr);

private:
    ExportDataModule& dm_;
};
