#pragma once
// The application context that both tools share; each tool derives its own
// `TApp` from it with the fields only that tool has.
#include <QString>

struct TDB {
    bool Connected = false;
    QString FileName;
    QString UserID;
    QString Password;
};

struct TOperator {
    QString Part1;
    QString Part2;
};

struct TVersion {
    QString Major, Minor, Release, Build, Full;
};

struct TAppBase {
    QString AppPath; // folder of the running program, ending in "/"
    TDB DB;
    TOperator Operator;
    TVersion Version;
    QString ProductName;
    QString ToolName;
    QString Caption; // ProductName + "－" + ToolName

    // Unit start-up: program folder, version "1.0.0.<build>", empty settings.
    void initialise(const QString& programFile, const QString& build);
    // Caption := ProductName + "－" + ToolName.
    void buildCaption();
};

// The product title: a fixed text of the system.
inline const QString kProductName = QStringLiteral("Quorin税票代开系统");
// The full-width dash between the product title and the tool name.
inline const QString kCaptionDash = QStringLiteral("－");
