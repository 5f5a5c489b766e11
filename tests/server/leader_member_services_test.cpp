// The leader server's real member services over a small leader data tree, driven on loopback
// by the member-side client: logins and their refusals, the libraries and examinee files a
// member fetches, opinion uploads and the logged-in list.
#include "common/codes.h"
#include "common/database.h"
#include "common/file_names.h"
#include "common/password_field.h"
#include "common/recordset.h"
#include "common/recordset_file.h"
#include "common/zip_archive.h"
#include "leader_tree_fixture.h"
#include "server/leader_server_settings.h"
#include "store/examinee_tables.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace zelmar;
using namespace zelmar::kvap;

namespace {

using namespace zelmar::testing;

// Walks one member through a session in the order a client uses it: state, both libraries, the
// batch, examinee files, then opinions. Each reply is checked together with the member's progress
// as recorded in the share database.
TEST_F(LeaderTree, MemberFetchesLibrariesAndFilesAndSendsOpinions)
{
    // The login's spelling differs from the stored one: the stored name names everything.
    auto m = loggedIn(QStringLiteral("M1"));
    ASSERT_EQ(registry.count(), 1);
    EXPECT_EQ(registry.rows().front().userName, QStringLiteral("m1"));
    EXPECT_EQ(registry.rows().front().provinceName, QStringLiteral("湖北"));

    const auto state = m->client.userState();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->result, result::kDone);
    EXPECT_TRUE(state->newCodeLibrary && state->newPlanLibrary);

    const auto code = m->client.codeLibrary();
    ASSERT_TRUE(code);
    EXPECT_EQ(code->result, result::kDone);
    EXPECT_EQ(code->name, QStringLiteral("TMP_DMK_m1.ZIP"));
    // The offered size of 12 is the byte length of "code library", the content the download then
    // returns.
    EXPECT_EQ(code->size, 12);
    EXPECT_EQ(m->download(*code), QByteArray("code library"));
    const auto plan = m->client.planLibrary();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->name, QStringLiteral("TMP_JHK_m1.ZIP"));
    EXPECT_EQ(m->download(*plan), QByteArray("plan of m1"));
    // XDMK || XJHK joins m1's two flags. The test expects "00" once both libraries are fetched,
    // while m2, which fetched nothing, still reads "11".
    EXPECT_EQ(share(QStringLiteral("SELECT XDMK || XJHK FROM T_ZYYHB WHERE YHM = 'm1'")), QStringLiteral("00"));
    EXPECT_EQ(share(QStringLiteral("SELECT XDMK || XJHK FROM T_ZYYHB WHERE YHM = 'm2'")), QStringLiteral("11"));

    const auto batch = m->client.currentBatch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->batch, QStringLiteral("1"));

    // Nothing newer than the serial number held; an older one fetches the package (again).
    const auto same = m->client.examineeFiles(kTrack, 2);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->result, result::kRefused);
    EXPECT_EQ(share(QStringLiteral("SELECT ZT FROM T_ZYYHLQZTB")), QStringLiteral("1"));
    // No opinions before the package was fetched.
    EXPECT_EQ(m->upload(2, "early"), std::optional<std::uint8_t>(result::kRefused));
    // Runs twice: fetching again with the older serial 1 serves the same package and leaves ZT at
    // 2 rather than moving it further.
    for (int round = 0; round < 2; ++round) {
        const auto files = m->client.examineeFiles(kTrack, 1);
        ASSERT_TRUE(files);
        EXPECT_EQ(files->result, result::kDone);
        EXPECT_EQ(files->name, QStringLiteral("TMP_TDD_m1.ZIP"));
        EXPECT_EQ(m->download(*files), QByteArray("examinees of m1"));
        EXPECT_EQ(share(QStringLiteral("SELECT ZT FROM T_ZYYHLQZTB")), QStringLiteral("2"));
    }

    // Opinions need the serial number of the package fetched; then "2" becomes "3" once.
    EXPECT_EQ(m->upload(1, "stale"), std::optional<std::uint8_t>(result::kRefused));
    // A refused upload creates nothing at the place the accepted one will be written.
    EXPECT_FALSE(QFile::exists(opinionFile()));
    // Serial 2 is the serial of the package fetched above. The upload is accepted, ZT moves from 2
    // to 3, and the file holds exactly the bytes sent.
    EXPECT_EQ(m->upload(2, "opinions of m1"), std::optional<std::uint8_t>(result::kDone));
    EXPECT_EQ(share(QStringLiteral("SELECT ZT FROM T_ZYYHLQZTB")), QStringLiteral("3"));
    EXPECT_EQ(readFile(opinionFile()), QByteArray("opinions of m1"));
    // At state 3 a second upload is refused and leaves the first file untouched.
    EXPECT_EQ(m->upload(2, "a second time"), std::optional<std::uint8_t>(result::kRefused));
    EXPECT_EQ(readFile(opinionFile()), QByteArray("opinions of m1"));
    // After uploads, accepted or refused, no file with the .uploading or .copying suffix may
    // remain in the Server folder.
    for (const QString& name : serverFiles())
        EXPECT_FALSE(name.endsWith(QStringLiteral(".uploading")) || name.endsWith(QStringLiteral(".copying")))
            << name.toStdString();

    m->client.disconnect();
    // waitFor gives the server time to notice the clean disconnect and drop m1 from the list.
    EXPECT_TRUE(waitFor([&] { return registry.count() == 0; }));
}

