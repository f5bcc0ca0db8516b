/*
 * Checks the argument lists the tools are started with and copies the two operator texts into
 * TOperator. A wrong count or first argument only returns false. A mode that is no integer throws
 * ConversionError instead.
 */
#include "CommandLine.h"

namespace cmdline {

ConversionError::ConversionError(const QString& message) : std::runtime_error(message.toStdString()) {}

namespace {

// A decimal integer as the original run time read it: optional sign, digits,
// or "$"/"0x" hexadecimal; blanks around are not allowed.
qint64 toInteger(const QString& text) {
    bool ok = false;
    qint64 value = 0;
    QString t = text;
    if (t.startsWith(u'$'))
        value = t.mid(1).toLongLong(&ok, 16);
    else if (t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        value = t.mid(2).toLongLong(&ok, 16);
    else if (!t.isEmpty() && !t.at(0).isSpace() && !t.back().isSpace())
        value = t.toLongLong(&ok, 10);
    // The value must fit 32 signed bits even though qint64 could hold more. "$FF" gives 255, while
    // " 12" throws because of the leading blank.
    if (!ok || value < INT32_MIN || value > INT32_MAX)
        throw ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

} // namespace

bool checkExportCommandLine(const QStringList& args, TOperator& op, quint8& mode) {
    if (args.size() != 4)
        return false;
    if (args.at(0) != kExporterArg)
        return false;
    op.Part1 = args.at(1);
    op.Part2 = args.at(2);
    // Only the low byte survives: "300" gives 44 and "-1" gives 255.
    mode = static_cast<quint8>(toInteger(args.at(3)) & 0xFF);
    return true;
}

bool checkImportCommandLine(const QStringList& args, const QString& expected, TOperator& op) {
    if (args.size() != 3)
        return false;
    if (args.at(0) != expected)
        return false;
    op.Part1 = args.at(1);
    op.Part2 = args.at(2);
    return true;
}

} // namespace cmdline
