#pragma once

// A leader's track 1/5/1 (the session fixture's) with examinees pre-admitted to its majors,
// detail rows, and the group-work module over it; the Server folder beside the databases.

#include "../support/import_fixtures.h"
#include "common/member_package_names.h"
#include "common/recordset_binding.h"
#include "common/recordset_file.h"
#include "common/zip_archive.h"
#include "group/group_error.h"
#include "group/member_accounts.h"
#include "group/member_packages.h"
#include "track_fixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>

namespace zelmar::testing {

struct RecordingPrompter : MessagePrompter {
    QStringList messages;
    QStringList questions;
    bool answer = true;
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        messages << caption + QLatin1Char('|') + text;
    }
    bool confirm(const QString& caption, const QString& text, MessageIcon) override
    {
        questions << caption + QLatin1Char('|') + text;
        return answer;
    }
};

// A member's opinion as the member client writes it ("2": return proposed).
struct MemberOpinion {
    QString ksh, kszt, tdyydm, bz;
};
inline MemberOpinion opinion(const char* ksh, const char* kszt = "2", const char* tdyydm = "01", const QString& bz = {})
{
    return { QString::fromUtf8(ksh), QString::fromUtf8(kszt), QString::fromUtf8(tdyydm), bz };
}

class GroupFixture : public TrackFixture {
public:
    GroupFixture()
    {
        serverDir = university.path(QStringLiteral("Server"));
        // 001/01 and 001/02 go to members in the tests; 002/01 stays with the leader.
        examinee("K01", "甲", "001", "01", "1");
        examinee("K02", "乙", "001", "01", "1");
        examinee("K03", "丙", "001", "02", "1");
        examinee("K04", "丁", "002", "01", "1");
        examinee("K05", "戊", "001", " ?", "0");
        examinee("K06", "己", "001", "01", "3");
        dm.UnivConn().execScript(QStringLiteral(
            "CREATE TABLE T_KSHKCJ (KSH TEXT(14) COLLATE NOCASE, CJXDM BINARY TEXT(4), CJ DOUBLE);"
            "INSERT INTO T_KSHKCJ VALUES ('K01', '01', 88), ('K01', '02', 77), ('K03', '01', 66), ('K04', '01', 1);"));
        {
            Database share(university.paths.univShareDb, Database::Mode::Shared);
            share.exec(joinStatement(createAllPreferencesTableLines()));
        }
        EXPECT_TRUE(open());
        UsersEnvironment env;
        env.serverDir = serverDir;
        env.prompter = &prompter;
        users = std::make_unique<TKVUsersDM>(dm, &lists, env);
        accounts = std::make_unique<MemberAccounts>(dm, users.get(), &lists);
    }

    void examinee(const char* ksh, const char* xm, const char* unit, const char* major, const char* state)
    {
        Examinee e;
        e.ksh = QString::fromUtf8(ksh);
        e.xm = QString::fromUtf8(xm);
        e.tddw = e.dqtddw = QString::fromUtf8(unit);
        e.lqzy = QString::fromUtf8(major);
        e.kszt = QString::fromUtf8(state);
        add(e);
    }

    // A member handling the given majors ("001/01", ...) of the track.
    void member(const QString& name, const QStringList& majors)
    {
        AccountChange c;
        c.isNew = true;
        c.name = name;
        c.password = c.confirmation = QStringLiteral("pw-") + name;
        QSet<QString> keys;
        for (const QString& m : majors)
            keys.insert(QStringLiteral("1/5/1/") + m);
        c.majors = keys;
        ASSERT_NE(accounts->Save(c), AccountSaveResult::Refused) << accounts->LastMessage.toStdString();
    }

