#pragma once

// The workstation's folder tree: the data folder of the role, the user folder of a login and
// the template files beside the program that seed them.

#include <QString>
#include <QStringList>

namespace zelmar {

// Role of the workstation: 1 when the leader server program lies beside the client, else 0.
int detectRole();
int detectRole(const QString& programDir);

// The folder of the running program; ZELMAR_PROGRAM_DIR overrides it (tests, tools).
QString programDir();

// The user's documents folder; ZELMAR_DOCUMENTS_DIR overrides it so that tests, and a leader
// and a plain workstation, can run side by side.
QString documentsDir();

// Stems of the data folder by role, and the season text in its name.
inline constexpr const char* kDataDirStems[2] = { ".ZelmarCStorage", ".ZelmarCAStorage" };
inline constexpr const char* kSeasonText = "2012";

class Workspace {
public:
    static Workspace& instance();

    // Computes the data folder of the role and keeps it for the life of the process. A missing
    // folder is built under a temporary sibling name, seeded with the templates and renamed
    // into place last, so that an interrupted first start never leaves a half-seeded folder.
    // An existing folder is left as it is. Returns false (and logs why) when it cannot be built.
    bool initDataDir(int role);

    int role() const { return m_role; }
    QString dataDir() const { return m_dataDir; } // ends with "/"
    void setDataDirForTesting(const QString& dir, int role);

private:
    int m_role = 0;
    QString m_dataDir;
};

// Copies programDir()/fileName to targetDir/fileName, replacing an existing file, and makes
// the copy owner-writable even when the template is read-only. Returns false on failure.
bool CopyTemplateFile(const QString& targetDir, const QString& fileName);
bool CopyTemplateFile(const QString& sourceDir, const QString& targetDir, const QString& fileName);

} // namespace zelmar
