/*
 * Shared scaffolding for the office link tests: a gtest global environment that makes a
 * QCoreApplication when none exists, two unrelated certificate authorities with server
 * certificates produced by the openssl command in a temporary folder, a macro that skips a test
 * when those could not be made, and FakeProvince, an in-memory office::OfficeProvince.
 * TestCerts::get builds the certificates on its first call and returns the same object afterwards,
 * error included. FakeProvince's public fields are set by tests, and its package calls write those
 * bytes to the requested file.
 */
#pragma once

// Shared pieces of the office link tests: certificates made at run time with the openssl
// command, and a small in-memory province.

#include "office_province.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace zelmar::testing {

// Qt's TLS backends expect an application object; the test main makes none.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    // An application is made only when none exists, so an existing one is left alone and m_app
    // stays empty, which makes TearDown's reset do nothing.
    void SetUp() override
    {
        if (!QCoreApplication::instance())
            m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    // Kept as members because QCoreApplication holds on to argc and argv, which must stay valid
    // while m_app lives; being declared before m_app, they are destroyed after it.
    int m_argc = 1;
    char m_name[16] = "relvox_test";
    char* m_argv[2] = { m_name, nullptr };
    std::unique_ptr<QCoreApplication> m_app;
};

// An inline variable exists once per program, so the environment is registered a single time
// however many files include this header; gtest takes ownership of the object.
inline ::testing::Environment* const kQtApplicationEnvironment
    = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Two unrelated CAs, each with a server certificate for 127.0.0.1/localhost. Made once per
// test program; `error` says why not when openssl is missing or fails.
struct TestCerts {
    QTemporaryDir dir;
    QString error;
    QString caFile, certFile, keyFile; // the office's CA and its server
    QString otherCaFile, otherCertFile, otherKeyFile; // a stranger's

    static const TestCerts& get()
    {
        static TestCerts certs;
        // The comma expression runs make() on the first call only, and the language makes static
        // initialisation happen once even under concurrent first calls.
        static const bool made = (certs.make(), true);
        (void)made;
        return certs;
    }

private:
    bool run(const QStringList& args)
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("openssl"), args);
        // A run that takes over 60 seconds, crashes or exits non-zero stores the command line and
        // openssl's standard error in error.
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            error = QStringLiteral("openssl %1 failed: %2")
                        .arg(args.join(' '), QString::fromUtf8(p.readAllStandardError()));
            return false;
        }
        return true;
    }

    bool makeSet(const QString& prefix)
    {
        QFile ext(dir.filePath(prefix + "-ext.cnf"));
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        ext.write(
            "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
        ext.close();
        const QStringList ec { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes" };
        // Three steps: a self-signed CA with an unencrypted P-256 key, a request for CN=localhost,
        // and the server certificate signed by that CA with the extension file's names. The &&
        // chain stops at the first failure, whose message stays in error.
        return run(QStringList { "req", "-x509" } + ec
                   + QStringList { "-keyout", prefix + "-ca-key.pem", "-out", prefix + "-ca.pem", "-days", "30",
                       "-subj", "/CN=" + prefix + " test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign" })
            && run(QStringList { "req" } + ec
                + QStringList { "-keyout", prefix + "-key.pem", "-out", prefix + ".csr", "-subj", "/CN=localhost" })
            && run(
                { "x509", "-req", "-in", prefix + ".csr", "-CA", prefix + "-ca.pem", "-CAkey", prefix + "-ca-key.pem",
                    "-CAcreateserial", "-days", "30", "-extfile", prefix + "-ext.cnf", "-out", prefix + "-cert.pem" });
    }

    void make()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
            error = QStringLiteral("the openssl command is not installed");
            return;
        }
        // The paths are filled only once both sets exist, so any failure leaves all six empty;
        // openssl's own message, if run set one, is kept.
        if (!dir.isValid() || !makeSet("office") || !makeSet("other")) {
            if (error.isEmpty())
                error = QStringLiteral("cannot write certificates");
            return;
        }
        caFile = dir.filePath("office-ca.pem");
        certFile = dir.filePath("office-cert.pem");
        keyFile = dir.filePath("office-key.pem");
        otherCaFile = dir.filePath("other-ca.pem");
        otherCertFile = dir.filePath("other-cert.pem");
        otherKeyFile = dir.filePath("other-key.pem");
    }
};

