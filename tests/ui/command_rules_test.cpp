// The command line reaches the rules the windows reach: the evaluations of the template
// editors on demand, a return's note from the assignment's decision file, and a list question
// of the manual actions answered with only some examinees checked. Every refusal names what
// failed, exits 2 and leaves the admission database as it was.

#include "admission_site.h"

using namespace zelmar;
using namespace zelmar::testing;

namespace {

const QString kTrackOption = QStringLiteral("1/5/1");

// Builds the argument list in the order given and decodes each word as UTF-8. An empty initializer
// list yields an empty argument list.
QStringList args(std::initializer_list<const char*> words)
{
    QStringList out;
    for (const char* w : words)
        out << QString::fromUtf8(w);
    return out;
}

// A site whose track went through the assignment once.
struct AssignedSite : Site {
    // Runs assign on track 1/5/1 once per constructed site. Any nonzero exit aborts the whole test
    // process with the captured output, so every test that builds one starts from an assigned
    // track.
    AssignedSite()
    {
        QString output;
        if (runZelmarc(*this, args({ "assign", "--track", "1/5/1" }), &output) != 0)
            qFatal("assign failed: %s", qPrintable(output));
    }
};

// A command refused: exit 2, the message on the output, the database unchanged.
void expectRefused(const Site& site, const QStringList& command, const QString& message)
{
    // The snapshot must be taken before the run. Comparing it afterwards is what shows that a
    // refused command wrote nothing.
    const QStringList before = site.dump();
    QString output;
    QCOMPARE(runZelmarc(site, command, &output), 2);
    // Only containment is checked, so the message may be surrounded by other text. On failure, the
    // full output is printed.
    QVERIFY2(output.contains(message), qPrintable(output));
    QCOMPARE(site.dump(), before);
}

} // namespace

class CommandRulesTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before any slot. The temporary directory is owned by the test object, so every
    // slot's runs of zelmarc use the same lock directory for the life of the process.
    void initTestCase() { qputenv("ZELMAR_LOCK_DIR", QFile::encodeName(m_locks.path())); }

    void evaluateRecomputesWhatATemplateChangeTouches()
    {
        // Each slot builds its own assigned site, so updates made here do not carry into other
        // tests.
        AssignedSite site;
        // The minimum of major 01 rises to 115: examinee 4 (110) no longer meets it.
        site.exec("UPDATE T_ZYCSMBZDCJB SET ZDCJ = 115 WHERE MBH = 'MA';"
                  "UPDATE T_TDD SET TDCJ = TDCJ + 1 WHERE KSH = '24000000000001';");
        QString output;
        // Both the template MA and the where clause restrict the run to examinee 1. One row is
        // evaluated and none changes, and examinee 4 is not re-evaluated even though it now fails
        // the raised minimum.
        QCOMPARE(runZelmarc(site,
                     args({ "evaluate", "--track", "1/5/1", "conditions", "--template", "MA", "--where",
                         "KSH=\"24000000000001\"" }),
                     &output),
            0);
        QVERIFY2(output.contains(QStringLiteral("evaluate conditions: 1 rows evaluated, 0 rows changed")),
            qPrintable(output));
        // Without filters, every row of the conditions evaluation is rerun: 7 rows. The single
        // change is examinee 4, whose 110 no longer reaches 115.
        QCOMPARE(runZelmarc(site, args({ "evaluate", "--track", "1/5/1", "conditions" }), &output), 0);
        QVERIFY2(output.contains(QStringLiteral("evaluate conditions: 7 rows evaluated, 1 rows changed")),
            qPrintable(output));
        QCOMPARE(site.result("24000000000004"), QStringLiteral("1 01 0"));
        QCOMPARE(site.result("24000000000001"), QStringLiteral("1 01 1"));

        // Baseline counts its own rows (8 here, against 7 for conditions). It reports one changed
        // row after the updates above.
        QCOMPARE(runZelmarc(site, args({ "evaluate", "--track", "1/5/1", "baseline" }), &output), 0);
        QVERIFY2(
            output.contains(QStringLiteral("evaluate baseline: 8 rows evaluated, 1 rows changed")), qPrintable(output));
        // Comparisons limited to template MB touch 3 rows and change none.
        QCOMPARE(
            runZelmarc(site, args({ "evaluate", "--track", "1/5/1", "comparisons", "--template", "MB" }), &output), 0);
        QVERIFY2(output.contains(QStringLiteral("evaluate comparisons: 3 rows evaluated, 0 rows changed")),
            qPrintable(output));

        // An unknown column in the filter is refused, and the message names the column.
        expectRefused(site, args({ "evaluate", "--track", "1/5/1", "conditions", "--where", "NOSUCH > 1" }),
            QStringLiteral("NOSUCH"));
        expectRefused(site, args({ "evaluate", "--track", "1/5/1", "conditions", "--template", "NONE" }),
            QStringLiteral("no major of the track uses template NONE"));
        // MA is used by a major, not by a delivery unit. The same template name is therefore
        // refused for baseline.
        expectRefused(site, args({ "evaluate", "--track", "1/5/1", "baseline", "--template", "MA" }),
            QStringLiteral("no delivery unit of the track uses template MA"));
        // An unknown evaluation kind falls back to the usage text.
        expectRefused(site, args({ "evaluate", "--track", "1/5/1", "everything" }), QStringLiteral("usage: evaluate"));
        expectRefused(site, args({ "evaluate", "--track", "9/9/9", "baseline" }), QStringLiteral("no track 9/9/9"));
        // A condition the compiler refuses is told when the templates load, and evaluating it
        // fails whole instead of passing everybody.
        site.exec("UPDATE T_ZYCSMB SET QTTJZT = '1', QTTJBDS = 'TDCJ >' WHERE MBH = 'MA';");
        // The broken expression is refused at template load. It is checked in two separate runs,
        // one for the function name in parentheses and one for the message naming template MA, and
        // each run also proves the database unchanged.
        expectRefused(site, args({ "evaluate", "--track", "1/5/1", "conditions" }), QStringLiteral("(CalcXZ)"));
        expectRefused(site, args({ "evaluate", "--track", "1/5/1", "conditions" }),
            QStringLiteral("专业参数模板 MA 的录取条件无效"));
    }

    void listQuestionAnsweredWithSomeChecked()
    {
        AssignedSite site;
        // Both fail the rules of major 01; only examinee 8 is checked.
        QString output;
        // Admits two examinees to major 001/01. The list question is answered by --check with only
        // examinee 8 ticked, so only 8 is adjusted.
        QCOMPARE(runZelmarc(site,
                     args({ "admit", "24000000000007", "24000000000008", "--track", "1/5/1", "--major", "001/01",
                         "--check", "24000000000008" }),
                     &output),
            0);
        // The output repeats the chosen answer together with the count and the numbers of the
        // checked examinees.
        QVERIFY2(
            output.contains(QStringLiteral("--check: 调整所选考生 (1 checked: 24000000000008)")), qPrintable(output));
        QCOMPARE(site.result("24000000000008"), QStringLiteral("1 01 0"));
        QCOMPARE(site.result("24000000000007"), QStringLiteral("1 03 1"));

        // An examinee checked but not named in the command is refused, and the message names that
        // examinee.
        expectRefused(site,
            args({ "admit", "24000000000007", "--track", "1/5/1", "--major", "001/01", "--check", "24000000000099" }),
            QStringLiteral("24000000000099"));
        // --check and --yes together are a usage error.
        expectRefused(site,
            args({ "admit", "24000000000007", "--track", "1/5/1", "--major", "001/01", "--check", "24000000000007",
                "--yes" }),
            QStringLiteral("usage: admit"));
        // lock asks no list question, so --check is refused with a message saying what it answers.
        expectRefused(site, args({ "lock", "24000000000007", "--track", "1/5/1", "--check", "24000000000007" }),
            QStringLiteral("--check answers"));
    }

    // A mistyped unit or major is an error naming it; only the word "undecided" takes a
    // decision back.
    void mistypedMajorIsRefusedOnlyTheWordUndoes()
    {
        AssignedSite site;
        QCOMPARE(site.result("24000000000007"), QStringLiteral("1 03 1"));
        // Each spelling is paired with its expected refusal. "001-99" is parsed like "001/99",
        // "001/" with nothing after is taken whole as a major name, and case matters, so
        // "Undecided" is refused.
        const struct {
            const char* major;
            const char* message;
        } cases[] = {
            { "001/99", "no major \"99\" in delivery unit \"001\"" },
            { "001-99", "no major \"99\" in delivery unit \"001\"" },
            { "999/01", "no delivery unit \"999\" in the track" },
            { "001/?", "no major \"?\" in delivery unit \"001\"" },
            { "001/", "no major \"001/\" in the track" },
            { "99", "no major \"99\" in the track" },
            { "Undecided", "no major \"Undecided\" in the track" },
        };
        for (const auto& c : cases) {
            expectRefused(site, args({ "admit", "24000000000007", "--track", "1/5/1", "--major", c.major, "--yes" }),
                QString::fromUtf8(c.message));
        }
        // After all seven refusals, examinee 7 still holds its assigned result.
        QCOMPARE(site.result("24000000000007"), QStringLiteral("1 03 1"));

        QString output;
        // Only the lowercase word succeeds, and it takes the decision back.
        QCOMPARE(runZelmarc(site,
                     args({ "admit", "24000000000007", "--track", "1/5/1", "--major", "undecided", "--yes" }), &output),
            0);
        QCOMPARE(site.result("24000000000007"), QStringLiteral("0  ? 1"));
    }

    void returnDecisionKeepsItsNote()
    {
        // A plain site, not yet assigned. The decisions file is given to assign itself.
        Site site;
        // Without automatic adjustment the examinees whose majors are all full or closed to
        // them wait for a decision.
        site.exec("UPDATE T_TDDWCSMB SET ZYTJZT = '0' WHERE MBH = 'U1';");
        QTemporaryDir dir;
        // Every call writes to the same path and truncates it, so each file replaces the previous
        // one. The returned path is the one the next command reads.
        auto decisions = [&dir](const QByteArray& text) {
            const QString path = dir.filePath(QStringLiteral("decisions.txt"));
            QFile f(path);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(text);
            return path;
        };
        const QString tooLong = decisions("adjust returned 04 24000000000005 note " + QByteArray(241, 'x') + "\n");
        expectRefused(site,
            { QStringLiteral("assign"), QStringLiteral("--track"), kTrackOption, QStringLiteral("--decisions"),
                tooLong },
            QStringLiteral("line 1: a note holds at most 240 characters"));
        // A note after a decision that places the examinee in unit 001, major 03 is refused. Notes
        // belong only to returns.
        const QString misplaced = decisions("adjust 001/03 24000000000005 note 不该有\n");
        expectRefused(site,
            { QStringLiteral("assign"), QStringLiteral("--track"), kTrackOption, QStringLiteral("--decisions"),
                misplaced },
            QStringLiteral("line 1: only a return"));

        // The first line starts with # and is not a decision. The two returns share reason 04 and
        // the same note.
        const QString file = decisions("# returns with their reason and note\n"
                                       "adjust returned 04 24000000000005 note 专业受限, 已电话告知\n"
                                       "adjust returned 04 24000000000007 note 专业受限, 已电话告知\n");
        QString output;
        // The exit code is kept, so a failure can print the output with it.
        const int exit = runZelmarc(site,
            { QStringLiteral("assign"), QStringLiteral("--track"), kTrackOption, QStringLiteral("--decisions"), file },
            &output);
        QVERIFY2(exit == 0, qPrintable(output));
        // The university database is opened read-only, only to check what assign stored.
        Database db(site.univDb(), Database::Mode::ReadOnly);
        // Joining KSZT, TDYYDM and BZ with '|' checks three columns in one query. Both examinees
        // must show state 2, reason 04 and the note exactly as written, comma and space included.
        for (const char* ksh : { "24000000000005", "24000000000007" })
            QCOMPARE(db.scalar(QStringLiteral("SELECT KSZT || '|' || TDYYDM || '|' || BZ FROM T_TDD WHERE KSH = ?1"),
                           { QString::fromLatin1(ksh) })
                         .toString(),
                QStringLiteral("2|04|专业受限, 已电话告知"));
    }

private:
    // Lives for the whole test object, so the lock path set in initTestCase stays valid.
    QTemporaryDir m_locks;
};

QTEST_MAIN(CommandRulesTest)
#include "command_rules_test.moc"
