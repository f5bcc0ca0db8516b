/*
 * Text helpers for names, SQL literals and a displayed connection text, plus date helpers that
 * read a replaceable clock. setClock stores a function in one function-local static, now() calls
 * it or falls back to the system time, and each previous-month helper is derived from now().
 */
#include "Public.h"

namespace pub {

QString NameBeforeFirstDot(const QString& text) {
    if (text.trimmed().isEmpty())
        return text;
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.left(dot);
}

QString AppendIfMissing(const QString& text, QChar c) {
    if (text.isEmpty() || text.endsWith(c))
        return text;
    return text + c;
}

QString QuoteSQL(const QString& text) {
    QString inner = text;
    // Doubling is the SQL escape, so O'Neil becomes 'O''Neil'.
    inner.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QString BuildConnectionString(const QString& dataSource, const QString& user, const QString& password) {
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Persist Security Info=True;"
                          "User ID=%2;Jet OLEDB:Database Password=%3")
        .arg(dataSource, user, password.isEmpty() ? QString() : QStringLiteral("******"));
}

namespace {
Clock& clockRef() {
    static Clock c;
    return c;
}
} // namespace

void setClock(Clock clock) { clockRef() = std::move(clock); }

QDateTime now() {
    const Clock& c = clockRef();
    return c ? c() : QDateTime::currentDateTime();
}

QDateTime LastDayOfPreviousMonth() {
    const QDate today = now().date();
    // This is the day before the 1st of the current month. On 15 March it gives 29 February in a
    // leap year and 28 February otherwise, and in January it falls in December of the year before.
    return QDateTime(QDate(today.year(), today.month(), 1).addDays(-1), QTime(0, 0));
}

QDateTime FirstDayOfPreviousMonth() {
    const QDate last = LastDayOfPreviousMonth().date();
    return QDateTime(QDate(last.year(), last.month(), 1), QTime(0, 0));
}

QDateTime EndOfPreviousMonth() { return QDateTime(LastDayOfPreviousMonth().date(), QTime(23, 59, 59, 999)); }

} // namespace pub
