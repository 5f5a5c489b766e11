#pragma once

// The examinee-file packages the import refused, the newest one per track, kept in the user
// folder beside the admission database (not in it: a refused package leaves the databases as
// they were). The query chain asks the office again on every run and may be handed the same
// package again: its refusal is shown to the user once per package (a package is known by its
// content), and the track shows that its newest package was refused until a later package of
// the track or a repair has been imported.

#include <QDateTime>
#include <QString>

#include <optional>

namespace zelmar {

class Database;

struct PackageRefusal {
    QString track; // PCDM + KLDM + JHXZ
    QString package; // the package's file name
    QString digest; // SHA-256 of its content, hex
    QString reason; // the import's message: member, row and what is wrong
    QDateTime time;
};

class RefusedPackages {
public:
    explicit RefusedPackages(QString userDir);
    // The record of the user folder that holds this admission database.
    static RefusedPackages beside(const Database& univ);

    // Records the refusal of the track's package. True when it is news: no refusal was
    // recorded for the track, or one of another package. Never throws (a record that cannot
    // be written shows the refusal every time).
    bool record(const QString& track, const QString& packageFile, const QString& reason);
    std::optional<PackageRefusal> find(const QString& track) const;
    // A later package or a repair of the track was imported.
    void clear(const QString& track);

private:
    QString m_file;
};

// The message the user sees: the track, the package, and the import's message (member, row,
// reason).
QString refusedPackageText(const PackageRefusal& refusal);

} // namespace zelmar
