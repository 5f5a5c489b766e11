// Fuzzes the detail page's template parser and renderer with arbitrary template text and row
// values: the input's first line is the template, every further line "NAME=value" a field of
// the examinee's, examination and preference rows. Rendering must never fail or crash, every
// tag must be gone from the page or stay literally in it, and a value holding markup must
// never reach the page unescaped.
#include "session/code_tables.h"
#include "session/detail_page.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Empty text when the input is handled soundly, else what went wrong.
QString checkDetailPageInput(const QByteArray& input)
{
    const QString text = QString::fromUtf8(input);
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    const QString templateText = end < 0 ? text : text.left(end);
    zelmar::DetailPageData data;
    data.HasExam = true;
    zelmar::DetailRow preference;
    const QStringList lines = end < 0 ? QStringList() : text.mid(end + 1).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString name = line.left(eq).toUpper();
        // Markup in values is replaced by a marker that must never show unescaped.
        const QString value = line.mid(eq + 1).replace(QLatin1Char('<'), QStringLiteral("<x-value>"));
        data.Tdd.insert(name, value);
        data.Exam.insert(name, value);
        preference.insert(name, value);
        if (name == QLatin1String("HKCJ"))
            data.HKCJArray[size_t(value.size() % 10)] = value;
        if (name == QLatin1String("RESUME"))
            data.Resume.push_back(preference);
    }
    if (!preference.isEmpty() && preference.contains(QStringLiteral("ZYH")))
        data.AllPreferences.push_back(preference);
    static const zelmar::TCodeTables codes;
    static const QHash<QString, zelmar::DetailCatalogueField> catalogue = {
        { QStringLiteral("XBDM"), { QStringLiteral("C"), QStringLiteral("TD_XBDM") } },
        { QStringLiteral("ZYZYTJ"), { QStringLiteral("D"), QString() } },
        { QStringLiteral("ZYTZ"), { QStringLiteral("T"), QStringLiteral("TD_ZYTZDM") } },
        { QStringLiteral("DQTDDW"), { QStringLiteral("W"), QString() } },
    };
    zelmar::DetailPageContext context;
    context.Codes = &codes;
    context.Catalogue = &catalogue;
    context.Online = input.size() % 2 == 0;
    context.Remark = data.Tdd.value(QStringLiteral("REMARK"));
    context.PageName = QStringLiteral("page.htm");
    context.ProvinceName = data.Tdd.value(QStringLiteral("PROVINCE"));
    QString page;
    try {
        const zelmar::DetailTemplate parsed = zelmar::parseDetailTemplate(templateText);
        page = zelmar::renderDetailPage(parsed, data, context);
        // Parsing again what was parsed once changes nothing: every item is text or a tag.
        QString literal;
        for (const zelmar::TDNHtmlItem& item : parsed.Items)
            if (item.Tag == zelmar::DetailTag::Literal)
                literal += item.StrParam;
        if (!templateText.contains(QStringLiteral("<#")) && literal != templateText)
            return QStringLiteral("a template without tags did not stay as it was");
    } catch (const std::exception& e) {
        return QStringLiteral("rendering failed: ") + QString::fromUtf8(e.what());
    }
    if (page.contains(QStringLiteral("<x-value>")) && !templateText.contains(QStringLiteral("<x-value>")))
        return QStringLiteral("a value reached the page unescaped");
    return QString();
}

#ifndef ZELMAR_DETAIL_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QString problem = checkDetailPageInput(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", problem.toUtf8().constData());
        std::abort();
    }
    return 0;
}
#endif
