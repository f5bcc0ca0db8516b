#pragma once
// The manifest of an earlier file of the data file's name, kept while the
// new data file takes that name: it is moved to a temporary name beside it (a
// kill in between never leaves the new data file beside the old checksum),
// put back when the data file cannot take the name, and removed once it has.
#include <QString>
#include <string>

namespace quorin::exporting::datafile {

class ManifestAside {
public:
    // Moves an existing manifest at `manifestPath` aside (nothing when there
    // is none); throws std::runtime_error when it cannot be moved.
    explicit ManifestAside(const QString& manifestPath);
    // Puts the manifest back unless drop() or restore() ran.
    ~ManifestAside();
    ManifestAside(const ManifestAside&) = delete;
    ManifestAside& operator=(const ManifestAside&) = delete;

    // The data file did not take its name: the old manifest returns.
    // False (with the reason) when it cannot.
    bool restore(QString* why = nullptr);
    // The data file has its name: the old manifest goes. A copy left behind
    // (removal refused) lies under a temporary name that no reader takes.
    void drop();

private:
    std::string cannotMove(const QString& why) const;
    QString path_;
    QString aside_;
};

} // namespace quorin::exporting::datafile
