/*
 * Builds a made-up province from generation options: universities with login accounts, four
 * tracks, admission units with majors, and the code tables a workstation reads. Every random draw
 * in buildProvinceModel comes from one source seeded by the options, in a fixed order.
 * storeProvinceModel writes a model into the tables that createProvinceSchema makes, and these
 * must already exist. loadProvinceModel reads the model back in stored order, so units and majors
 * keep their positions; the university and track of a unit are stored as indexes into those
 * vectors. Accounts are stored with a salted password digest. keepLoginKeysOnly turns an existing
 * database's plain passwords into such digests.
 */
#include "province/province_model.h"

#include "common/column_types.h"
#include "common/database.h"
#include "province/province_results.h"
#include "province/random_source.h"
#include "sync/relvox/office_link_protocol.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zelmar::office {

namespace {

// One province the generator can play: its two-character code, which buildProvinceModel matches
// against the requested code, its name and its pinyin.
struct ProvinceEntry {
    const char* code;
    const char* name;
    const char* pinyin;
};

// Provinces the generator can play; the default is the first.
constexpr ProvinceEntry kProvinces[] = {
    { "11", "北京", "beijing" },
    { "12", "天津", "tianjin" },
    { "32", "江苏", "jiangsu" },
    { "44", "广东", "guangdong" },
    { "51", "四川", "sichuan" },
};

// Twenty stems times ten kinds give 200 distinct university names before any number has to be
// appended.
const char* const kUniversityStems[] = { "东海", "南岭", "北辰", "西陵", "青川", "云梦", "江渚", "泰衡", "临川", "白沙",
    "松江", "昭阳", "明湖", "嘉禾", "兰台", "星沙", "凤鸣", "石渠", "秋浦", "长汀" };
const char* const kUniversityKinds[] = { "大学", "理工大学", "师范大学", "医科大学", "财经大学", "工业大学", "农业大学",
    "科技大学", "外国语大学", "交通大学" };
// Indexed by a unit's position within its university and track, so the first unit always carries
// the plain university name.
const char* const kUnitSuffixes[] = { "", "(中外合作办学)", "(第二校区)", "(国家专项)" };

// zylb is a 1-based category number; it matches the ZYLBDM codes that provinceCodeTables numbers
// from kMajorCategories, and buildProvinceModel reads it for study length and the sfsf flag.
struct MajorEntry {
    const char* zydm;
    const char* zymc;
    int zylb;
};

const MajorEntry kMajorCatalogue[] = {
    { "010101", "哲学", 1 },
    { "020101", "经济学", 2 },
    { "020301K", "金融学", 2 },
    { "020401", "国际经济与贸易", 2 },
    { "030101K", "法学", 3 },
    { "030302", "社会工作", 3 },
    { "040101", "教育学", 4 },
    { "040201", "体育教育", 4 },
    { "050101", "汉语言文学", 5 },
    { "050201", "英语", 5 },
    { "050207", "日语", 5 },
    { "050301", "新闻学", 5 },
    { "060101", "历史学", 6 },
    { "070101", "数学与应用数学", 7 },
    { "070201", "物理学", 7 },
    { "070301", "化学", 7 },
    { "071001", "生物科学", 7 },
    { "080202", "机械设计制造及其自动化", 8 },
    { "080601", "电气工程及其自动化", 8 },
    { "080701", "电子信息工程", 8 },
    { "080901", "计算机科学与技术", 8 },
    { "080902", "软件工程", 8 },
    { "081001", "土木工程", 8 },
    { "081301", "化学工程与工艺", 8 },
    { "090101", "农学", 9 },
    { "090301", "动物科学", 9 },
    { "100201K", "临床医学", 10 },
    { "100301K", "口腔医学", 10 },
    { "100701", "药学", 10 },
    { "101101", "护理学", 10 },
    { "120201K", "工商管理", 11 },
    { "120203K", "会计学", 11 },
    { "120402", "行政管理", 11 },
    { "130201", "音乐表演", 12 },
    { "130310", "动画", 12 },
    { "130502", "视觉传达设计", 12 },
};

const char* const kMajorCategories[]
    = { "哲学", "经济学", "法学", "教育学", "文学", "历史学", "理学", "工学", "农学", "医学", "管理学", "艺术学" };

const char* const kDistricts[] = { "东城区", "西城区", "朝阳区", "海淀区", "丰台区", "石景山区", "门头沟区", "房山区",
    "通州区", "顺义区", "昌平区", "大兴区", "怀柔区", "平谷区", "密云区", "延庆区" };

// Draws eight characters from a 31-character alphabet that leaves out i, l, o, 0 and 1. The sizeof
// minus one drops the terminating NUL from the draw range.
QString passwordFor(RandomSource& random)
{
    static const char kAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
    QString password;
    for (int i = 0; i < 8; ++i)
        password += QLatin1Char(kAlphabet[random.below(int(sizeof kAlphabet) - 1)]);
    return password;
}

QVariantList row(std::initializer_list<QVariant> values)
{
    return QVariantList(values);
}

// Builds a two-column table of a code column stored as bytes, two per character, and a
// 64-character name, padding each code to `chars` characters.
CodeTable simpleTable(const QString& name, const QString& codeName, int chars, const QString& nameName,
    std::initializer_list<std::pair<const char*, const char*>> rows)
{
    CodeTable table { name, { codeField(codeName, chars), textField(nameName, 64) }, {} };
    for (const auto& [code, text] : rows)
        table.rows.push_back(row({ paddedCode(QString::fromUtf8(code), chars), QString::fromUtf8(text) }));
    return table;
}

} // namespace

