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
    const QString condition = cancelSelection.Condition();
    int64_t released = 0;
    {
        // Counted and released in one write transaction: nobody changes the
        // rows in between, and the number shown is the number released.
        exportdb::Transaction txn(dm, sql::beginWrite(dm.dialect()));
        dm.ExecQuery(dm.queryA, sql::cancelCount(condition));
        const int64_t counted = dm.queryA.field(QStringLiteral("myCount")).toLongLong();
        dm.queryA.close();
        dm.queryA.setSql(sql::cancelUpdate(dm.dialect(), condition));
        released = dm.queryA.exec();
        dm.queryA.close();
        txn.commit();
        // A taxpayer listed twice makes the joined count larger than the
        // receipts it covers; show what was released.
        Q_UNUSED(counted);
    }
    msg::show(msg::kNotice, QStringLiteral("数据导出被取消,共") + QString::number(released) + QStringLiteral("条！"),
              msg::Icon::Information);
    return released;
}
