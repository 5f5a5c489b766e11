/*
 * Answers the member-service calls of the protocol from one FakeWorld that a test fills beforehand
 * and inspects afterwards: accounts keyed by user name, a set of logged-in (province, user) pairs,
 * two folders under one temporary directory, a fixed file offer, and the track, serial, ksh and
 * kind that the calls last received. Each FakeServices remembers the province and user of its own
 * successful findAccount, so addSession and removeSession act on that pair and have to follow it.
 * An opinion upload collects its bytes in a Sink that passes them to the world only on commit;
 * abort only counts. The methods that read or change the lists, counters and recorded arguments
 * take the world's mutex.
 */
#pragma once

// A stand-in for the leader's data behind the protocol: accounts, the list of logged-in
// members, files in two temporary folders and a recorded opinion upload. Shared by all
// connections of a test, guarded by one mutex because each connection runs on its own thread.

#include "common/password_field.h"
#include "server/protocol/member_services.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <mutex>
#include <set>
#include <utility>

namespace zelmar::kvap::testing {

// The test sets accounts, offer, maxOpinionBytes and opinionStartResult before connecting.
// Afterwards it reads uploaded, the counters and the last* fields.
struct FakeWorld {
    struct Account {
        QString province;
        QString storedField;
        bool enabled = true;
    };

    // Creates Server and Download/BMB under the temporary directory, so folderPath returns folders
    // that exist and test files can be written into them.
    FakeWorld()
    {
        QDir(dir.path()).mkpath(QStringLiteral("Server"));
        QDir(dir.path()).mkpath(QStringLiteral("Download/BMB"));
        serverDir = dir.path() + QStringLiteral("/Server");
        downloadDir = dir.path() + QStringLiteral("/Download");
    }

    void addAccount(const QString& user, const QString& password, const QString& province = QStringLiteral("11"))
    {
        std::lock_guard lock(mutex);
        // The password is kept in the stored-field form that findAccount hands back. A second call
        // for the same user replaces the earlier account.
        accounts[user] = Account { province, encryptPasswordField(password), true };
    }

    // Writes a file of `size` patterned bytes (byte i is (i * 31 + 7) mod 256).
    static QByteArray writePatternFile(const QString& path, qint64 size)
    {
        QByteArray data(size, '\0');
        for (qint64 i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 31 + 7) & 0xFF);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(data);
        return data;
    }

    QStringList activitiesSnapshot()
    {
        // Returns a copy taken under the lock, so a test can read it while connection threads are
        // still appending.
        std::lock_guard lock(mutex);
        return activities;
    }
    int sessionCount()
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(sessions.size());
    }

    std::mutex mutex;
    QTemporaryDir dir;
    QString serverDir;
    QString downloadDir;
    QMap<QString, Account> accounts;
    // Holds (province, user) pairs. Inserting a pair that is already there fails, which is how
    // addSession refuses a second login of the same member.
    std::set<std::pair<QString, QString>> sessions;
    QStringList activities;
    // The same answer is given by codeLibrary, planLibrary and examineeFiles. A test may overwrite
    // it.
    FileOffer offer { result::kDone, kServerFolder, QStringLiteral("TMP_DMK_m1.ZIP"), 1234 };
    std::int64_t maxOpinionBytes = 1 << 20;
    // Any value other than kDone makes beginOpinions return that value with no sink.
    std::uint8_t opinionStartResult = result::kDone;
    QByteArray uploaded;
    int commits = 0;
    int aborts = 0;
    QString lastKsh;
    // Stays -1 until examineeImage has been called.
    int lastKind = -1;
    TrackCodes lastTrack;
    std::int32_t lastSerial = 0;
};

class FakeServices : public MemberServices {
public:
    explicit FakeServices(FakeWorld& world)
        : m_world(world)
    {
    }

