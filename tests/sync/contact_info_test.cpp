// The contact information: stored in the first row, the text sent cut to the office's limit,
// and the whole submission over the real office link to the stand-in office, read back there.

#include "../session/session_fixture.h"
#include "../store/import_fixture.h"
#include "loopback_office.h"
#include "province/province_model.h"
#include "relvox_test_support.h"
#include "server/office_server.h"
#include "sync/contact_info.h"
#include "sync/relvox/relvox_client.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"

#include <chrono>

// Failures print the texts themselves.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << text.toStdString();
}

using namespace zelmar;
using namespace zelmar::testing;

namespace {

TEST(ContactInfo, TheTextSentStaysWithin128Characters)
{
    // 200 copies of one CJK character: far longer than the 128-character limit.
    const QString address200(200, QChar(0x8DEF));
    // The suffix the text builds for the second and third telephones "22" and "333": 17
    // characters.
    const QString phones = QStringLiteral("，电话2: 22，电话3: 333");
    struct Case {
        ContactInfo info;
        QString expected;
    };
    // The first telephone never appears in the text. The second and third are appended with their
    // prefix only when they are not empty, and an empty address leaves only that suffix.
    const Case cases[] = {
        { { "1", "", "", "", "北京市" }, "北京市" },
        { { "1", "22", "333", "", "北京市" }, "北京市，电话2: 22，电话3: 333" },
        { { "1", "", "333", "", "" }, "，电话3: 333" },
        // A long address leaves room for the telephones: 128 in all.
        { { "1", "22", "333", "", address200 }, address200.left(128 - phones.size()) + phones },
        // Telephones longer than the limit alone: the whole text is cut.
        { { "1", QString(100, '2'), QString(100, '3'), "", "x" },
            ("，电话2: " + QString(100, '2') + "，电话3: " + QString(100, '3')).left(128) },
    };
    for (const Case& c : cases) {
        const QString text = ContactUploadText(c.info);
        EXPECT_EQ(text, c.expected);
        EXPECT_LE(text.size(), 128);
    }
}

TEST(ContactInfo, StoredInTheFirstRowAndRefusedWhenTooWide)
{
    University university(false);
    Database db(university.paths.univDb);
    // A database without contact information reads back as a default ContactInfo.
    EXPECT_EQ(ReadContactInfo(db), ContactInfo());
    const ContactInfo first { "010-1", "010-2", "", "a@b.cn", "北京市" };
    SaveContactInfo(db, first);
    EXPECT_EQ(ReadContactInfo(db), first);
    // A second row is added; saving and reading use only the first row, and the row count stays 2,
    // so saving updates rather than inserts.
    db.exec(QStringLiteral("INSERT INTO t_contact_info (tel1) VALUES ('second row')"));
    const ContactInfo second { "020-1", "", "", "c@d.cn", "广州市" };
    SaveContactInfo(db, second);
    EXPECT_EQ(ReadContactInfo(db), second);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM t_contact_info")).toInt(), 2);
    try {
        // 31 characters, one more than the 30 allowed, raises ContactInfoError, and the values
        // stored before stay as they were.
        SaveContactInfo(db, { QString(31, '1'), "", "", "", "" });
        ADD_FAILURE() << "a 31-character telephone was stored";
    } catch (const ContactInfoError& e) {
        EXPECT_EQ(errorText(e), QStringLiteral("“联系电话 1”超过 30 个字符。"));
    }
    EXPECT_EQ(ReadContactInfo(db), second);
}

TEST(ContactInfo, SubmittedOverTheOfficeLinkAndStoredByTheOffice)
{
    ZELMAR_REQUIRE_CERTS();
    OfficeUniversity uni(5, true);
    ASSERT_TRUE(uni.initialise());
    LoopbackLink link(uni);
    ASSERT_TRUE(link.start());
    Database univ(QDir(uni.userDir).filePath(fileNames::kUnivDb));
    RecordingUi& ui = link.ui;
    NetworkFlags& flags = link.flags;
    TAdminBgTaskThread& thread = *link.thread;
    const auto settle = [&] { return link.settle(); };

    ContactSubmitEnvironment env;
    env.univ = &univ;
    env.thread = &thread;
    env.busy = &ui;
    env.prompter = &ui;
    bool closed = false;
    std::optional<bool> outcome;
    env.closeDialog = [&] { closed = true; };
    env.finished = [&](bool ok) { outcome = ok; };
    const ContactInfo info { "010-62345678", "010-2", "010-3", "zs@univ.cn", QString(150, QChar(0x8DEF)) };

    // Offline nothing is stored or sent.
    EXPECT_FALSE(SubmitContactInfo(env, info));
    EXPECT_EQ(ui.messages.takeLast(), QStringLiteral("提交联系信息|请先连接到网络。"));
    EXPECT_FALSE(closed);
    EXPECT_EQ(ReadContactInfo(univ), ContactInfo());

    ASSERT_TRUE(link.connect());

    // Once connected, the call returns at once and closes the dialog; the work goes on as a
    // network task, which is why the idle flag is false.
    ASSERT_TRUE(SubmitContactInfo(env, info));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(flags.NetTaskIdle);
    // Waits for the task to finish; the finished callback then reports success, and the values are
    // stored locally.
    ASSERT_TRUE(settle());
    EXPECT_EQ(outcome, std::optional<bool>(true));
    EXPECT_EQ(ui.messages.takeLast(), QStringLiteral("提交联系信息|提交成功!"));
    EXPECT_EQ(ReadContactInfo(univ), info);

    // Read-only access to the office's side: the stored contact column is the 128-character cut
    // text, because the 150-character address was cut.
    Database province(office::provinceDatabasePath(uni.path(QStringLiteral("province"))), Database::Mode::ReadOnly);
    Statement st(province, QStringLiteral("SELECT yxdm, telephone, contact, email FROM contact_info"));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), QStringLiteral("1001"));
    EXPECT_EQ(st.text(1), info.tel1);
    EXPECT_EQ(st.text(2), ContactUploadText(info));
    EXPECT_EQ(st.text(2).size(), 128);
    EXPECT_EQ(st.text(3), info.email);
}

} // namespace