TEST_F(LeaderTree, LoginsAreRefusedForUnknownDisabledWrongAndDuplicateMembers)
{
    struct Case {
        const char* province;
        const char* user;
        const char* password;
    } cases[] = {
        { "99", "m1", "pw-m1" }, // unknown province
        { "12", "m1", "pw-m1" }, // a province whose folder would leave the data folder
        { "11", "nobody", "pw-m1" },
        { "11", "m3", "pw-m3" }, // disabled
        { "11", "m2", "pw-m1" }, // wrong password
        { "11", "", "" },
    };
    // A new Member per case, so each refusal happens on its own connection.
    for (const Case& c : cases) {
        Member m(listener->port());
        EXPECT_EQ(
            login(m, QString::fromLatin1(c.province), QString::fromLatin1(c.user), QString::fromLatin1(c.password)),
            result::kRefused)
            << c.province << "/" << c.user;
    }
    // None of the refused logins may leave an entry in the list.
    EXPECT_EQ(registry.count(), 0);

    // One member, one connection, whatever the spelling; the other member is not held up.
    auto first = loggedIn(QStringLiteral("m1"));
    Member second(listener->port());
    // M1 is refused while m1 is held, because it names the same stored member.
    EXPECT_EQ(login(second, QStringLiteral("11"), QStringLiteral("M1"), QStringLiteral("pw-m1")), result::kRefused);
    // m2 still logs in, which gives two entries.
    auto other = loggedIn(QStringLiteral("m2"));
    EXPECT_EQ(registry.count(), 2);

    // A member killed without saying goodbye leaves the list with its connection.
    first->socket.abort();
    // abort() drops the socket without a logout, so the list can shrink only because the
    // connection closed.
    EXPECT_TRUE(waitFor([&] { return registry.count() == 1; }));
    // m1 can log in again straight away, which shows the dead connection's entry is really gone.
    auto again = loggedIn(QStringLiteral("m1"));
    EXPECT_EQ(registry.count(), 2);
}

