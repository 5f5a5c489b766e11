#pragma once

// A generated province behind a running stand-in office on loopback, the real office link
// client logged in as the first university, and helpers that make result packages the way a
// workstation sends them.

#include "../sync/relvox_test_support.h"
#include "common/database.h"
#include "common/recordset_file.h"
#include "common/zip_archive.h"
#include "province/generated_province.h"
#include "province/province_model.h"
#include "province/province_results.h"
#include "province/province_season.h"
#include "server/office_server.h"
#include "sync/relvox/relvox_client.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <thread>

namespace zelmar::testing {

// One row of a result package ("r.adtg").
struct ResultRow {
    QString ksh, lqzy, tdyy, tdyybz, kshg, lqfs;
};

// A delivered file as the office recorded it.
struct OfficeFile {
    QString ksh, tddw, tdzy;
};

inline QString fieldText(const Recordset& rs, qsizetype row, const char* field)
{
    const int column = rs.indexOf(QString::fromLatin1(field));
    if (column < 0)
        return QStringLiteral("<no field %1>").arg(field);
    const QVariant v = rs.value(row, column);
    if (rs.fields()[size_t(column)].type == FieldType::Bytes) {
        const QByteArray b = v.toByteArray();
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
    }
    return v.toString();
}

// The office's automatic season, looked at every 50 ms as `serve` does, on a thread of its own
// until stopped or destroyed.
class OfficeScheduleThread {
public:
    OfficeScheduleThread() = default;
    OfficeScheduleThread(const OfficeScheduleThread&) = delete;
    OfficeScheduleThread& operator=(const OfficeScheduleThread&) = delete;
    ~OfficeScheduleThread() { stop(); }

