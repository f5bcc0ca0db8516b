#pragma once
// Where the local database is and how to reach it.
//
// Defaults: the SQLite file "invoices_B.mdb" in the current directory, user
// "Admin", password "47QTR-mu#". An optional settings file
// "ReceiptTools.ini" in the program folder (or the file named by the
// environment variable QUORIN_SETTINGS) may change them:
//
//   [Database]
//   Driver=QSQLITE        ; or QPSQL for a shared PostgreSQL server
//   Host=127.0.0.1        ; QPSQL only
//   Port=5432             ; QPSQL only
//   Name=invoices         ; QPSQL: the database name
//   User=Admin
//   Password=...          ; QPSQL: leave out or empty to use ~/.pgpass (the
//                         ; built-in password applies to QSQLITE only)
//   Schema=...            ; QPSQL: the schema holding the tables (default: the
//                         ; server's search path, normally "public")
//   BusyTimeoutMs=5000    ; QSQLITE: wait this long for the host's locks
//
// Environment variables override single settings (for tests and scripts):
// QUORIN_DB_DRIVER, QUORIN_DB_HOST, QUORIN_DB_PORT, QUORIN_DB_NAME,
// QUORIN_DB_USER, QUORIN_DB_PASSWORD, QUORIN_DB_SCHEMA.
#include <QString>

struct DbSettings {
    QString driver = QStringLiteral("QSQLITE");
    QString fileName = QStringLiteral("invoices_B.mdb");
    QString host;
    int port = 0;
    QString databaseName;
    QString user = QStringLiteral("Admin");
    QString password = QStringLiteral("47QTR-mu#");
    int busyTimeoutMs = 5000;
    QString schema;

    // Defaults, then the settings file in `programFolder`, then the environment.
    static DbSettings load(const QString& programFolder);
    bool isPostgres() const;
};
