/*
 * Builds the database settings in three layers: the struct's defaults, then the [Database] group
 * of an INI file, then single environment variables. Each layer changes only what it names, so an
 * absent key or an unset variable keeps the value from the layer below. Whether a password was
 * given is tracked on the side, so that a PostgreSQL connection without one sends no password.
 */
#include "DbSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

DbSettings DbSettings::load(const QString& programFolder) {
    DbSettings s;
    // A settings file named by the environment replaces the one in the program folder; an empty
    // value falls back to the folder's file.
    QString file = qEnvironmentVariable("QUORIN_SETTINGS");
    if (file.isEmpty())
        file = QDir(programFolder).filePath(QStringLiteral("ReceiptTools.ini"));
    bool passwordGiven = false;
    if (QFileInfo::exists(file)) {
        QSettings ini(file, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Database"));
        s.driver = ini.value(QStringLiteral("Driver"), s.driver).toString();
        s.host = ini.value(QStringLiteral("Host"), s.host).toString();
        s.port = ini.value(QStringLiteral("Port"), s.port).toInt();
        s.databaseName = ini.value(QStringLiteral("Name"), s.databaseName).toString();
        s.user = ini.value(QStringLiteral("User"), s.user).toString();
        // Checked before the read, so an explicitly empty Password key still counts as given and
        // keeps its empty value.
        passwordGiven = ini.contains(QStringLiteral("Password"));
        s.password = ini.value(QStringLiteral("Password"), s.password).toString();
        s.busyTimeoutMs = ini.value(QStringLiteral("BusyTimeoutMs"), s.busyTimeoutMs).toInt();
        s.schema = ini.value(QStringLiteral("Schema"), s.schema).toString();
        ini.endGroup();
    }
    // Only a set variable overrides, but one set to an empty string does replace the value with an
    // empty one.
    auto env = [](const char* name, QString& target) {
        if (qEnvironmentVariableIsSet(name))
            target = qEnvironmentVariable(name);
    };
    env("QUORIN_DB_DRIVER", s.driver);
    env("QUORIN_DB_HOST", s.host);
    env("QUORIN_DB_NAME", s.databaseName);
    env("QUORIN_DB_USER", s.user);
    env("QUORIN_DB_PASSWORD", s.password);
    passwordGiven = passwordGiven || qEnvironmentVariableIsSet("QUORIN_DB_PASSWORD");
    // The built-in password belongs to the local file; a server's password
    // comes from the settings or from the user's libpq password file.
    if (s.isPostgres() && !passwordGiven)
        s.password.clear();
    env("QUORIN_DB_SCHEMA", s.schema);
    // A non-numeric QUORIN_DB_PORT reads as 0.
    if (qEnvironmentVariableIsSet("QUORIN_DB_PORT"))
        s.port = qEnvironmentVariableIntValue("QUORIN_DB_PORT");
    return s;
}

// Case-insensitive prefix: "qpsql" counts as PostgreSQL.
bool DbSettings::isPostgres() const { return driver.startsWith(QStringLiteral("QPSQL"), Qt::CaseInsensitive); }