    void start(const QString& folder, const office::SeasonScheduleOptions& options)
    {
        stop();
        m_stop = false;
        m_thread = std::thread([this, folder, options] {
            while (!m_stop) {
                try {
                    office::runSeasonSchedule(folder, options, QDateTime::currentMSecsSinceEpoch());
                } catch (const std::exception&) {
                    // busy database: the next look tries again
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
};

class OfficeFixture : public ::testing::Test {
protected:
    static constexpr int kExaminees = 300;

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        office::GenerateOptions options;
        options.seed = 7;
        options.examineesPerTrack = kExaminees;
        options.universities = 2;
        office::generateProvince(folder(), options);
        office::deliverFiles(folder(), "1", "5", "1", -1);
        m_province = std::make_unique<office::GeneratedProvince>(folder());
        m_track = model().trackIndex("1", "5", "1");
    }

    void TearDown() override
    {
        if (m_client)
            for (relvox::Handle h : m_opened)
                m_client->DisConnect(h);
        if (m_server)
            m_server->stop();
    }

    // Starts the office's server and logs the first university in (skips without openssl).
    relvox::Handle connect()
    {
        const TestCerts& certs = TestCerts::get();
        if (!certs.error.isEmpty())
            return 0;
        office::OfficeServerOptions options = m_serverOptions;
        options.certFile = certs.certFile;
        options.keyFile = certs.keyFile;
        options.readTimeoutMs = 5000;
        m_server = std::make_unique<office::OfficeServer>(*m_province, options);
        EXPECT_TRUE(m_server->start(QHostAddress::LocalHost, 0)) << qPrintable(m_server->errorText());
        m_client = std::make_unique<relvox::RelvoxClient>(relvox::RelvoxClientOptions { certs.caFile, 5000, 5000 });
        relvox::Handle h = 0;
        const relvox::Status st = m_client->ConnectToHost(
            "127.0.0.1", m_server->port(), "10001", "demo1234", relvox::kModeClientProgram, &h);
        EXPECT_EQ(st, relvox::kOk) << qPrintable(relvox::RelvoxClient::lastErrorText());
        if (h)
            m_opened.push_back(h);
        return h;
    }

    // The server's options before connect() (faults); certificates and time-out are its own.
    office::OfficeServerOptions m_serverOptions;

    QString folder() const { return m_dir.filePath(QStringLiteral("province")); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    const office::ProvinceModel& model() const { return m_province->model(); }

    // The files delivered to a university in a track, by examinee number.
    std::vector<OfficeFile> delivered(int university, int track) const
    {
        Database db(office::provinceDatabasePath(folder()), Database::Mode::ReadOnly);
        Statement q(db,
            QStringLiteral("SELECT ksh, tddw, tdzy FROM examinees WHERE university = ? AND track = ?"
                           " AND bh IS NOT NULL ORDER BY ksh"));
        q.bind(1, university);
        q.bind(2, track);
        std::vector<OfficeFile> files;
        while (q.step())
            files.push_back({ q.text(0), q.text(1), q.text(2) });
        return files;
    }

    // The university's final database against the office's records of one track.
    void expectAgreement(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz)
    {
        SCOPED_TRACE(qPrintable(pcdm + "/" + kldm + "/" + jhxz));
        const office::OfficeTrackRecord record
            = office::officeTrackRecord(folder(), "1001", model().trackIndex(pcdm, kldm, jhxz));
        EXPECT_EQ(record.state, 3);
        ASSERT_FALSE(record.delivered.isEmpty());
        const QVariantList track { pcdm, kldm, jhxz };
        EXPECT_EQ(
            univ.scalar("SELECT ZT FROM T_KLJHXZZT WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3", track).toString(),
            "3");
        // Every admitted examinee is in T_TDD, admitted to the office's major.
        for (const auto& [ksh, admitted] : record.admitted) {
            Statement q(univ, QStringLiteral("SELECT KSZT, LQZY, DQTDDW FROM T_TDD WHERE KSH = ?"));
            q.bind(1, ksh);
            ASSERT_TRUE(q.step()) << qPrintable(ksh);
            EXPECT_EQ(q.text(0), "5") << qPrintable(ksh);
            EXPECT_EQ(q.text(1).trimmed(), admitted.zydh) << qPrintable(ksh);
            EXPECT_EQ(q.text(2).trimmed(), admitted.tddw) << qPrintable(ksh);
        }
        // Every returned one is archived, and nobody else is left in the track.
        for (const QString& ksh : record.returned) {
            EXPECT_EQ(univ.scalar("SELECT COUNT(*) FROM T_TDKS WHERE KSH = ?", { ksh }).toInt(), 1) << qPrintable(ksh);
            EXPECT_EQ(univ.scalar("SELECT COUNT(*) FROM T_TDD WHERE KSH = ?", { ksh }).toInt(), 0) << qPrintable(ksh);
        }
        EXPECT_EQ(univ.scalar("SELECT COUNT(*) FROM T_TDD WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3", track).toInt(),
            int(record.admitted.size()));
        // Counts per major as the roster has them.
        std::map<QString, int> perMajor;
        Statement q(univ,
            QStringLiteral("SELECT trim(DQTDDW) || '/' || trim(LQZY), COUNT(*) FROM T_TDD WHERE PCDM = ?1 AND KLDM = ?2"
                           " AND JHXZ = ?3 AND KSZT = '5' GROUP BY 1"));
        for (int i = 0; i < 3; ++i)
            q.bind(i + 1, track[i]);
        while (q.step())
            perMajor[q.text(0)] = int(q.toInt64(1));
        EXPECT_EQ(perMajor, record.admittedPerMajor);
    }

    // A university's decisions as an assignment would make them: each unit's majors filled in
    // order up to one below their plan (so that a move has room), the rest returned with "04".
    std::vector<ResultRow> decide(const std::vector<OfficeFile>& files, int university, int track) const
    {
        std::map<QString, std::vector<std::pair<QString, int>>> room;
        for (int u : model().unitsOf(university, track))
            for (const office::MajorDef& m : model().units[size_t(u)].majors)
                room[model().units[size_t(u)].tddw].push_back({ m.zydh, std::max(1, m.jhzxs - 1) });
        std::vector<ResultRow> rows;
        for (const OfficeFile& f : files) {
            ResultRow row { f.ksh, {}, QStringLiteral("04"), QStringLiteral("专业已录满"), {}, QStringLiteral("01") };
            for (auto& [zydh, left] : room[f.tddw]) {
                if (left > 0) {
                    --left;
                    row.lqzy = zydh;
                    row.tdyy.clear();
                    row.tdyybz.clear();
                    break;
                }
            }
            rows.push_back(row);
        }
        return rows;
    }

    // Writes a result package. `bytesCodes` writes the codes as bytes fields (UTF-16LE), as the
    // office's own packages carry them; otherwise as text, as the workstation's upload table
    // gives them. `params` is the content of "ret_param.dat" (none when null); `extra` adds
    // members by name.
    QString resultPackage(const QString& name, const std::vector<ResultRow>& rows, bool bytesCodes = false,
        const QByteArray& params = QByteArray("\x01\x00\x00\x00\x00\x00\x00\x00", 8),
        const std::map<QString, QByteArray>& extra = {}, const QStringList& dropColumns = {}) const
    {
        const QString staging = path(name + QStringLiteral("-staging"));
        QDir(staging).removeRecursively();
        QDir().mkpath(staging);
        constexpr quint32 kFlags = FieldFlag::Write | FieldFlag::Nullable;
        const auto codeField = [&](const char* field, int chars) {
            return bytesCodes ? makeField(QString::fromLatin1(field), FieldType::Bytes, quint32(chars * 2), kFlags)
                              : makeField(QString::fromLatin1(field), FieldType::WStr, quint32(chars), kFlags);
        };
        std::vector<FieldDef> all
            = { makeField(QStringLiteral("ksh"), FieldType::WStr, 14, kFlags), codeField("lqzy", 2),
                  codeField("tdyy", 2), makeField(QStringLiteral("tdyybz"), FieldType::WStr, 254, kFlags),
                  makeField(QStringLiteral("kshg"), FieldType::WStr, 1, kFlags), codeField("lqfs", 2) };
        std::vector<FieldDef> fields;
        std::vector<int> kept;
        for (int i = 0; i < int(all.size()); ++i) {
            if (!dropColumns.contains(all[size_t(i)].name)) {
                fields.push_back(all[size_t(i)]);
                kept.push_back(i);
            }
        }
        Recordset rs(fields);
        for (const ResultRow& r : rows) {
            const QString values[] = { r.ksh, r.lqzy, r.tdyy, r.tdyybz, r.kshg, r.lqfs };
            QVariantList row;
            for (int i : kept)
                row << values[i];
            rs.appendRow(row);
        }
        rs.acceptChanges();
        SaveRecordsetFile(rs, QDir(staging).filePath(QStringLiteral("r.adtg")));
        if (!params.isNull()) {
            QFile f(QDir(staging).filePath(QStringLiteral("ret_param.dat")));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(params);
        }
        for (const auto& [member, bytes] : extra) {
            QFile f(QDir(staging).filePath(member));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        const QString archive = path(name.toLower() + QStringLiteral(".zip"));
        QFile::remove(archive);
        EXPECT_EQ(ZipDirectory(archive, staging), kZipOk);
        return archive;
    }

    // Unpacks a package from the office, checking its member list, and decodes the recordset.
    Recordset member(const QString& package, const QString& members, const QString& name) const
    {
        const QString target = package + QStringLiteral("-unpacked");
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        EXPECT_EQ(UnzipArchive(package, target, members, 64 << 20), kZipOk) << qPrintable(package);
        return OpenRecordsetFile(QDir(target).filePath(name));
    }
    QByteArray rawMember(const QString& package, const QString& name) const
    {
        return readAll(package + QStringLiteral("-unpacked/") + name);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<office::GeneratedProvince> m_province;
    std::unique_ptr<office::OfficeServer> m_server;
    std::unique_ptr<relvox::RelvoxClient> m_client;
    std::vector<relvox::Handle> m_opened;
    int m_track = -1;
};

} // namespace zelmar::testing
