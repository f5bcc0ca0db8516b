#pragma once
// Several workstations on one test database: each opens a data module of its
// own (its own connection, as another program would), and their message
// boxes go to one sink that any thread may use.
#include "DataModule.h"
#include "MessageBox.h"
#include "TestDb.h"

#include <QStringList>
#include <memory>
#include <mutex>

namespace testsupport {

// Opens a data module of type `Module` (a DataModule) on `db`, as one
// workstation's connection; throws DbError with the provider's text.
template <class Module>
std::unique_ptr<Module> openWorkstation(const testdb::Database& db) {
    auto dm = std::make_unique<Module>(db.settings());
    QString error;
    if (!db.open(*dm, error))
        throw DbError(error);
    return dm;
}

// Installs itself as the sink for its lifetime and records the boxes of every
// thread as "<title> <text>"; answers Yes / Ok.
class SharedSink : public msg::MessageSink {
public:
    SharedSink() { msg::setSink(this); }
    ~SharedSink() override { msg::setSink(nullptr); }
    msg::Answer show(const QString& title, const QString& text, msg::Icon, msg::Buttons buttons) override {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_ << title + QStringLiteral(" ") + text;
        return buttons == msg::Buttons::YesNo ? msg::Answer::Yes : msg::Answer::Ok;
    }
    QStringList texts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.clear();
    }

private:
    std::mutex mutex_;
    QStringList texts_;
};

} // namespace testsupport