    QVariant share(const QString& sql, const QVariantList& values = {})
    {
        Database db(university.paths.univShareDb, Database::Mode::Shared);
        return db.scalar(sql, values);
    }
    void shareExec(const QString& sql, const QVariantList& values = {})
    {
        Database db(university.paths.univShareDb, Database::Mode::Shared);
        db.exec(sql, values);
    }
    QVariant univ(const QString& sql, const QVariantList& values = {}) { return dm.UnivConn().scalar(sql, values); }
    QString state(const char* ksh)
    {
        return univ(QStringLiteral("SELECT KSZT FROM T_TDD WHERE KSH = ?1"), { QString::fromLatin1(ksh) }).toString();
    }
    QString memberTrack(const QString& name)
    {
        const QVariant bh = share(QStringLiteral("SELECT BH FROM T_ZYYHLQZTB WHERE YHM = ?1 AND PCDM = '1' "
                                                 "AND KLDM = '5' AND JHXZ = '1'"),
            { name });
        const QVariant zt = share(QStringLiteral("SELECT ZT FROM T_ZYYHLQZTB WHERE YHM = ?1 AND PCDM = '1' "
                                                 "AND KLDM = '5' AND JHXZ = '1'"),
            { name });
        return bh.isValid() ? bh.toString() + QLatin1Char('/') + zt.toString() : QStringLiteral("none");
    }
    QStringList selection(MemberSelection mode)
    {
        QStringList names;
        for (const MemberTrackRow& row : users->MembersForSelection(mode))
            names << row.yhm;
        return names;
    }
    QString package(const QString& name) const { return resolveEntry(serverDir, name); }
    QString examineePackage(const QString& user) const
    {
        return package(memberPackages::examineeFile(user, QStringLiteral("151")));
    }
    // The members of a package, sorted.
    QStringList members(const QString& file) const
    {
        QStringList names;
        if (const auto list = listArchive(file)) {
            for (const ZipMemberInfo& m : *list)
                names << m.name;
        }
        names.sort(Qt::CaseInsensitive);
        return names;
    }
    // Unpacks a package and reads one member.
    Recordset packageTable(const QString& file, const QString& member)
    {
        QTemporaryDir out;
        EXPECT_EQ(UnzipArchive(file, out.path(), QString(), 0), kZipOk);
        return OpenRecordsetFile(resolveEntry(out.path(), member));
    }
    qint32 packageSerial(const QString& file)
    {
        QTemporaryDir out;
        EXPECT_EQ(UnzipArchive(file, out.path(), QString(), 0), kZipOk);
        QFile f(resolveEntry(out.path(), QStringLiteral("TDDBH.dat")));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_EQ(bytes.size(), 4);
        return bytes.size() == 4 ? qFromLittleEndian<qint32>(bytes.constData()) : -1;
    }

    // The member's opinion package as the leader server stores it.
    static Recordset opinionTable(const std::vector<MemberOpinion>& rows)
    {
        const quint32 nullable = FieldFlag::Write | FieldFlag::Nullable | FieldFlag::MaybeNull;
        Recordset rs({ makeField(QStringLiteral("KSH"), FieldType::WStr, 14, nullable),
            makeField(QStringLiteral("KSZT"), FieldType::WStr, 1, nullable),
            makeField(QStringLiteral("TDYYDM"), FieldType::Bytes, 8, nullable),
            makeField(QStringLiteral("BZ"), FieldType::WStr, 300, nullable) });
        for (const MemberOpinion& o : rows)
            rs.appendRow({ o.ksh, o.kszt, o.tdyydm, o.bz });
        rs.acceptChanges();
        return rs;
    }
    void writeOpinionPackage(const QString& user, const std::map<QString, QByteArray>& members)
    {
        ASSERT_TRUE(QDir().mkpath(serverDir));
        ASSERT_TRUE(
            writeZip(QDir(serverDir).filePath(memberPackages::opinionFile(user, QStringLiteral("151"))), members));
    }
    void writeOpinions(const QString& user, const std::vector<MemberOpinion>& rows)
    {
        writeOpinionPackage(user, { { QStringLiteral("LQJG.adtg"), encodeRecordset(opinionTable(rows)) } });
    }
    // What the leader server does when the member's opinions arrive.
    void opinionsArrived(const QString& user)
    {
        shareExec(QStringLiteral("UPDATE T_ZYYHLQZTB SET ZT = '3' WHERE YHM = ?1"), { user });
    }

    QString serverDir;
    RecordingPrompter prompter;
    std::unique_ptr<TKVUsersDM> users;
    std::unique_ptr<MemberAccounts> accounts;
};

} // namespace zelmar::testing