// Searches only the served universities, so the result is a position in `universities`; a code
// found only among `others` gives -1.
int ProvinceModel::universityIndex(const QString& yxdm) const
{
    for (size_t i = 0; i < universities.size(); ++i) {
        if (universities[i].yxdm == yxdm)
            return int(i);
    }
    return -1;
}

// Only the arguments are trimmed; stored track codes are compared as they stand.
int ProvinceModel::trackIndex(const QString& pcdm, const QString& kldm, const QString& jhxz) const
{
    // Codes compare exactly: "a" and "A" are two categories. Blanks around a one-character code
    // are padding.
    const QString p = pcdm.trimmed(), k = kldm.trimmed(), j = jhxz.trimmed();
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].pcdm == p && tracks[i].kldm == k && tracks[i].jhxz == j)
            return int(i);
    }
    return -1;
}

// Indexes into `units`, in model order.
std::vector<int> ProvinceModel::unitsOf(int university, int track) const
{
    std::vector<int> out;
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i].university == university && units[i].track == track)
            out.push_back(int(i));
    }
    return out;
}

// Returns a pointer into `units`, which holds only while that vector is not resized.
const UnitDef* ProvinceModel::findUnit(int university, int track, const QString& tddw) const
{
    for (const UnitDef& unit : units) {
        if (unit.university == university && unit.track == track && unit.tddw == tddw)
            return &unit;
    }
    return nullptr;
}

// maxLength counts bytes, two per character: a six-character code gets 12.
FieldDef codeField(const QString& name, int chars)
{
    FieldDef field;
    field.name = name;
    field.type = FieldType::Bytes;
    field.maxLength = quint32(chars * 2);
    field.flags = FieldFlag::Write | FieldFlag::Nullable | FieldFlag::MaybeNull;
    return field;
}

// Zero or a negative count means no length limit and marks the field long, as the mail body "xx"
// in writeMailPackage uses.
FieldDef textField(const QString& name, int chars)
{
    FieldDef field;
    field.name = name;
    field.type = FieldType::WStr;
    field.maxLength = chars > 0 ? quint32(chars) : kUnlimitedLength;
    field.flags = FieldFlag::Write | FieldFlag::Nullable | FieldFlag::MaybeNull;
    if (chars <= 0)
        field.flags |= FieldFlag::Long;
    return field;
}

namespace {
// Shared by the fixed-size types; maxLength is left at its default.
FieldDef fixedField(const QString& name, FieldType type)
{
    FieldDef field;
    field.name = name;
    field.type = type;
    field.flags = FieldFlag::Write | FieldFlag::Nullable | FieldFlag::MaybeNull;
    return field;
}
} // namespace

FieldDef doubleField(const QString& name)
{
    return fixedField(name, FieldType::Double);
}

FieldDef integerField(const QString& name)
{
    return fixedField(name, FieldType::Integer);
}

FieldDef dateField(const QString& name)
{
    return fixedField(name, FieldType::Date);
}

QString paddedCode(const QString& code, int chars)
{
    return padCode(code, chars);
}

// Built once on first use. The third value refers to a CJXLXDM code of td_cjxlxdm. Items 05 and 06
// are the codes buildProvinceModel puts into yxxckm, and 07 the code it puts into jzxckm.
const std::vector<ScoreItemDef>& scoreItems()
{
    static const std::vector<ScoreItemDef> items = {
        { QStringLiteral("01"), QStringLiteral("语文"), QStringLiteral("000"), 150 },
        { QStringLiteral("02"), QStringLiteral("数学"), QStringLiteral("000"), 150 },
        { QStringLiteral("03"), QStringLiteral("外语"), QStringLiteral("000"), 150 },
        { QStringLiteral("04"), QStringLiteral("综合"), QStringLiteral("000"), 300 },
        { QStringLiteral("05"), QStringLiteral("选测科目一"), QStringLiteral("A1"), 5 },
        { QStringLiteral("06"), QStringLiteral("选测科目二"), QStringLiteral("A1"), 5 },
        { QStringLiteral("07"), QStringLiteral("必测科目"), QStringLiteral("B1"), 1 },
    };
    return items;
}

int majorCatalogueSize()
{
    return int(std::size(kMajorCatalogue));
}

