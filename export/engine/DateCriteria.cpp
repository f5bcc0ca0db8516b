#include "DateCriteria.h"

#include "ExportSql.h"

QString DateText(const QDate& date) { return date.toString(QStringLiteral("yyyyMMdd")); }

QString BuildDateCriteria(bool kprqTicked, const QDate& startKPRQ, const QDate& endKPRQ, bool sssqTicked,
                          const QDate& startSSSQ, const QDate& endSSSQ, sql::Dialect dialect) {
    QString text;
    if (kprqTicked)
        text = QStringLiteral(" ") + sql::receiptDateExpr(dialect) + QStringLiteral(" Between ") +
               DateText(startKPRQ) + QStringLiteral(" And ") + DateText(endKPRQ);
    if (sssqTicked) {
        if (text.isEmpty())
            text = QStringLiteral(" SSQSRQ Between ") + DateText(startSSSQ) + QStringLiteral(" And ") +
                   DateText(endSSSQ);
        else
            text = text + QStringLiteral(" And ") + QStringLiteral(" SSQSRQ>=") + DateText(startSSSQ) +
                   QStringLiteral(" And SSZZRQ<=") + DateText(endSSSQ);
    }
    return text;
}
