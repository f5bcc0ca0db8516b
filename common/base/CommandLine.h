#pragma once
// The command lines the host program starts the tools with.
#include "AppContext.h"

#include <QStringList>
#include <stdexcept>

namespace cmdline {

// Raised when the export tool's mode argument is not an integer; the start
// sequence reports it like the run time's conversion error and ends.
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(const QString& message);
    QString text() const { return QString::fromUtf8(what()); }
};

// `args` are the arguments after the program name.
// Export tool: exactly "QuorinExporter", two operator texts and the mode;
// the mode's low 8 bits are kept ("256" gives 0).
bool checkExportCommandLine(const QStringList& args, TOperator& op, quint8& mode);

// Import tool: exactly `expected` and two operator texts.
bool checkImportCommandLine(const QStringList& args, const QString& expected, TOperator& op);

inline const QString kExporterArg = QStringLiteral("QuorinExporter");
inline const QString kImporterArg = QStringLiteral("QuorinImporter");

} // namespace cmdline
