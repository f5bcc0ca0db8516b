#pragma once
// The date criteria of the export and cancellation tabs, as SQL text.
#include "Dialect.h"

#include <QDate>
#include <QString>

namespace quorin::exporting {

// A date as eight digits yyyymmdd (the form the statements compare with).
QString dateText(const QDate& date);

// The criteria text for the ticked date ranges (empty when nothing is
// ticked). The texts keep their exact blanks:
//   issue date only : " iif(b.deqy<>1,CZRQ,kprq) Between S1 And E1"
//   tax period only : " SSQSRQ Between S2 And E2"
//   both            : " iif(b.deqy<>1,CZRQ,kprq) Between S1 And E1 And  SSQSRQ>=S2 And SSZZRQ<=E2"
// For PostgreSQL, which has no iif, the receipt-date expression is written
// as a CASE expression; everything else is the same.
QString BuildDateCriteria(bool kprqTicked, const QDate& startKPRQ, const QDate& endKPRQ, bool sssqTicked,
                          const QDate& startSSSQ, const QDate& endSSSQ, sql::Dialect dialect = sql::Dialect::Sqlite);

} // namespace quorin::exporting