// GTEST_SKIP returns from the calling function, so placed first in SetUp it stops the fixture
// before anything else is built.
#define ZELMAR_REQUIRE_CERTS()                                                                                         \
    do {                                                                                                               \
        if (!zelmar::testing::TestCerts::get().error.isEmpty())                                                        \
            GTEST_SKIP() << qPrintable(zelmar::testing::TestCerts::get().error);                                       \
    } while (0)

// A province held in memory. Packages are the given bytes; every field may be changed by a
// test between calls (under no concurrent use).
class FakeProvince : public office::OfficeProvince {
public:
    std::map<QString, office::Account> accounts; // by user name
    QString batch = QStringLiteral("1");
    QByteArray library = "library package";
    // Zero makes libraryPackage write library; any other status is returned with nothing written.
    // libraryThrows is checked before either.
    office::Status libraryStatus = 0;
    bool libraryThrows = false;
    std::map<qint32, QByteArray> examineePackages; // by the last number held
    QString limit = QStringLiteral("3");
    std::map<std::pair<QString, int>, std::pair<QByteArray, QString>> images;
    std::map<QString, QByteArray> preferences;
    struct Contact {
        QString university, telephone, contact, email;
    };
    // Guards only lastTrack and contacts, the fields that the province calls write.
    mutable std::mutex mutex;
    std::vector<Contact> contacts;
    QString lastTrack;

    void addAccount(const QString& user, const QString& password, const QString& yxdm, bool disabled = false)
    {
        accounts[user] = office::Account { user, password, yxdm, disabled };
    }

    QString provinceName() const override { return QStringLiteral("test"); }
    std::optional<office::Account> account(const QString& userName) const override
    {
        auto it = accounts.find(userName);
        return it == accounts.end() ? std::nullopt : std::optional(it->second);
    }
    QString currentBatch() const override { return batch; }
    office::Status libraryPackage(const QString&, const QString& file) override
    {
        if (libraryThrows)
            throw std::runtime_error("broken library");
        return libraryStatus == 0 ? write(file, library) : libraryStatus;
    }
    office::Status examineePackage(const QString& yxdm, const QString& pcdm, const QString& kldm, const QString& jhxz,
        qint32 lastNumber, const QString& file) override
    {
        {
            std::lock_guard lock(mutex);
            // Recorded before the lookup, so a number without a package still leaves its track;
            // the codes join without separators, e.g. 1001 with 1, 2, 3 gives 1001/123.
            lastTrack = yxdm + "/" + pcdm + kldm + jhxz;
        }
        auto it = examineePackages.find(lastNumber);
        return it == examineePackages.end() ? 1 : write(file, it->second);
    }
    QString returnLimit(const QString&, const QString&, const QString&, const QString&) const override { return limit; }
    office::Status image(const QString& ksh, int kind, QByteArray* bytes, QString* extension) const override
    {
        auto it = images.find({ ksh, kind });
        if (it == images.end())
            return 10;
        *bytes = it->second.first;
        *extension = it->second.second;
        return 0;
    }
    office::Status allPreferences(const QString& ksh, const QString& file) const override
    {
        auto it = preferences.find(ksh);
        return it == preferences.end() ? 10 : write(file, it->second);
    }
    office::Status storeContactInfo(
        const QString& yxdm, const QString& telephone, const QString& contact, const QString& email) override
    {
        std::lock_guard lock(mutex);
        contacts.push_back({ yxdm, telephone, contact, email });
        return 0;
    }

private:
    // Returns 7 when the file cannot be opened or fewer bytes are written than given, else 0.
    static office::Status write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 7;
        return 0;
    }
};

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Entries of a folder (hidden ones included): no temporary file may be left behind.
inline QStringList folderEntries(const QString& path)
{
    // Only files are listed; the sort makes comparisons independent of directory order.
    QStringList names = QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort(Qt::CaseSensitive);
    return names;
}

} // namespace zelmar::testing