// `index` must lie in 0 to majorCatalogueSize() - 1; there is no bounds check.
QString majorCatalogueName(int index)
{
    return QString::fromUtf8(kMajorCatalogue[index].zymc);
}

QStringList districtNames()
{
    QStringList out;
    for (const char* name : kDistricts)
        out << QString::fromUtf8(name);
    return out;
}

int majorCategoryCount()
{
    return int(std::size(kMajorCategories));
}

// Builds the code tables from fixed rows, apart from the region, system-unit and major-category
// tables, which follow the province and the district and category lists.
std::vector<CodeTable> provinceCodeTables(const ProvinceModel& model)
{
    std::vector<CodeTable> tables;
    tables.push_back(simpleTable(QStringLiteral("TD_BYLBDM"), QStringLiteral("BYLBDM"), 1, QStringLiteral("BYLBMC"),
        { { "1", "普通高中应届" }, { "2", "普通高中往届" }, { "3", "中等职业学校" }, { "4", "其他" } }));

    CodeTable items { QStringLiteral("TD_CJXDM"),
        { textField(QStringLiteral("CJXDM"), 2), textField(QStringLiteral("CJXMC"), 64),
            textField(QStringLiteral("CJXLXDM"), 8) },
        {} };
    for (const ScoreItemDef& item : scoreItems())
        items.rows.push_back(row({ item.cjxdm, item.cjxmc, item.cjxlxdm }));
    tables.push_back(items);

    CodeTable regions { QStringLiteral("TD_DQDM"),
        { codeField(QStringLiteral("DQDM"), 6), textField(QStringLiteral("DQMC"), 64) }, {} };
    // The province itself gets code + "0000", and district i gets code + "01" + (i + 1) in two
    // digits: for province "11", the first district is "110101".
    regions.rows.push_back(row({ model.province.code + QStringLiteral("0000"), model.province.name }));
    for (size_t i = 0; i < std::size(kDistricts); ++i) {
        regions.rows.push_back(
            row({ model.province.code + QStringLiteral("01%1").arg(int(i) + 1, 2, 10, QLatin1Char('0')),
                model.province.name + QString::fromUtf8(kDistricts[i]) }));
    }
    tables.push_back(regions);

    tables.push_back(simpleTable(QStringLiteral("TD_JHXZDM"), QStringLiteral("JHXZDM"), 1, QStringLiteral("JHXZMC"),
        { { "1", "非定向" }, { "2", "定向" }, { "3", "国家专项" } }));

    CodeTable categories { QStringLiteral("TD_KLDM"),
        { codeField(QStringLiteral("KLDM"), 1), textField(QStringLiteral("KLMC"), 64),
            textField(QStringLiteral("jbkl"), 32) },
        {} };
    // Codes "A" and "a" are two categories that differ only in case. The jbkl of these two rows
    // holds the code of another row of this table.
    categories.rows = { row({ QStringLiteral("1"), QStringLiteral("文史"), QString() }),
        row({ QStringLiteral("5"), QStringLiteral("理工"), QString() }),
        row({ QStringLiteral("A"), QStringLiteral("艺术类(文)"), QStringLiteral("1") }),
        row({ QStringLiteral("a"), QStringLiteral("艺术类(理)"), QStringLiteral("5") }),
        row({ QStringLiteral("B"), QStringLiteral("体育类"), QString() }) };
    tables.push_back(categories);

    tables.push_back(simpleTable(QStringLiteral("TD_KSLBDM"), QStringLiteral("KSLBDM"), 1, QStringLiteral("KSLBMC"),
        { { "1", "城市应届" }, { "2", "农村应届" }, { "3", "城市往届" }, { "4", "农村往届" } }));
    tables.push_back(simpleTable(QStringLiteral("TD_KSLXDM"), QStringLiteral("KSLXDM"), 2, QStringLiteral("KSLXMC"),
        { { "01", "普通高考" }, { "02", "对口招生" }, { "03", "保送生" } }));
    tables.push_back(simpleTable(QStringLiteral("TD_LQFSDM"), QStringLiteral("LQFSDM"), 2, QStringLiteral("LQFSMC"),
        { { "01", "普通录取" }, { "02", "定向录取" }, { "03", "降分录取" }, { "04", "破格录取" } }));
    tables.push_back(simpleTable(QStringLiteral("TD_MZDM"), QStringLiteral("MZDM"), 2, QStringLiteral("MZMC"),
        { { "01", "汉族" }, { "02", "蒙古族" }, { "03", "回族" }, { "04", "藏族" }, { "05", "维吾尔族" },
            { "06", "苗族" }, { "07", "彝族" }, { "08", "壮族" }, { "09", "布依族" }, { "10", "朝鲜族" },
            { "11", "满族" }, { "12", "侗族" }, { "13", "瑶族" }, { "14", "白族" }, { "15", "土家族" } }));

    CodeTable batches { QStringLiteral("TD_PCDM"),
        { codeField(QStringLiteral("PCDM"), 1), textField(QStringLiteral("PCMC"), 64),
            textField(QStringLiteral("gbpcdm"), 8), textField(QStringLiteral("gbccdm"), 8) },
        {} };
    batches.rows = { row({ QStringLiteral("1"), QStringLiteral("本科一批"), QStringLiteral("1"), QStringLiteral("1") }),
        row({ QStringLiteral("2"), QStringLiteral("本科二批"), QStringLiteral("2"), QStringLiteral("1") }),
        row({ QStringLiteral("3"), QStringLiteral("高职专科"), QStringLiteral("4"), QStringLiteral("2") }) };
    tables.push_back(batches);

    tables.push_back(simpleTable(QStringLiteral("TD_TDYYDM"), QStringLiteral("TDYYDM"), 2, QStringLiteral("TDYYMC"),
        { { "01", "总分低于专业录取线" }, { "02", "不服从专业调剂" }, { "03", "体检不合格" }, { "04", "专业已录满" },
            { "05", "其他" } }));
    tables.push_back(simpleTable(QStringLiteral("TD_TJJLDM"), QStringLiteral("TJJLDM"), 1, QStringLiteral("TJJLMC"),
        { { "1", "合格" }, { "2", "专业受限" }, { "3", "不宜就读" }, { "4", "复查" } }));
    tables.push_back(simpleTable(QStringLiteral("TD_WYYZDM"), QStringLiteral("WYYZDM"), 1, QStringLiteral("WYYZMC"),
        { { "1", "英语" }, { "2", "俄语" }, { "3", "日语" }, { "4", "德语" }, { "5", "法语" }, { "6", "西班牙语" } }));
    tables.push_back(simpleTable(QStringLiteral("TD_XBDM"), QStringLiteral("XBDM"), 1, QStringLiteral("XBMC"),
        { { "1", "男" }, { "2", "女" } }));

    CodeTable systemUnits { QStringLiteral("TD_XTDWDM"),
        { codeField(QStringLiteral("XTDWDM"), 3), textField(QStringLiteral("XTDWMC"), 64) }, {} };
    for (size_t i = 0; i < std::size(kDistricts); ++i) {
        // System-unit codes run "101" to "116", one per district.
        systemUnits.rows.push_back(row({ QStringLiteral("1%1").arg(int(i) + 1, 2, 10, QLatin1Char('0')),
            QString::fromUtf8(kDistricts[i]) + QStringLiteral("招生考试中心") }));
    }
    tables.push_back(systemUnits);

    CodeTable policies { QStringLiteral("TD_ZCDM"),
        { codeField(QStringLiteral("ZCDM"), 2), textField(QStringLiteral("ZCMC"), 64),
            doubleField(QStringLiteral("ZGF")), textField(QStringLiteral("xdx"), 1) },
        {} };
    policies.rows = { row({ QStringLiteral("01"), QStringLiteral("少数民族考生"), 5.0, QStringLiteral("0") }),
        row({ QStringLiteral("02"), QStringLiteral("烈士子女"), 20.0, QStringLiteral("0") }),
        row({ QStringLiteral("03"), QStringLiteral("归侨子女"), 10.0, QStringLiteral("0") }),
        row({ QStringLiteral("04"), QStringLiteral("省级优秀学生"), 10.0, QStringLiteral("1") }) };
    tables.push_back(policies);

    tables.push_back(simpleTable(QStringLiteral("TD_ZYTZDM"), QStringLiteral("ZYTZDM"), 1, QStringLiteral("ZYTZMC"),
        { { "1", "中外合作办学" }, { "2", "定向" }, { "3", "民族班" }, { "4", "预科" } }));
    tables.push_back(simpleTable(QStringLiteral("TD_ZZMMDM"), QStringLiteral("ZZMMDM"), 2, QStringLiteral("ZZMMMC"),
        { { "01", "中共党员" }, { "02", "中共预备党员" }, { "03", "共青团员" }, { "13", "群众" } }));

    CodeTable gradeTypes { QStringLiteral("td_cjxlxdm"),
        { textField(QStringLiteral("CJXLXDM"), 8), textField(QStringLiteral("CJXLXMC"), 64),
            integerField(QStringLiteral("CJXSM")) },
        {} };
    gradeTypes.rows = { row({ QStringLiteral("000"), QStringLiteral("分数"), 0 }),
        row({ QStringLiteral("A1"), QStringLiteral("选测科目等级"), 1 }),
        row({ QStringLiteral("B1"), QStringLiteral("必测科目等级"), 0 }) };
    tables.push_back(gradeTypes);

    CodeTable grades { QStringLiteral("td_djdm"),
        { textField(QStringLiteral("cjxlxdm"), 8), integerField(QStringLiteral("cj")),
            textField(QStringLiteral("dj"), 32) },
        {} };
    const char* const kGradeLetters[] = { "E", "D", "C", "B", "A" };
    // The grade letter for cj is kGradeLetters[cj - 1], so cj 5 gives "A" and cj 1 gives "E".
    for (int cj = 5; cj >= 1; --cj)
        grades.rows.push_back(row({ QStringLiteral("A1"), cj, QString::fromLatin1(kGradeLetters[cj - 1]) }));
    grades.rows.push_back(row({ QStringLiteral("B1"), 1, QStringLiteral("合格") }));
    grades.rows.push_back(row({ QStringLiteral("B1"), 0, QStringLiteral("不合格") }));
    tables.push_back(grades);

    tables.push_back(simpleTable(QStringLiteral("TD_ZYSXDM"), QStringLiteral("ZYSXDM"), 2, QStringLiteral("ZYSXNR"),
        { { "01", "不宜就读化学类专业" }, { "02", "不宜就读医学类专业" }, { "03", "不宜就读美术学、绘画等专业" },
            { "04", "不宜就读体育教育专业" }, { "05", "不宜就读航海类专业" }, { "06", "不宜就读公安类专业" },
            { "07", "不宜就读地质类专业" }, { "08", "不宜就读生物科学类专业" } }));

    CodeTable majorCategories { QStringLiteral("TD_ZYLBDM"),
        { integerField(QStringLiteral("ZYLBDM")), textField(QStringLiteral("zylbmc"), 64) }, {} };
    // Category numbers start at 1, matching the zylb values of kMajorCatalogue.
    for (size_t i = 0; i < std::size(kMajorCategories); ++i)
        majorCategories.rows.push_back(row({ int(i) + 1, QString::fromUtf8(kMajorCategories[i]) }));
    tables.push_back(majorCategories);

    // Codes into their padded form.
    for (CodeTable& table : tables) {
        // The tables built by hand rather than through simpleTable have byte columns too, and this
        // pass pads every such column to maxLength / 2 characters.
        for (QVariantList& values : table.rows) {
            for (size_t c = 0; c < table.fields.size(); ++c) {
                if (table.fields[c].type == FieldType::Bytes)
                    values[int(c)] = paddedCode(values[int(c)].toString(), int(table.fields[c].maxLength / 2));
            }
        }
    }
    return tables;
}

