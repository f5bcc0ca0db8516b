/*
 * Holds the one shared application context and maps the run mode to its tool name.
 */
#include "App.h"

namespace quorin::exporting {

TApp App;

QString exportToolName(quint8 mode) {
    switch (mode) {
    case 0:
        return QStringLiteral("税票数据导出工具");
    case 1:
        return QStringLiteral("取消导出税票数据工具");
    default:
        return QString();
    }
}

} // namespace quorin::exporting