// Invalid track codes and an over-limit upload are refused without creating any file or changing
// ZT. The same holds when the member vanishes partway through an upload.
TEST_F(LeaderTree, BadTrackCodesAndOversizeUploadsNameNothing)
{
    auto m = loggedIn();
    // Fetching first moves ZT to 2, so the refusals below cannot come from a missing fetch.
    ASSERT_EQ(m->client.examineeFiles(kTrack, 1)->result, result::kDone);
    // The bad codes are an empty first code, a parent-directory part, a slash, and a non-ASCII
    // character.
    const TrackCodes bad[] = {
        { QString(), QStringLiteral("5"), QStringLiteral("1") },
        { QStringLiteral("1"), QStringLiteral(".."), QStringLiteral("1") },
        { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("/") },
        { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("甲") },
    };
    for (const TrackCodes& track : bad) {
        const auto files = m->client.examineeFiles(track, 0);
        ASSERT_TRUE(files);
        EXPECT_EQ(files->result, result::kRefused);
        // Serial 2 matches the fetched package, so this refusal comes from the track codes alone.
        EXPECT_EQ(m->upload(2, "x", track), std::optional<std::uint8_t>(result::kRefused));
    }
    // The upload limit of the settings holds at once, without a restart.
    maxUpload->store(4);
    EXPECT_EQ(m->upload(2, "too large"), std::optional<std::uint8_t>(result::kRefused));
    // The refused upload leaves ZT at 2 and writes no opinion file. This listing is the baseline
    // for the interrupted upload below.
    EXPECT_EQ(share(QStringLiteral("SELECT ZT FROM T_ZYYHLQZTB")), QStringLiteral("2"));
    const QStringList before = serverFiles();
    EXPECT_FALSE(before.contains(QFileInfo(opinionFile()).fileName()));

    // A member that vanishes in the middle of its upload leaves no package and no state change.
    maxUpload->store(1 << 20);
    // Built by hand so the upload can stop halfway. The track codes go at offset 0, serial 2 at
    // offset 12, and the announced size of 5000 at offset 16.
    QByteArray request(size::kSendOpinionsRequest, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(request.data());
    kTrack.write(p);
    writeInt32(p + 12, 2);
    writeInt32(p + 16, 5000);
    ASSERT_TRUE(m->client.sendRequest(request::kSendOpinions, size::kSendOpinionsRequest, request));
    const auto ack = m->client.readReply();
    ASSERT_TRUE(ack);
    // The server accepts the start with kDone in the first payload byte.
    EXPECT_EQ(std::uint8_t(ack->payload.at(0)), result::kDone);
    // Only the data header announcing 5000 bytes is sent, none of the bytes themselves, and then
    // the socket is dropped.
    ASSERT_TRUE(m->client.sendHeaderOnly(request::kOpinionData, 5000));
    m->socket.abort();
    EXPECT_TRUE(waitFor([&] { return registry.count() == 0; }));
    // After the server has let the connection go, the Server folder must match the earlier listing
    // and ZT must still read 2.
    EXPECT_EQ(serverFiles(), before);
    EXPECT_EQ(share(QStringLiteral("SELECT ZT FROM T_ZYYHLQZTB")), QStringLiteral("2"));
}

TEST_F(LeaderTree, ImagesComeFromTheDownloadFolderAndLinksAreNotServed)
{
    writeFile(downloadDir + QStringLiteral("/KSZP/K01.jpg"), "photo");
    auto m = loggedIn();
    const auto image = m->client.examineeImage(QStringLiteral("K01"), 3);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->result, result::kDone);
    EXPECT_EQ(image->folder, kDownloadFolder);
    // The name carries the KSZP subfolder after a backslash and comes with kDownloadFolder, so the
    // download finds it under the Download folder.
    EXPECT_EQ(image->name, QStringLiteral("KSZP\\K01.jpg"));
    EXPECT_EQ(m->download(*image), QByteArray("photo"));
    // Held nowhere and no office: unavailable.
    EXPECT_EQ(m->client.examineeImage(QStringLiteral("K02"), 3)->result, result::kDataUnavailable);
    // No row for K01 is inserted into T_QBZYK here, unlike in the command-line test below, and the
    // answer is kDataUnavailable.
    EXPECT_EQ(m->client.allPreferences(QStringLiteral("K01"))->result, result::kDataUnavailable);

    // A link inside the Server folder pointing out of it serves nothing.
    writeFile(dir.path() + QStringLiteral("/secret"), "secret");
    // The link sits inside Server but points to a file in the temporary directory above it.
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/secret"), serverDir + QStringLiteral("/link.zip")));
    // An offer built by the test, never granted by the server, asks for link.zip. An empty
    // download means nothing was served.
    FileOffer offer;
    offer.folder = kServerFolder;
    offer.name = QStringLiteral("link.zip");
    EXPECT_EQ(m->download(offer), QByteArray());
}