// The match ignores case, because table names mix cases, for example "td_cjxlxdm" beside
// "TD_CJXDM".
const CodeTable* findCodeTable(const std::vector<CodeTable>& tables, const QString& name)
{
    for (const CodeTable& table : tables) {
        if (table.name.compare(name, Qt::CaseInsensitive) == 0)
            return &table;
    }
    return nullptr;
}

// Throws std::invalid_argument on an out-of-range count or an unknown province code, before
// anything is drawn.
ProvinceModel buildProvinceModel(const GenerateOptions& options)
{
    if (options.examineesPerTrack < 1 || options.examineesPerTrack > 100000)
        throw std::invalid_argument("examinees per track must be 1 to 100000");
    if (options.universities < 1 || options.universities > 99)
        throw std::invalid_argument("universities must be 1 to 99");

    ProvinceModel model;
    model.seed = options.seed;
    model.examineesPerTrack = options.examineesPerTrack;
    model.rankScores = options.rankScores;
    model.currentBatch = QStringLiteral("1");
    const ProvinceEntry* entry = nullptr;
    for (const ProvinceEntry& candidate : kProvinces) {
        if (options.provinceCode == QLatin1String(candidate.code))
            entry = &candidate;
    }
    if (!entry)
        throw std::invalid_argument("unknown province code");
    model.province
        = { QString::fromLatin1(entry->code), QString::fromUtf8(entry->name), QString::fromLatin1(entry->pinyin) };

    // Every draw below comes from this one source in a fixed order, so adding, removing or
    // reordering a draw changes every later value of the model.
    RandomSource random(RandomSource::mix(options.seed, { 1 }));

    // University names: distinct stem + kind pairs.
    std::vector<QString> names;
    const int stems = int(std::size(kUniversityStems));
    const int kinds = int(std::size(kUniversityKinds));
    std::vector<int> order(size_t(stems * kinds));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    // A Fisher–Yates shuffle of all 200 stem-and-kind pairs, so the first names taken are
    // distinct.
    for (size_t i = order.size() - 1; i > 0; --i)
        std::swap(order[i], order[size_t(random.below(int(i) + 1))]);
    const int otherCount = 12;
    // At most 99 + 12 = 111 names are taken, fewer than 200, so within the checked range the
    // number suffix is never appended.
    for (int i = 0; i < options.universities + otherCount; ++i) {
        const int pick = order[size_t(i) % order.size()];
        QString name
            = QString::fromUtf8(kUniversityStems[pick / kinds]) + QString::fromUtf8(kUniversityKinds[pick % kinds]);
        if (size_t(i) >= order.size())
            name += QString::number(i);
        names.push_back(name);
    }
    // Served universities get codes 1001 upwards; the twelve others get 2001 to 2012 and have no
    // accounts.
    for (int i = 0; i < options.universities; ++i)
        model.universities.push_back({ QString::number(1001 + i), names[size_t(i)] });
    for (int i = 0; i < otherCount; ++i)
        model.others.push_back({ QString::number(2001 + i), names[size_t(options.universities + i)] });

    // One account per served university, with user names from 10001. The first account has a fixed
    // password and the others get random ones.
    for (int i = 0; i < options.universities; ++i) {
        AccountDef account;
        account.userName = QString::number(10001 + i);
        account.password = i == 0 ? QStringLiteral("demo1234") : passwordFor(random);
        account.yxdm = model.universities[size_t(i)].yxdm;
        model.accounts.push_back(account);
    }

    model.tracks = { { QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1") },
        { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1") },
        { QStringLiteral("2"), QStringLiteral("A"), QStringLiteral("1") },
        { QStringLiteral("2"), QStringLiteral("a"), QStringLiteral("1") } };

    // Units and majors; the planned numbers share about 45 % of a track's examinees.
    const int majorCount = int(std::size(kMajorCatalogue));
    for (int t = 0; t < int(model.tracks.size()); ++t) {
        const size_t firstOfTrack = model.units.size();
        for (int u = 0; u < options.universities; ++u) {
            // Each university gets between 2 and 4 units in every track, each numbered "001"
            // upwards.
            const int unitCount = random.between(2, 4);
            for (int n = 0; n < unitCount; ++n) {
                UnitDef unit;
                unit.university = u;
                unit.track = t;
                unit.tddw = QStringLiteral("%1").arg(n + 1, 3, 10, QLatin1Char('0'));
                unit.tddwmc = model.universities[size_t(u)].yxmc + QString::fromUtf8(kUnitSuffixes[n]);
                std::vector<int> catalogue(static_cast<size_t>(majorCount));
                for (int i = 0; i < majorCount; ++i)
                    catalogue[size_t(i)] = i;
                const int count = random.between(3, 8);
                for (int m = 0; m < count; ++m) {
                    // A partial Fisher–Yates step: the pick is swapped into slot m, so no major
                    // repeats within a unit.
                    std::swap(catalogue[size_t(m)], catalogue[size_t(m + random.below(majorCount - m))]);
                    const MajorEntry& entry = kMajorCatalogue[catalogue[size_t(m)]];
                    MajorDef major;
                    major.zydh = QStringLiteral("%1").arg(m + 1, 2, 10, QLatin1Char('0'));
                    major.zydm = QString::fromLatin1(entry.zydm);
                    major.zymc = QString::fromUtf8(entry.zymc);
                    major.zylb = entry.zylb;
                    // Category 10 gets a five-year study length and every other category four
                    // years; sfsf is "1" only for category 4.
                    major.xznx = entry.zylb == 10 ? QStringLiteral("5") : QStringLiteral("4");
                    major.sfsf = entry.zylb == 4 ? QStringLiteral("1") : QStringLiteral("0");
                    if (random.chance(0.3)) {
                        // Joins one to three two-digit codes from 01 to 08, the codes of
                        // TD_ZYSXDM, for example "0307"; the same code can appear twice.
                        const int codes = random.between(1, 3);
                        for (int c = 0; c < codes; ++c)
                            major.tjsxbz += QStringLiteral("%1").arg(random.between(1, 8), 2, 10, QLatin1Char('0'));
                    }
                    // Score-item requirements are drawn only when rank scores are on, so turning
                    // the option off also changes every later draw.
                    if (options.rankScores && random.chance(0.4))
                        major.yxxckm = random.chance(0.5) ? QStringLiteral("05;06") : QStringLiteral("05");
                    if (options.rankScores && random.chance(0.1))
                        major.jzxckm = QStringLiteral("07");
                    major.jhzxs = random.between(50, 150); // a weight until scaled below
                    unit.majors.push_back(major);
                }
                model.units.push_back(unit);
            }
        }
        double weights = 0;
        for (size_t i = firstOfTrack; i < model.units.size(); ++i) {
            for (const MajorDef& major : model.units[i].majors)
                weights += major.jhzxs;
        }
        // Each major's weight is scaled to its share of 45 % of the examinees. Example: 1000
        // examinees give a target of 450, so a weight of 100 out of 3000 becomes lround(450 * 100
        // / 3000) = 15. The floor of 1 and the rounding mean the sum need not be exactly 450.
        const double target = 0.45 * options.examineesPerTrack;
        for (size_t i = firstOfTrack; i < model.units.size(); ++i) {
            for (MajorDef& major : model.units[i].majors)
                major.jhzxs = std::max(1, int(std::lround(target * major.jhzxs / weights)));
        }
    }
    return model;
}

QString provinceDatabasePath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("province.db"));
}

