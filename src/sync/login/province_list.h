#pragma once

// The province list t_sszt.adtg of the data folder: one row per province with its office
// server, the optional information web server and, on the leader workstation, the last user
// name. The file is shared by the client of both roles and the leader server, so every read
// and every change takes the province-list lock; a change re-reads the file under the lock and
// saves it back, so that two programs never write over each other's rows.

#include "common/error.h"

#include <QString>

#include <vector>

namespace zelmar {

// The province list cannot be read or changed as asked: a column is missing, the province is
// not listed.
class ProvinceListError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

struct ProvinceRow {
    QString SSDM; // code; the map label of the province is "SSLabel" + code
    QString SSPY; // pinyin code: folder and lock names
    QString SSMC; // name
    QString FWQDZ; // office server address
    QString FWQDKH; // office server port (text)
    QString ZYDZ; // information web server address (optional)
    QString ZYDKH; // its port
    QString YHM; // last user name (leader workstation)
};

class ProvinceList {
public:
    // Reads the file under the lock; throws FileError or RecordsetFormatError when it cannot be
    // read, ProvinceListError when it lacks the code or name column.
    static ProvinceList Load(const QString& fileName);

    const std::vector<ProvinceRow>& rows() const { return m_rows; }
    // The row's position, -1 when the code is not in the list.
    int indexOfCode(const QString& ssdm) const;
    int indexOfPinyin(const QString& sspy) const; // ignoring letter case

    // Changes the server fields of the province's row in the file. Throws when the file
    // cannot be read or written or the code is not in it.
    static void SaveServer(const QString& fileName, const QString& ssdm, const QString& server, const QString& port,
        const QString& webServer, const QString& webPort);
    // Changes the province's YHM in the file.
    static void SaveUserName(const QString& fileName, const QString& ssdm, const QString& userName);

private:
    std::vector<ProvinceRow> m_rows;
};

} // namespace zelmar
