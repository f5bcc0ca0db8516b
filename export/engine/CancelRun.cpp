#include "CancelRun.h"

#include "ExportDb.h"
#include "ExportSql.h"
#include "MessageBox.h"

int64_t ReleaseExported(ExportSelection& cancelSelection) {
    if (cancelSelection.WithoutCriteria() &&
        !msg::ask(msg::kQuestion,
                  QStringLiteral("您没有选择要取消导出的条件，所有已导出的数据都将被取消，是否继续？")))
        return -1;
    ExportDataModule& dm = cancelSelection.dataModule();
    const sql::Dialect d = dm.dialect();
    const QString condition = cancelSelection.Condition();
    const QString pick = cancelSelection.PinTable();
    int64_t released = 0;
    {
        // Counted and released in one write transaction: nobody changes the
        // rows in between, and the number shown is the number released.
        // Only the receipts the selection found are released: a receipt
        // another workstation exported since is in a file the operator has
        // not seen, and releasing it would let it be exported a second time.
        exportdb::Transaction txn(dm, sql::beginWrite(d));
        QString error;
        if (!dm.TryExecQuery(dm.queryA, sql::cancelPinnedCount(d, pick, condition), &error)) {
            // The box waits for the operator: the transaction ends first.
            // Reading the count from the closed query then stops the release
            // with the application's error box.
            txn.rollback();
            DataModule::ShowQueryError(error);
        }
        const int64_t counted = dm.queryA.field(QStringLiteral("myCount")).toLongLong();
        dm.queryA.close();
        dm.queryA.setSql(sql::cancelPinnedUpdate(d, pick, condition));
        released = dm.queryA.exec();
        dm.queryA.close();
        txn.commit();
        Q_UNUSED(counted);
    }
    msg::show(msg::kNotice, QStringLiteral("数据导出被取消,共") + QString::number(released) + QStringLiteral("条！"),
              msg::Icon::Information);
    return released;
}