// Uses plain CREATE TABLE, so it must run on a database that has none of these tables yet.
void createProvinceSchema(Database& db)
{
    db.execScript(QStringLiteral(
        "CREATE TABLE province_info (key TEXT PRIMARY KEY, value TEXT);"
        "CREATE TABLE universities (seq INTEGER PRIMARY KEY, yxdm TEXT NOT NULL, yxmc TEXT, served INTEGER);"
        // password stays NULL: the login key is kept in its place (see keepLoginKeysOnly).
        "CREATE TABLE accounts (user_name TEXT PRIMARY KEY, password TEXT, yxdm TEXT, disabled INTEGER,"
        "  login_salt BLOB, login_key BLOB);"
        "CREATE TABLE tracks (seq INTEGER PRIMARY KEY, pcdm TEXT, kldm TEXT, jhxz TEXT, return_limit TEXT);"
        "CREATE TABLE units (seq INTEGER PRIMARY KEY, university INTEGER, track INTEGER, tddw TEXT, tddwmc TEXT);"
        "CREATE TABLE majors (unit INTEGER, seq INTEGER, zydh TEXT, zydm TEXT, zymc TEXT, zylb INTEGER, xznx TEXT,"
        "  jhzxs INTEGER, sfsf TEXT, tjsxbz TEXT, yxxckm TEXT, jzxckm TEXT, PRIMARY KEY (unit, seq));"
        // One row per examinee of the province. university/tddw/tdzy: where the office's
        // delivery places the examinee (NULL: elsewhere); rank: place in the track's delivery
        // order; bh: file number once delivered (NULL: not yet).
        "CREATE TABLE examinees (ksh TEXT PRIMARY KEY, track INTEGER, serial INTEGER, tdcj REAL, rank INTEGER,"
        "  university INTEGER, tddw TEXT, tdzy TEXT, bh INTEGER);"
        "CREATE INDEX examinees_rank ON examinees (track, rank);"
        "CREATE INDEX examinees_files ON examinees (university, track, bh);"
        "CREATE TABLE contact_info (yxdm TEXT PRIMARY KEY, telephone TEXT, contact TEXT, email TEXT, stored_at "
        "TEXT);"));
    ensureSeasonSchema(db);
}

