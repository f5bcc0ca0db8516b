/*
 * Turns the date pickers into SQL criteria text: each date becomes eight yyyyMMdd digits, and
 * sql::dateCriteria joins the ticked ranges for the dialect.
 */
#include "DateCriteria.h"

#include "ExportSql.h"

namespace quorin::exporting {

QString dateText(const QDate& date) { return date.toString(QStringLiteral("yyyyMMdd")); }

QString BuildDateCriteria(bool kprqTicked, const QDate& startKPRQ, const QDate& endKPRQ, bool sssqTicked,
                          const QDate& startSSSQ, const QDate& endSSSQ, sql::Dialect dialect) {
    return sql::dateCriteria(kprqTicked, dateText(startKPRQ), dateText(endKPRQ), sssqTicked, dateText(startSSSQ),
                             dateText(endSSSQ), dialect);
}

} // namespace quorin::exporting
