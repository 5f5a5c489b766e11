// The major template and restriction-class commands on an admission site whose track went
// through the assignment: a template shown as JSON, edited and saved with its examinees
// recomputed; a restriction code given to a major and taken back with TJHG following; and the
// refusals (an unknown option, code or major, the default template, a refused expression),
// each exiting 2 with its message and leaving every table as it was.

#include "admission_site.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

QStringList args(std::initializer_list<const char*> words)
{
    QStringList out;
    for (const char* w : words)
        out << QString::fromUtf8(w);
    return out;
}

// A site with two restriction codes, examinee 1 carrying the first, and the track assigned
// once: examinees 1 and 4 are pre-admitted to major 01 (template MA).
struct TemplateSite : Site {
    TemplateSite()
    {
        exec("INSERT INTO TD_ZYSXDM VALUES ('01', '色弱'), ('02', '色盲');"
             "UPDATE T_TDD SET ZYSXDM1 = '01' WHERE KSH = '24000000000001';");
        QString output;
        if (runZelmarc(*this, args({ "assign", "--track", "1/5/1" }), &output) != 0)
            qFatal("assign failed: %s", qPrintable(output));
    }

    // The rules' tables and the templates' own.
    QStringList state() const
    {
        QStringList out = dump();
        Database db(univDb(), Database::Mode::ReadOnly);
        for (const char* table : { "T_ZYCSMB", "T_ZYCSMBXZTJB", "T_ZYCSMBZDCJB" }) {
            Statement st(db, QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QLatin1String(table)));
            while (st.step()) {
                QStringList cells;
                for (int c = 0; c < st.columnCount(); ++c)
                    cells << st.text(c);
                out << QLatin1String(table) + QLatin1Char(':') + cells.join(QLatin1Char('|'));
            }
        }
        return out;
    }

    QString examinee(const char* column, const char* ksh) const
    {
        Database db(univDb(), Database::Mode::ReadOnly);
        return db
            .scalar(QStringLiteral("SELECT %1 FROM T_TDD WHERE KSH = ?1").arg(QLatin1String(column)),
                { QString::fromLatin1(ksh) })
            .toString();
    }

    QString file(const QString& name, const QByteArray& content) const
    {
        const QString path = root.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
};

} // namespace

class TemplateCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qputenv("ZELMAR_LOCK_DIR", QFile::encodeName(m_locks.path())); }

    void majorTemplateSavedFromItsJsonRecomputesItsExaminees()
    {
        TemplateSite site;
        QCOMPARE(site.result("24000000000001"), QStringLiteral("1 01 1"));
        QCOMPARE(site.result("24000000000004"), QStringLiteral("1 01 1"));

        QString json;
        QCOMPARE(runZelmarc(site, args({ "template", "major", "show", "MA", "--json" }), &json), 0);
        QJsonParseError error;
        QJsonObject doc = QJsonDocument::fromJson(json.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(json));
        QCOMPARE(doc.value(QStringLiteral("plan_items")).toVariant().toStringList(),
            QStringList { QStringLiteral("1/5/1/001/01") });

        // A free condition examinee 4 (GKCJX01 110) fails and examinee 1 (120) meets.
        doc.insert(QStringLiteral("free_condition"), QStringLiteral("GKCJX01 >= 115"));
        const QString edited = site.file(QStringLiteral("ma.json"), QJsonDocument(doc).toJson());
        QString output;
        QCOMPARE(runZelmarc(site, args({ "template", "major", "save", "MA" }) << edited, &output), 0);
        QVERIFY2(output.contains(QStringLiteral("saved MA: conditions")), qPrintable(output));
        QCOMPARE(site.examinee("ZYHG", "24000000000001"), QStringLiteral("1"));
        QCOMPARE(site.examinee("ZYHG", "24000000000004"), QStringLiteral("0"));

        // The same file again changes nothing.
        output.clear();
        QCOMPARE(runZelmarc(site, args({ "template", "major", "save", "MA" }) << edited, &output), 0);
        QVERIFY2(output.contains(QStringLiteral("nothing changed")), qPrintable(output));
    }

    void restrictionCodeFollowsItsMajorsExaminees()
    {
        TemplateSite site;
        QCOMPARE(site.examinee("TJHG", "24000000000001"), QStringLiteral("1"));
        QString output;
        QCOMPARE(runZelmarc(site, args({ "restriction", "set", "01", "--majors", "1/5/1/001/01" }), &output), 0);
        QVERIFY2(output.contains(QStringLiteral("restriction 01: 1 majors changed")), qPrintable(output));
        QCOMPARE(site.examinee("TJHG", "24000000000001"), QStringLiteral("0"));
        QCOMPARE(site.examinee("TJHG", "24000000000004"), QStringLiteral("1")); // carries no code

        output.clear();
        QCOMPARE(runZelmarc(site, args({ "restriction", "show", "01" }), &output), 0);
        QVERIFY2(output.contains(QStringLiteral("  1/5/1/001/01\t计算机")), qPrintable(output));

        QCOMPARE(runZelmarc(site, args({ "restriction", "set", "01", "--remove", "1/5/1/001/01" }), &output), 0);
        QCOMPARE(site.examinee("TJHG", "24000000000001"), QStringLiteral("1"));
    }

    void refusalsChangeNothing()
    {
        TemplateSite site;
        const QString sqlInCondition
            = site.file(QStringLiteral("bad.json"), R"({ "free_condition": "TDCJ > 1; DELETE FROM T_TDD" })");
        const QString unknownKey = site.file(QStringLiteral("key.json"), R"({ "free_conditions": "TDCJ > 1" })");
        const struct {
            QStringList command;
            const char* message;
        } cases[] = {
            { args({ "restriction", "set", "09", "--majors", "1/5/1/001/01" }), "no restriction code 09" },
            // Every major is checked before anything is saved.
            { args({ "restriction", "set", "01", "--majors", "1/5/1/001/01,1/5/1/001/77" }), "no major 1/5/1/001/77" },
            { args({ "template", "major", "show", "MA", "--bogus" }), "unknown option --bogus" },
            // An option without its value never takes the next option (here the home folder).
            { args({ "restriction", "set", "01", "--majors" }), "option --majors needs a value" },
            { args({ "template", "major", "delete", "MA" }), "确实要删除这个模板吗？" },
            { args({ "template", "major", "delete", "00000", "--yes" }), "不能删除缺省模板" },
            { args({ "template", "major", "new", "ma", "男生二" }), "模板号不能与已有模板重复。" },
            { args({ "template", "major", "new", "M12345678901234567", "长" }), "模板号不能超过 16 个字符。" },
            { args({ "template", "major", "save", "MA" }) << sqlInCondition, "其他限制表达式有错！" },
            { args({ "template", "major", "save", "MA" }) << unknownKey, "free_conditions" },
            { args({ "template", "major", "save", "NONE" }) << unknownKey, "NONE" },
        };
        const QStringList before = site.state();
        for (const auto& c : cases) {
            QString output;
            QCOMPARE(runZelmarc(site, c.command, &output), 2);
            QVERIFY2(output.contains(QString::fromUtf8(c.message)), qPrintable(c.command.join(' ') + '\n' + output));
            QVERIFY2(site.state() == before, qPrintable(c.command.join(' ')));
        }
    }

private:
    QTemporaryDir m_locks;
};

QTEST_MAIN(TemplateCommandsTest)
#include "template_commands_test.moc"