// Expects the schema to exist. A university's seq runs across served universities first and then
// others, and the served flag (1 or 0) is what lets loadProvinceModel split them back. Units and
// majors are stored by their positions.
void storeProvinceModel(Database& db, const ProvinceModel& model)
{
    const auto info = [&](const char* key, const QString& value) {
        db.exec(QStringLiteral("INSERT OR REPLACE INTO province_info (key, value) VALUES (?, ?)"),
            { QString::fromLatin1(key), value });
    };
    info("format", QStringLiteral("1"));
    info("seed", QString::number(model.seed));
    info("season", QString::number(model.season));
    info("examinees_per_track", QString::number(model.examineesPerTrack));
    info("rank_scores", model.rankScores ? QStringLiteral("1") : QStringLiteral("0"));
    info("province_code", model.province.code);
    info("province_name", model.province.name);
    info("province_pinyin", model.province.pinyin);
    info("current_batch", model.currentBatch);

    int seq = 0;
    for (const UniversityDef& u : model.universities)
        db.exec(QStringLiteral("INSERT INTO universities VALUES (?, ?, ?, 1)"), { seq++, u.yxdm, u.yxmc });
    for (const UniversityDef& u : model.others)
        db.exec(QStringLiteral("INSERT INTO universities VALUES (?, ?, ?, 0)"), { seq++, u.yxdm, u.yxmc });
    for (const AccountDef& a : model.accounts) {
        // Each account gets a fresh random salt, and only the digest of salt and password is
        // stored; the password column stays NULL.
        const QByteArray salt = relvox::link::randomBytes(relvox::link::kSaltSize);
        db.exec(QStringLiteral("INSERT INTO accounts VALUES (?, NULL, ?, ?, ?, ?)"),
            { a.userName, a.yxdm, a.disabled ? 1 : 0, salt, relvox::link::passwordDigest(salt, a.password) });
    }
    for (size_t t = 0; t < model.tracks.size(); ++t) {
        const TrackDef& track = model.tracks[t];
        db.exec(QStringLiteral("INSERT INTO tracks VALUES (?, ?, ?, ?, '0')"),
            { int(t), track.pcdm, track.kldm, track.jhxz });
    }
    for (size_t u = 0; u < model.units.size(); ++u) {
        const UnitDef& unit = model.units[u];
        db.exec(QStringLiteral("INSERT INTO units VALUES (?, ?, ?, ?, ?)"),
            { int(u), unit.university, unit.track, unit.tddw, unit.tddwmc });
        for (size_t m = 0; m < unit.majors.size(); ++m) {
            const MajorDef& major = unit.majors[m];
            db.exec(QStringLiteral("INSERT INTO majors VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                { int(u), int(m), major.zydh, major.zydm, major.zymc, major.zylb, major.xznx, major.jhzxs, major.sfsf,
                    major.tjsxbz, major.yxxckm, major.jzxckm });
        }
    }
}