// zelmarc server: the same service without window, a line per login, activity and logout, a
// clean end on a signal; its settings with the dialog's checks.
TEST_F(LeaderTree, CommandLineServerServesAMemberAndStopsOnASignal)
{
    // Builds a column definition of length 5 for the settings recordset.
    auto field = [](const char* name, FieldType type) {
        FieldDef f;
        f.name = QString::fromLatin1(name);
        f.type = type;
        f.maxLength = 5;
        return f;
    };
    Recordset settings({ field("ZDQDFW", FieldType::WStr), field("ZDLJS", FieldType::Integer),
        field("FWDKH", FieldType::WStr), field("ZDWJDX", FieldType::Integer) });
    // The four values fill the four columns in order and form the settings before any command
    // changes them.
    settings.appendRow({ QStringLiteral("1"), 10, QStringLiteral("9410"), 4 });
    SaveRecordsetFile(settings, dataDir + fileNames::kServerSettings);
    {
        // Creates the all-preferences table in the share database with one row for K01, so
        // allPreferences has something to pack for K01 and nothing for K99.
        Database db(shareDb, Database::Mode::Shared);
        db.exec(joinStatement(createAllPreferencesTableLines()));
        db.exec(QStringLiteral("INSERT INTO T_QBZYK (KSH, PCDM, KLDM, JHXZDM, ZYH, TDDW) "
                               "VALUES ('K01', '1', '5', '1', 1, '001')"));
    }

    // Runs zelmarc to the end with --data appended, joins stdout and stderr for the message
    // checks, and returns the exit code.
    auto zelmarc = [&](const QStringList& args, QString* output) {
        QProcess p;
        p.start(QStringLiteral(ZELMARC_PROGRAM), args + QStringList { QStringLiteral("--data"), dataDir });
        EXPECT_TRUE(p.waitForFinished(60000));
        *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        return p.exitCode();
    };
    QString output;
    // Port 0 is rejected with exit code 2 and the dialog's bad-port text.
    EXPECT_EQ(
        zelmarc({ QStringLiteral("server"), QStringLiteral("settings"), QStringLiteral("--port"), QStringLiteral("0") },
            &output),
        2);
    EXPECT_TRUE(output.contains(server_settings_texts::kBadPort)) << output.toStdString();
    // An upload limit of 2000 MB is rejected the same way: exit code 2 with the upload-limit text.
    EXPECT_EQ(zelmarc({ QStringLiteral("server"), QStringLiteral("settings"), QStringLiteral("--max-upload-mb"),
                          QStringLiteral("2000") },
                  &output),
        2);
    EXPECT_TRUE(output.contains(server_settings_texts::kBadUploadLimit)) << output.toStdString();

    // A port free a moment ago.
    QTcpServer probe;
    // Listening on port 0 lets the system choose a free port, which is closed again so the server
    // can bind it.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    EXPECT_EQ(zelmarc({ QStringLiteral("server"), QStringLiteral("settings"), QStringLiteral("--port"), port,
                          QStringLiteral("--max-upload-mb"), QStringLiteral("8") },
                  &output),
        0)
        << output.toStdString();
    // Valid values were saved with exit code 0, and reading the file back shows both.
    const auto saved = LeaderServerSettings::load(dataDir + fileNames::kServerSettings);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->port, port.toInt());
    EXPECT_EQ(saved->maxUploadMb, 8);

    QProcess server;
    // Forwarding stderr leaves standard output for the lines the test searches.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(ZELMARC_PROGRAM),
        { QStringLiteral("server"), QStringLiteral("run"), QStringLiteral("--data"), dataDir });
    ASSERT_TRUE(server.waitForStarted(10000));
    QByteArray lines;
    // Reads output until the listening line appears or 60 s pass with no new output.
    while (!lines.contains("listening") && server.waitForReadyRead(60000))
        lines += server.readAllStandardOutput();
    // The run command gets no --port, so the port in the line must be the one saved in the
    // settings.
    ASSERT_TRUE(lines.contains("listening on port " + port.toUtf8())) << lines.toStdString();
    {
        Member m(quint16(port.toInt()));
        EXPECT_EQ(login(m, QStringLiteral("11"), QStringLiteral("m1"), QStringLiteral("pw-m1")), result::kDone);
        const auto code = m.client.codeLibrary();
        ASSERT_TRUE(code);
        EXPECT_EQ(m.download(*code), QByteArray("code library"));
        // Preferences the leader holds are packed for the member; others are unavailable.
        const auto held = m.client.allPreferences(QStringLiteral("K01"));
        ASSERT_TRUE(held);
        EXPECT_EQ(held->result, result::kDone);
        EXPECT_EQ(held->name, QStringLiteral("Z_m1_K01.ZIP"));
        const QByteArray zip = m.download(*held);
        // The downloaded archive must have exactly the offered size. Written to disk and listed,
        // it must hold a single Z.adtg member.
        EXPECT_EQ(zip.size(), held->size);
        writeFile(dir.path() + QStringLiteral("/z.zip"), zip);
        const auto members = listArchive(dir.path() + QStringLiteral("/z.zip"));
        ASSERT_TRUE(members && members->size() == 1);
        EXPECT_EQ(members->front().name, QStringLiteral("Z.adtg"));
        EXPECT_EQ(m.client.allPreferences(QStringLiteral("K99"))->result, result::kDataUnavailable);
        // No T_m1_K01 entry may be left behind in the Server folder.
        EXPECT_FALSE(QFileInfo::exists(serverDir + QStringLiteral("/T_m1_K01")));
        m.client.disconnect();
    }
    // Polls until the logout line for m1 in province 11 appears, waiting up to 100 ms for output
    // on each attempt.
    EXPECT_TRUE(waitFor([&] {
        server.waitForReadyRead(100);
        lines += server.readAllStandardOutput();
        return lines.contains("logout m1@11");
    }));
    // terminate sends SIGTERM on Unix. The server must then exit with code 0 and print both the
    // login and the stopped lines.
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(30000));
    lines += server.readAllStandardOutput();
    EXPECT_EQ(server.exitCode(), 0);
    EXPECT_TRUE(lines.contains("login m1@11")) << lines.toStdString();
    EXPECT_TRUE(lines.contains("stopped")) << lines.toStdString();
}

