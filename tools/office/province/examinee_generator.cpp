/*
 * Builds synthetic examinees deterministically from the model's seed, the track and the serial, so
 * the same inputs always give the same record. outline draws from its own stream (key 4) the
 * ethnic code, scores, bonus points and preferences that delivery depends on. generateExaminee
 * adds identity, contact, medical, school-exam and résumé fields from a second stream (key 2), so
 * those details never shift the scores or preferences. generateExamineeName replays only the first
 * two draws of the second stream. examineeNumber and parseExamineeNumber map (track, serial) to
 * the 14-character ksh and back.
 */
#include "province/examinee_generator.h"

#include "common/states.h"
#include "province/random_source.h"

#include <algorithm>
#include <cmath>

namespace zelmar::office {

namespace {

// Word tables drawn from with random.pick; some surnames have two characters.
const char* const kSurnames[] = { "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱",
    "胡", "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯", "邓", "曹", "彭", "曾", "肖",
    "田", "董", "袁", "潘", "于", "蒋", "蔡", "欧阳", "司马" };
const char* const kMaleGiven[] = { "伟", "强", "磊", "军", "洋", "勇", "杰", "涛", "明", "超", "刚", "平", "辉", "鹏",
    "浩", "宇", "轩", "博", "文", "俊", "子", "健", "晨", "凯", "毅", "峰", "志", "天", "思", "远" };
const char* const kFemaleGiven[] = { "芳", "娜", "敏", "静", "丽", "艳", "娟", "霞", "婷", "雪", "琳", "欣", "怡", "佳",
    "悦", "萱", "涵", "彤", "雨", "梦", "晓", "颖", "倩", "诗", "雅", "思", "可", "慧", "月", "琪" };
const char* const kStreets[] = { "建设路", "人民路", "解放大街", "和平里", "新华街", "学院路", "花园路", "胜利街",
    "文化路", "光明路", "长安街", "青年路" };
const char* const kNumerals[] = { "一", "二", "三", "四", "五", "六", "七", "八", "九", "十" };
const char* const kSkills[]
    = { "钢琴十级", "书法特长", "篮球二级运动员", "信息学竞赛省级一等奖", "小提琴八级", "田径二级运动员" };
const char* const kAwards[] = { "市级三好学生", "省级优秀学生干部", "区级优秀团员", "校级优秀学生干部" };
const char* const kSchoolSubjects[] = { "语文", "数学", "外语", "物理", "化学", "生物", "思想政治", "历史", "地理" };

// Zero-pads to at least two digits, for example 7 becomes "07"; the width is a minimum, so larger
// values are not cut.
QString two(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// 70% of given names have two characters, each drawn independently, so a character may repeat.
QString given(RandomSource& random, bool male)
{
    QString name;
    const int length = random.chance(0.7) ? 2 : 1;
    for (int i = 0; i < length; ++i)
        name += QString::fromUtf8(male ? random.pick(kMaleGiven) : random.pick(kFemaleGiven));
    return name;
}

QString personName(RandomSource& random, bool male)
{
    return QString::fromUtf8(random.pick(kSurnames)) + given(random, male);
}

// Identity card check character (ISO 7064 MOD 11-2).
QChar identityCheck(const QString& first17)
{
    // The weighted sum of the 17 digits, taken mod 11, indexes checks. A remainder of 2, for
    // example, gives 'X'. Every character is assumed to be a digit.
    static const int weights[17] = { 7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2 };
    static const char checks[] = "10X98765432";
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += (first17[i].unicode() - '0') * weights[i];
    return QLatin1Char(checks[sum % 11]);
}

// Draws r below the total and walks the weights, subtracting each one until r falls inside. For
// example, with {80, 17, 2, 1} and r = 90: 90 ≥ 80 leaves 10, and 10 < 17 returns index 1.
int weighted(RandomSource& random, std::initializer_list<int> weights)
{
    int total = 0;
    for (int w : weights)
        total += w;
    int r = random.below(total);
    int index = 0;
    for (int w : weights) {
        if (r < w)
            return index;
        r -= w;
        ++index;
    }
    return index - 1;
}

// Everything the office's delivery depends on, from a random stream of its own: the ethnic
// group (bonus points), the scores and the preferences. Returns the examinee's ability.
double outline(const ProvinceModel& model, int track, int serial, ExamineeRecord& e)
{
    // The stream key differs from generateExaminee's, so draws added there cannot disturb these
    // values.
    RandomSource random(RandomSource::mix(model.seed, { 4, quint64(track), quint64(serial) }));
    e.track = track;
    e.serial = serial;
    e.ksh = examineeNumber(model, track, serial);
    // Scores: one ability per examinee, each item around it.
    e.mzdm = random.chance(0.9) ? QStringLiteral("01") : two(random.between(2, 15));
    // One ability draw is shared by every score item, which correlates an examinee's scores.
    const double ability = random.normal();
    for (const ScoreItemDef& item : scoreItems()) {
        const double spread = 0.8 * ability + 0.6 * random.normal();
        double cj;
        if (item.cjxlxdm == QLatin1String("000")) {
            // Only "000" items add to cj. With maximum 150 and spread 1: 150 × 0.73 = 109.5, which
            // rounds to 110; spread 0 gives 90.
            cj = std::clamp(std::round(item.maximum * (0.6 + 0.13 * spread)), 0.0, item.maximum);
            e.cj += cj;
        } else if (item.maximum > 1) {
            // Other multi-point items are graded around 3 and clamped to 1 through the maximum.
            cj = std::clamp(std::round(3 + 1.1 * spread), 1.0, item.maximum);
        } else {
            // Single-point items are pass/fail, with 97% passing.
            cj = random.chance(0.97) ? 1 : 0;
        }
        e.scores.push_back({ item.cjxdm, item.cjxlxdm, cj });
    }
    // Half of non-"01" examinees get 5 bonus points. Anyone else, including the other half, has a
    // 1% chance of 10.
    if (e.mzdm != QLatin1String("01") && random.chance(0.5))
        e.zgf = 5;
    else if (random.chance(0.01))
        e.zgf = 10;
    e.tdcj = e.cj + e.zgf;

    // Preferences: four to six, most of them at the universities the office link serves.
    const int count = random.between(4, 6);
    // Holds the (university, tddw) pairs already chosen, so no unit appears twice in one
    // examinee's preferences.
    std::vector<std::pair<int, QString>> used;
    for (int number = 1; number <= count; ++number) {
        PreferenceEntry p;
        p.number = number;
        p.zyzytj = random.chance(0.85) ? QStringLiteral("1") : QStringLiteral("0");
        p.dxtj = QStringLiteral("0");
        // 70% of preferences try the served universities, with up to four attempts. An attempt
        // that finds no units for the track, or a unit already used, sets university to -1 and
        // tries again.
        if (!model.universities.empty() && random.chance(0.7)) {
            for (int attempt = 0; attempt < 4; ++attempt) {
                p.university = random.below(int(model.universities.size()));
                const std::vector<int> units = model.unitsOf(p.university, track);
                if (units.empty()) {
                    p.university = -1;
                    continue;
                }
                const UnitDef& unit = model.units[size_t(random.pick(units))];
                p.tddw = unit.tddw;
                if (std::find(used.begin(), used.end(), std::make_pair(p.university, p.tddw)) == used.end())
                    break;
                p.university = -1;
            }
        }
        if (p.university >= 0) {
            used.emplace_back(p.university, p.tddw);
            // The unit was drawn from unitsOf for this university and track, so findUnit is
            // expected to find it.
            const UnitDef& unit = *model.findUnit(p.university, track, p.tddw);
            std::vector<int> order(unit.majors.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = int(i);
            // A partial Fisher–Yates shuffle takes k distinct majors in random order, with k from
            // 1 to min(6, number of majors).
            const int k = random.between(1, std::min<int>(6, int(order.size())));
            for (int i = 0; i < k; ++i) {
                std::swap(order[size_t(i)], order[size_t(i + random.below(int(order.size()) - i))]);
                p.zydh << unit.majors[size_t(order[size_t(i)])].zydh;
                p.zymc << unit.majors[size_t(order[size_t(i)])].zymc;
            }
            // Units whose name contains "中外合作" mark the preference with zytz "1".
            if (unit.tddwmc.contains(QStringLiteral("中外合作")))
                p.zytz = QStringLiteral("1");
        } else {
            // Fallback preference at a university not served by the link: unit "001", major codes
            // 01 to k, and names drawn from the catalogue, which may repeat.
            p.otherUniversity = random.below(int(model.others.size()));
            p.tddw = QStringLiteral("001");
            const int k = random.between(1, 6);
            for (int i = 0; i < k; ++i) {
                p.zydh << two(i + 1);
                p.zymc << majorCatalogueName(random.below(majorCatalogueSize()));
            }
            p.takenElsewhere = random.chance(0.4);
        }
        e.preferences.push_back(p);
    }

    return ability;
}

} // namespace

// Maps 1–9 to digits and 10–35 to 'A'–'Z' (12 gives "C"); anything else gives "0".
QString preferenceDigit(int number)
{
    if (number >= 1 && number <= 9)
        return QString::number(number);
    if (number >= 10 && number <= 35)
        return QString(QLatin1Char(char('A' + number - 10)));
    return QStringLiteral("0");
}

// Season 2024, province "11", track 0, serial 37 gives "24110100000037". The track is stored
// one-based.
QString examineeNumber(const ProvinceModel& model, int track, int serial)
{
    return QStringLiteral("%1%2%3%4")
        .arg(model.season % 100, 2, 10, QLatin1Char('0'))
        .arg(model.province.code)
        .arg(track + 1, 2, 10, QLatin1Char('0'))
        .arg(serial, 8, 10, QLatin1Char('0'));
}

// The length, offsets 4 and 6, and the prefix assume a two-character province code. The function
// rejects a wrong prefix, a track outside the model, a serial outside 1..examineesPerTrack, or any
// non-digit, including signs toInt would accept.
bool parseExamineeNumber(const ProvinceModel& model, const QString& ksh, int* track, int* serial)
{
    if (ksh.size() != 14 || !ksh.startsWith(two(model.season % 100) + model.province.code))
        return false;
    bool ok1 = false, ok2 = false;
    const int t = ksh.mid(4, 2).toInt(&ok1) - 1;
    const int s = ksh.mid(6).toInt(&ok2);
    if (!ok1 || !ok2 || t < 0 || t >= int(model.tracks.size()) || s < 1 || s > model.examineesPerTrack)
        return false;
    for (const QChar c : ksh) {
        if (!c.isDigit())
            return false;
    }
    *track = t;
    *serial = s;
    return true;
}

// Draws only the outline stream and drops the ability; the identity and other details stay empty.
ExamineeRecord generateExamineeOutline(const ProvinceModel& model, int track, int serial)
{
    ExamineeRecord e;
    outline(model, track, serial, e);
    return e;
}

QString generateExamineeName(const ProvinceModel& model, int track, int serial)
{
    // The first two draws of generateExaminee's own stream: sex, then the name.
    RandomSource random(RandomSource::mix(model.seed, { 2, quint64(track), quint64(serial) }));
    const bool male = random.chance(0.5);
    return personName(random, male);
}

ExamineeRecord generateExaminee(const ProvinceModel& model, int track, int serial)
{
    // The outline below consumes its own stream, so the first draws here are sex and then the
    // name.
    RandomSource random(RandomSource::mix(model.seed, { 2, quint64(track), quint64(serial) }));
    ExamineeRecord e;
    const double ability = outline(model, track, serial, e);
    const QString season2 = two(model.season % 100);
    // Computed once and shared across calls.
    static const QStringList districts = districtNames();

    e.zkzh = QStringLiteral("%1%2").arg(track + 1).arg(serial, 8, 10, QLatin1Char('0'));
    const bool male = random.chance(0.5);
    e.xbdm = male ? QStringLiteral("1") : QStringLiteral("2");
    e.xm = personName(random, male);
    // The birth date falls within 730 days after 1 September of season − 19.
    e.csny = QDate(model.season - 19, 9, 1).addDays(random.below(730));
    e.zzmmdm = QStringList { QStringLiteral("03"), QStringLiteral("13"), QStringLiteral("02"),
        QStringLiteral("01") }[weighted(random, { 80, 17, 2, 1 })];
    e.kslbdm = QString::number(1 + weighted(random, { 45, 35, 12, 8 }));
    e.bylbdm = QString::number(1 + weighted(random, { 85, 10, 4, 1 }));
    const int district = random.below(int(districts.size()));
    const QString d2 = two(district + 1);
    const int school = random.between(1, 8);
    // The school code is the province code, "01", the district and a three-digit school number.
    // School 1 is named as 实验中学, and schools 2–8 use kNumerals[school − 1].
    e.zxdm
        = model.province.code + QStringLiteral("01") + d2 + QStringLiteral("%1").arg(school, 3, 10, QLatin1Char('0'));
    e.zxmc = school == 1 ? districts[district] + QStringLiteral("实验中学")
                         : districts[district] + QStringLiteral("第") + QString::fromUtf8(kNumerals[school - 1])
            + QStringLiteral("中学");
    e.wyyzdm = random.chance(0.95) ? QStringLiteral("1") : QString::number(random.between(2, 6));
    e.bmdw = QStringLiteral("01") + d2;
    e.kstz = random.chance(0.06) ? QStringLiteral("农村专项") : QString();
    e.xtdw = QStringLiteral("1") + d2;
    e.dqdm = model.province.code + QStringLiteral("01") + d2;
    // sequence is odd for males and even for females. Adding hundreds 0–9 keeps the parity. For
    // example, draws 12 and 3 for a male give 25, then "325".
    const int sequence = random.between(0, 49) * 2 + (male ? 1 : 0);
    const QString id17 = e.dqdm + e.csny.toString(QStringLiteral("yyyyMMdd"))
        + QStringLiteral("%1").arg(random.between(0, 9) * 100 + sequence % 100, 3, 10, QLatin1Char('0'));
    e.sfzh = id17 + identityCheck(id17);
    e.jtdz = model.province.name + districts[district] + QString::fromUtf8(random.pick(kStreets))
        + QString::number(random.between(1, 300)) + QStringLiteral("号");
    e.yzbm = model.province.code
        + QStringLiteral("%1").arg(district * 100 + random.between(0, 99), 4, 10, QLatin1Char('0'));
    // "13" plus nine zero-padded digits gives an 11-digit number.
    e.lxdh = QStringLiteral("13") + QStringLiteral("%1").arg(random.below(1000000000), 9, 10, QLatin1Char('0'));
    e.hkkh = season2 + model.province.code
        + QStringLiteral("%1").arg((track + 1) * 10000000 + serial, 8, 10, QLatin1Char('0'));
    e.kstc = random.chance(0.08) ? QString::fromUtf8(random.pick(kSkills)) : QString();
    e.ksjlhcf = random.chance(0.1) ? QString::fromUtf8(random.pick(kAwards)) : QString();
    // The chance is drawn only when wyyzdm is "1", because && short-circuits.
    e.wyks = e.wyyzdm == QLatin1String("1") && random.chance(0.3) ? QStringLiteral("1") : QStringLiteral("0");
    e.zsyj = random.chance(0.02) ? QStringLiteral("请注意该生体检结论") : QString();
    e.kslxdm = random.chance(0.97) ? QStringLiteral("01") : QStringLiteral("02");
    e.sjr = e.xm;
    e.ysjzdm = QStringLiteral("01");
    e.wytl = random.chance(0.5) ? QStringLiteral("1") : QStringLiteral("0");
    // The grade comes from the outline's ability: above 0.8 is A, above −0.5 is B, and anything
    // lower is C.
    e.hkdj = ability > 0.8 ? QStringLiteral("A") : ability > -0.5 ? QStringLiteral("B") : QStringLiteral("C");

    // Adjustment obedience by major category.
    const bool obeys = random.chance(0.8);
    // An 80-character flag string of '0'. Only the first majorCategoryCount positions can become
    // '1', and none do when obeys is false.
    e.zytjfc.fill(QLatin1Char('0'), 80);
    for (int c = 0; c < majorCategoryCount(); ++c)
        e.zytjfc[c] = obeys && random.chance(0.9) ? QLatin1Char('1') : QLatin1Char('0');

    // Physical examination.
    const MedicalConclusion conclusions[] = { MedicalConclusion::Fit, MedicalConclusion::RestrictedMajors,
        MedicalConclusion::Recheck, MedicalConclusion::Unfit };
    e.tjjldm = text(conclusions[weighted(random, { 85, 12, 2, 1 })]);
    // Six empty restriction slots. Only a restricted conclusion fills one or two of the first
    // slots with codes 01–08, which may repeat.
    for (int i = 0; i < 6; ++i)
        e.zysxdm << QString();
    if (is(e.tjjldm, MedicalConclusion::RestrictedMajors)) {
        const int restrictions = random.between(1, 2);
        for (int i = 0; i < restrictions; ++i)
            e.zysxdm[i] = two(random.between(1, 8));
    }
    // Body measurements are rounded to one decimal place.
    e.height = std::round((male ? 174 + 6 * random.normal() : 162 + 5 * random.normal()) * 10) / 10;
    e.weight = std::round((male ? 66 + 8 * random.normal() : 53 + 6 * random.normal()) * 10) / 10;
    e.visionLeft = std::round((4.6 + 0.3 * random.normal()) * 10) / 10;
    e.visionRight = std::round((4.6 + 0.3 * random.normal()) * 10) / 10;
    // Colour vision follows the restriction codes: weak only when code "02" was drawn.
    e.colourVision = e.zysxdm.contains(QStringLiteral("02")) ? QStringLiteral("色弱") : QStringLiteral("正常");
    e.medicalNote = is(e.tjjldm, MedicalConclusion::Fit) ? QStringLiteral("无") : QStringLiteral("见专业受限代码");

    // School-leaving examinations.
    for (size_t i = 0; i < std::size(kSchoolSubjects); ++i) {
        // Each subject varies around the ability: above 0.9 is A, above −0.2 is B, above −1.3 is
        // C, and the rest is D.
        const double level = ability + 0.7 * random.normal();
        const QString grade = level > 0.9 ? QStringLiteral("A")
            : level > -0.2                ? QStringLiteral("B")
            : level > -1.3                ? QStringLiteral("C")
                                          : QStringLiteral("D");
        e.schoolExams.push_back({ two(int(i) + 1), QString::fromUtf8(kSchoolSubjects[i]), grade });
    }

    // Résumé: primary, junior and senior school.
    const int start = e.csny.year() + (e.csny.month() >= 9 ? 7 : 6);
    const QString places[3] = { districts[district] + QStringLiteral("第") + QString::fromUtf8(random.pick(kNumerals))
            + QStringLiteral("小学"),
        districts[district] + QStringLiteral("第") + QString::fromUtf8(random.pick(kNumerals))
            + QStringLiteral("初级中学"),
        e.zxmc };
    const int years[3] = { 6, 3, 3 };
    int from = start;
    // The three periods run back to back, 6, 3 and 3 years, each from 1 September to 1 July.
    for (int i = 0; i < 3; ++i) {
        ResumeLine line;
        line.qsrq = QDate(from, 9, 1);
        line.zjrq = QDate(from + years[i], 7, 1);
        line.jl = places[i];
        line.rhzw = random.chance(0.15) ? QStringLiteral("班干部") : QStringLiteral("学生");
        // Each certifier's sex is drawn fresh and does not follow the examinee's.
        line.zmr = personName(random, random.chance(0.5));
        e.resume.push_back(line);
        from += years[i];
    }
    return e;
}

} // namespace zelmar::office