// Makes the accounts table hold salted digests instead of plain passwords. A table that already
// has login_key converts only rows with a non-empty password and returns at once when there is
// none. An older table gains both columns inside the transaction, and every row is converted, a
// NULL password counting as empty.
void keepLoginKeysOnly(Database& db)
{
    bool hasKey = false;
    {
        Statement columns(db, QStringLiteral("PRAGMA table_info(accounts)"));
        while (columns.step())
            hasKey = hasKey || columns.text(1) == QLatin1String("login_key");
    }
    std::vector<std::pair<QString, QString>> plain;
    if (hasKey) {
        Statement q(db,
            QStringLiteral("SELECT user_name, password FROM accounts WHERE password IS NOT NULL AND password <> ''"));
        while (q.step())
            plain.emplace_back(q.text(0), q.text(1));
        if (plain.empty())
            return;
    }
    // The freed text is overwritten in the file, not left in free pages.
    db.scalar(QStringLiteral("PRAGMA secure_delete = ON"));
    Transaction transaction(db);
    if (!hasKey) {
        db.exec(QStringLiteral("ALTER TABLE accounts ADD COLUMN login_salt BLOB"));
        db.exec(QStringLiteral("ALTER TABLE accounts ADD COLUMN login_key BLOB"));
        Statement q(db, QStringLiteral("SELECT user_name, COALESCE(password, '') FROM accounts"));
        while (q.step())
            plain.emplace_back(q.text(0), q.text(1));
    }
    for (const auto& [user, password] : plain) {
        const QByteArray salt = relvox::link::randomBytes(relvox::link::kSaltSize);
        db.exec(
            QStringLiteral("UPDATE accounts SET password = NULL, login_salt = ?, login_key = ? WHERE user_name = ?"),
            { salt, relvox::link::passwordDigest(salt, password), user });
    }
    transaction.commit();
}