// A server killed while a member's opinion package is on its way leaves the track state and the
// package as they were; its next start clears the half-received file away.
TEST_F(LeaderTree, ServerKilledMidUploadLeavesTheTrackAsBefore)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    // Starts the server on the probed port, overriding the settings, and reports whether the
    // listening line appeared within the wait.
    auto startServer = [&](QProcess& server) {
        server.start(QStringLiteral(ZELMARC_PROGRAM),
            { QStringLiteral("server"), QStringLiteral("run"), QStringLiteral("--port"), port, QStringLiteral("--data"),
                dataDir });
        QByteArray lines;
        while (!lines.contains("listening") && server.waitForReadyRead(60000))
            lines += server.readAllStandardOutput();
        return lines.contains("listening");
    };
    // The name the half-received package has while it arrives: the final opinion file name plus
    // the uploading suffix.
    const QString leftover = opinionFile() + LeaderMemberServices::kUploadingSuffix;
    {
        QProcess server;
        ASSERT_TRUE(startServer(server));
        Member m(quint16(port.toInt()));
        ASSERT_EQ(login(m, QStringLiteral("11"), QStringLiteral("m1"), QStringLiteral("pw-m1")), result::kDone);
        // Fetching first moves ZT to 2. Then an upload of 5000 bytes is announced, and only its
        // data header is sent.
        ASSERT_EQ(m.client.examineeFiles(kTrack, 1)->result, result::kDone);
        QByteArray request(size::kSendOpinionsRequest, '\0');
        auto* p = reinterpret_cast<std::uint8_t*>(request.data());
        kTrack.write(p);
        writeInt32(p + 12, 2);
        writeInt32(p + 16, 5000);
        ASSERT_TRUE(m.client.sendRequest(request::kSendOpinions, size::kSendOpinionsRequest, request));
        const auto ack = m.client.readReply();
        ASSERT_TRUE(ack && std::uint8_t(ack->payload.at(0)) == result::kDone);
        ASSERT_TRUE(m.client.sendHeaderOnly(request::kOpinionData, 5000));
        // Waiting for the .uploading file makes sure the kill comes while the server holds a
        // half-received upload, not before the upload began.
        ASSERT_TRUE(waitFor([&] { return QFile::exists(leftover); }));
        // kill ends the process without giving it a chance to clean up, unlike terminate.
        server.kill();
        ASSERT_TRUE(server.waitForFinished(30000));
    }
    // After the kill, ZT still reads 2 and no finished opinion file exists.
    EXPECT_EQ(share(QStringLiteral("SELECT ZT FROM T_ZYYHLQZTB")), QStringLiteral("2"));
    EXPECT_FALSE(QFile::exists(opinionFile()));

    QProcess server;
    ASSERT_TRUE(startServer(server));
    // Starting again removes the leftover before any member connects.
    EXPECT_FALSE(QFile::exists(leftover));
    Member m(quint16(port.toInt()));
    ASSERT_EQ(login(m, QStringLiteral("11"), QStringLiteral("m1"), QStringLiteral("pw-m1")), result::kDone);
    // The same serial 2 is accepted after the restart and moves ZT to 3, so the killed upload used
    // up nothing.
    EXPECT_EQ(m.upload(2, "opinions of m1"), std::optional<std::uint8_t>(result::kDone));
    EXPECT_EQ(share(QStringLiteral("SELECT ZT FROM T_ZYYHLQZTB")), QStringLiteral("3"));
    m.client.disconnect();
    server.terminate();
    EXPECT_TRUE(server.waitForFinished(30000));
}

