#pragma once
// Small text and date helpers shared by both tools.
#include <QDateTime>
#include <QString>
#include <functional>

namespace pub {

// Chooses between two texts.
inline QString IfThen(bool condition, const QString& whenTrue, const QString& whenFalse = QString()) {
    return condition ? whenTrue : whenFalse;
}

// The text before its first "."; the text itself when it is blank or has no ".".
QString NameBeforeFirstDot(const QString& text);

// The text with `c` appended unless it already ends in it; an empty text stays empty.
QString AppendIfMissing(const QString& text, QChar c);

// The text between single quotes, inner single quotes doubled.
QString QuoteSQL(const QString& text);

// The provider connection text of the original installation, for showing
// where the tool connects: the password appears masked ("******"; empty when
// none is given), never as given. Nothing connects through this text
// (DataModule::OpenDatabase takes DbSettings); kept for callers and tests.
QString BuildConnectionString(const QString& dataSource, const QString& user, const QString& password);

// The clock the date helpers read; tests replace it.
using Clock = std::function<QDateTime()>;
void setClock(Clock clock); // empty restores the system clock
QDateTime now();

QDateTime FirstDayOfPreviousMonth(); // 00:00 of the first day of the previous month
QDateTime LastDayOfPreviousMonth();  // 00:00 of the last day of the previous month
QDateTime EndOfPreviousMonth();      // 23:59:59.999 of the last day of the previous month

} // namespace pub