// Unknown info keys are ignored, and missing ones leave the model's defaults. Because stored
// passwords are NULL after storing, accounts read back with an empty password.
ProvinceModel loadProvinceModel(Database& db)
{
    ProvinceModel model;
    {
        Statement q(db, QStringLiteral("SELECT key, value FROM province_info"));
        while (q.step()) {
            const QString key = q.text(0), value = q.text(1);
            if (key == QLatin1String("seed"))
                model.seed = value.toULongLong();
            else if (key == QLatin1String("season"))
                model.season = value.toInt();
            else if (key == QLatin1String("examinees_per_track"))
                model.examineesPerTrack = value.toInt();
            else if (key == QLatin1String("rank_scores"))
                model.rankScores = value == QLatin1String("1");
            else if (key == QLatin1String("province_code"))
                model.province.code = value;
            else if (key == QLatin1String("province_name"))
                model.province.name = value;
            else if (key == QLatin1String("province_pinyin"))
                model.province.pinyin = value;
            else if (key == QLatin1String("current_batch"))
                model.currentBatch = value;
        }
    }
    {
        Statement q(db, QStringLiteral("SELECT yxdm, yxmc, served FROM universities ORDER BY seq"));
        while (q.step())
            (q.toInt64(2) ? model.universities : model.others).push_back({ q.text(0), q.text(1) });
    }
    {
        Statement q(db,
            QStringLiteral(
                "SELECT user_name, COALESCE(password, ''), yxdm, disabled FROM accounts ORDER BY user_name"));
        while (q.step())
            model.accounts.push_back({ q.text(0), q.text(1), q.text(2), q.toInt64(3) != 0 });
    }
    {
        Statement q(db, QStringLiteral("SELECT pcdm, kldm, jhxz FROM tracks ORDER BY seq"));
        while (q.step())
            model.tracks.push_back({ q.text(0), q.text(1), q.text(2) });
    }
    {
        Statement q(db, QStringLiteral("SELECT university, track, tddw, tddwmc FROM units ORDER BY seq"));
        while (q.step())
            model.units.push_back({ int(q.toInt64(0)), int(q.toInt64(1)), q.text(2), q.text(3), {} });
    }
    {
        Statement q(db,
            QStringLiteral("SELECT unit, zydh, zydm, zymc, zylb, xznx, jhzxs, sfsf, tjsxbz, yxxckm, jzxckm"
                           " FROM majors ORDER BY unit, seq"));
        while (q.step()) {
            const size_t unit = size_t(q.toInt64(0));
            // A major's unit must be the position of a row already read from units; anything else
            // throws std::runtime_error.
            if (unit >= model.units.size())
                throw std::runtime_error("province database: a major of an unknown unit");
            model.units[unit].majors.push_back({ q.text(1), q.text(2), q.text(3), int(q.toInt64(4)), q.text(5),
                int(q.toInt64(6)), q.text(7), q.text(8), q.text(9), q.text(10) });
        }
    }
    return model;
}

} // namespace zelmar::office