// zelmarc leader speaks as a member client: a member on the same machine rehearses group work.
TEST_F(LeaderTree, CommandLineMemberFetchesFilesAndSendsOpinions)
{
    // The member client saves fetched files into this folder.
    const QString out = dir.path() + QStringLiteral("/member");
    ASSERT_TRUE(QDir().mkpath(out));
    // Every call appends the server address, the member's credentials and --out. Each subcommand
    // is therefore its own process and its own connection.
    auto leader = [&](QStringList args, QString* output) {
        args << QStringLiteral("--server") << QStringLiteral("127.0.0.1:%1").arg(listener->port())
             << QStringLiteral("--province") << QStringLiteral("11") << QStringLiteral("--user") << QStringLiteral("m1")
             << QStringLiteral("--password") << QStringLiteral("pw-m1") << QStringLiteral("--out") << out;
        QProcess p;
        p.start(QStringLiteral(ZELMARC_PROGRAM), QStringList { QStringLiteral("leader") } + args);
        EXPECT_TRUE(p.waitForFinished(60000));
        *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        return p.exitCode();
    };
    QString output;
    // state prints both library flags and the batch on one line.
    EXPECT_EQ(leader({ QStringLiteral("state") }, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("new-code-library 1 new-plan-library 1 batch 1")))
        << output.toStdString();
    // fetch downloads both libraries into --out under their offered names.
    EXPECT_EQ(leader({ QStringLiteral("fetch") }, &output), 0) << output.toStdString();
    EXPECT_EQ(readFile(out + QStringLiteral("/TMP_DMK_m1.ZIP")), QByteArray("code library"));
    EXPECT_EQ(readFile(out + QStringLiteral("/TMP_JHK_m1.ZIP")), QByteArray("plan of m1"));
    // --track takes the three codes joined by slashes, here 1/5/1, and serial 1 fetches the
    // package.
    EXPECT_EQ(leader({ QStringLiteral("files"), QStringLiteral("--track"), QStringLiteral("1/5/1"),
                         QStringLiteral("--serial"), QStringLiteral("1") },
                  &output),
        0)
        << output.toStdString();
    EXPECT_EQ(readFile(out + QStringLiteral("/TMP_TDD_m1.ZIP")), QByteArray("examinees of m1"));
    writeFile(out + QStringLiteral("/opinions.zip"), "opinions");
    // The opinions file is passed by path after the options. Serial 2 is the serial of the package
    // just fetched.
    EXPECT_EQ(leader({ QStringLiteral("opinions"), QStringLiteral("--track"), QStringLiteral("1/5/1"),
                         QStringLiteral("--serial"), QStringLiteral("2"), out + QStringLiteral("/opinions.zip") },
                  &output),
        0)
        << output.toStdString();
    EXPECT_EQ(readFile(opinionFile()), QByteArray("opinions"));
    EXPECT_EQ(share(QStringLiteral("SELECT ZT FROM T_ZYYHLQZTB")), QStringLiteral("3"));
    // The same package a second time is refused: a negative result, not a failure.
    EXPECT_EQ(leader({ QStringLiteral("opinions"), QStringLiteral("--track"), QStringLiteral("1/5/1"),
                         QStringLiteral("--serial"), QStringLiteral("2"), out + QStringLiteral("/opinions.zip") },
                  &output),
        1)
        << output.toStdString();
    // A track with a parent-directory part gives exit code 2, the same code the settings command
    // gives for invalid arguments.
    EXPECT_EQ(leader({ QStringLiteral("files"), QStringLiteral("--track"), QStringLiteral("1/../1") }, &output), 2);
}

} // namespace