    AccountLookup findAccount(const QString& provinceCode, const QString& userName) override
    {
        std::lock_guard lock(m_world.mutex);
        // Looks up by user name only. The province must then match exactly and the account must be
        // enabled; otherwise the default lookup is returned and the remembered pair is left as it
        // was.
        const auto it = m_world.accounts.constFind(userName);
        if (it == m_world.accounts.constEnd() || it->province != provinceCode || !it->enabled)
            return {};
        m_province = provinceCode;
        m_user = userName;
        return { result::kDone, it->storedField };
    }
    bool addSession() override
    {
        std::lock_guard lock(m_world.mutex);
        return m_world.sessions.insert({ m_province, m_user }).second;
    }
    void removeSession() override
    {
        std::lock_guard lock(m_world.mutex);
        m_world.sessions.erase({ m_province, m_user });
    }
    void setActivity(const QString& text) override
    {
        std::lock_guard lock(m_world.mutex);
        m_world.activities << text;
    }
    UserStateInfo userState() override { return { result::kDone, true, false }; }
    FileOffer codeLibrary() override { return offer(); }
    FileOffer planLibrary() override { return offer(); }
    CurrentBatchInfo currentBatch() override { return { result::kDone, QStringLiteral("2A") }; }
    FileOffer examineeFiles(const TrackCodes& track, std::int32_t heldSerial) override
    {
        std::lock_guard lock(m_world.mutex);
        m_world.lastTrack = track;
        m_world.lastSerial = heldSerial;
        return m_world.offer;
    }
    std::int64_t maxOpinionBytes() override { return m_world.maxOpinionBytes; }
    OpinionStart beginOpinions(const TrackCodes& track, std::int32_t serial, std::int64_t) override
    {
        std::lock_guard lock(m_world.mutex);
        m_world.lastTrack = track;
        m_world.lastSerial = serial;
        // Cleared before the result is checked, so even a refused start leaves no bytes from an
        // earlier upload. The announced size is not checked here.
        m_world.uploaded.clear();
        if (m_world.opinionStartResult != result::kDone)
            return { m_world.opinionStartResult, nullptr };
        return { result::kDone, std::make_unique<Sink>(m_world) };
    }
    FileOffer allPreferences(const QString& ksh) override
    {
        std::lock_guard lock(m_world.mutex);
        m_world.lastKsh = ksh;
        // For example, ksh K01 gives Z_m1_K01.ZIP in the Server folder with size 10.
        return { result::kDone, kServerFolder, QStringLiteral("Z_m1_") + ksh + QStringLiteral(".ZIP"), 10 };
    }
    FileOffer examineeImage(const QString& ksh, int kind) override
    {
        std::lock_guard lock(m_world.mutex);
        m_world.lastKsh = ksh;
        m_world.lastKind = kind;
        // A backslash separates the subfolder, for example BMB\K01.jpg, which is the BMB folder
        // the constructor creates under Download.
        return { result::kDone, kDownloadFolder, QStringLiteral("BMB\\") + ksh + QStringLiteral(".jpg"), 10 };
    }
    QString folderPath(std::uint8_t folderFlag) override
    {
        // Any flag other than kDownloadFolder maps to the Server folder.
        return folderFlag == kDownloadFolder ? m_world.downloadDir : m_world.serverDir;
    }

private:
    class Sink : public OpinionSink {
    public:
        explicit Sink(FakeWorld& world)
            : m_world(world)
        {
        }
        bool write(const std::uint8_t* data, int size) override
        {
            // Appends to this sink's own buffer without the world lock. Nothing of the upload is
            // visible to the test before commit.
            m_data.append(reinterpret_cast<const char*>(data), size);
            return true;
        }
        std::uint8_t commit() override
        {
            std::lock_guard lock(m_world.mutex);
            // Publishes the whole upload in one step under the lock and counts the commit.
            m_world.uploaded = m_data;
            ++m_world.commits;
            return result::kDone;
        }
        void abort() override
        {
            std::lock_guard lock(m_world.mutex);
            // Only counts. uploaded stays as beginOpinions cleared it.
            ++m_world.aborts;
        }

    private:
        FakeWorld& m_world;
        QByteArray m_data;
    };

    FileOffer offer()
    {
        std::lock_guard lock(m_world.mutex);
        return m_world.offer;
    }

    FakeWorld& m_world;
    QString m_province;
    QString m_user;
};

} // namespace zelmar::kvap::testing
