// Parsing of the detail page templates and the two text helpers every tag's output goes
// through: the formatter that cannot fail and the HTML escaping of data values.
#include "session/detail_template.h"

namespace zelmar {

namespace {

// Lookup result handed back to the parser. The parser uses `pattern` to pick the end mark and to
// decide whether the parameter is trimmed.
struct TagShape {
    DetailTag tag;
    bool pattern; // ends at "#>" and carries a pattern
};

// The tag of class `cls` and letter `letter` (upper case); false when there is none.
bool tagShape(QChar cls, QChar letter, TagShape* shape)
{
    // The parser calls this only with class '0', '1' or '3'. The letter is upper-cased first, so
    // "<#1f>" matches the same entry as "<#1F>".
    const char c = char(cls.unicode());
    const char l = char(letter.toUpper().unicode());
    // char() keeps only the low byte, so a letter above 127 is rejected here rather than risking a
    // match on a table letter after narrowing.
    if (letter.unicode() > 127)
        return false;
    struct Entry {
        char cls, letter;
        DetailTag tag;
        bool pattern;
    };
    // Each (class, letter) pair appears once among the 20 entries, so the first match found by the
    // linear search is the only one.
    static const Entry kTags[] = {
        { '0', 'B', DetailTag::Remarks, false },
        { '0', 'C', DetailTag::Scores, true },
        { '0', 'D', DetailTag::CodeField, false },
        { '0', 'S', DetailTag::State, false },
        { '0', 'T', DetailTag::Features, false },
        { '0', 'X', DetailTag::EquivalentScore, false },
        { '0', 'Y', DetailTag::StateValue, false },
        { '0', 'Z', DetailTag::Preferences, true },
        { '1', 'F', DetailTag::ExamInternal, false },
        { '1', 'J', DetailTag::ExamHistory, false },
        { '1', 'K', DetailTag::ExamStutter, false },
        { '1', 'P', DetailTag::ExamColourChart, false },
        { '1', 'R', DetailTag::ExamResult, false },
        { '1', 'S', DetailTag::ExamField, false },
        { '1', 'X', DetailTag::ExamSmell, false },
        { '1', 'Y', DetailTag::ExamNormal, false },
        { '1', 'Z', DetailTag::ExamRestrictedMajors, true },
        { '3', 'I', DetailTag::Photo, false },
        { '3', 'J', DetailTag::Resume, true },
        { '3', 'T', DetailTag::Title, false },
    };
    for (const Entry& e : kTags) {
        if (e.cls == c && e.letter == l) {
            *shape = { e.tag, e.pattern };
            return true;
        }
    }
    return false;
}

// Merges text into a preceding Literal item instead of adding a new one. Consecutive literal
// pieces, such as text before a rejected "<#" and the "<#" itself, therefore form one item. Empty
// text adds nothing.
void appendLiteral(DetailTemplate& t, QStringView text)
{
    if (text.isEmpty())
        return;
    if (!t.Items.empty() && t.Items.back().Tag == DetailTag::Literal) {
        t.Items.back().StrParam += text;
        return;
    }
    TDNHtmlItem item;
    item.StrParam = text.toString();
    t.Items.push_back(std::move(item));
}

} // namespace

// Scans left to right for "<#" and turns the text before each one into a literal. The class
// character decides how the tag is read: '0' followed by ':' takes a table letter, any other '0'
// is a Field whose parameter starts right after the '0', '1' and '3' take a table letter directly,
// and '2' is Proficiency. The parameter ends at the first ">" or, for a pattern tag, at the first
// "#>" after it.
DetailTemplate parseDetailTemplate(QStringView text)
{
    DetailTemplate t;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype start = text.indexOf(u"<#", pos);
        if (start < 0)
            break;
        appendLiteral(t, text.mid(pos, start - pos));
        // "<#" + class + letter at least; anything shorter or of another class is literal.
        const qsizetype clsAt = start + 2;
        // A "<#" at the very end gives QChar(), which matches no class and falls through as
        // literal.
        const QChar cls = clsAt < text.size() ? text.at(clsAt) : QChar();
        qsizetype paramAt = -1;
        TagShape shape { DetailTag::Literal, false };
        bool known = false;
        if (cls == u'0') {
            // Without both ':' and a letter after the '0', the plain Field form is used. For
            // example "<#0 f >" gives a Field with parameter " f ", which is trimmed later.
            if (clsAt + 2 < text.size() && text.at(clsAt + 1) == u':') {
                known = tagShape(cls, text.at(clsAt + 2), &shape);
                paramAt = clsAt + 3;
            } else {
                shape = { DetailTag::Field, false };
                known = true;
                paramAt = clsAt + 1;
            }
        } else if ((cls == u'1' || cls == u'3') && clsAt + 1 < text.size()) {
            known = tagShape(cls, text.at(clsAt + 1), &shape);
            paramAt = clsAt + 2;
        } else if (cls == u'2') {
            shape = { DetailTag::Proficiency, false };
            known = true;
            paramAt = clsAt + 1;
        }
        // The search starts at paramAt, so the first end mark after the tag head closes the tag. A
        // ">" inside a "#>" tag does not end it: "<#0:C a>b #>" has parameter " a>b ".
        const qsizetype end = known ? text.indexOf(shape.pattern ? u"#>" : u">", paramAt) : -1;
        if (end < 0) {
            // Not a tag we know, or no end mark: the "<#" is text and scanning goes on after it.
            appendLiteral(t, text.mid(start, 2));
            pos = start + 2;
            continue;
        }
        const QStringView param = text.mid(paramAt, end - paramAt);
        // Skips the end mark: two characters for "#>", one for ">".
        pos = end + (shape.pattern ? 2 : 1);
        TDNHtmlItem item;
        item.Tag = shape.tag;
        switch (shape.tag) {
        case DetailTag::CodeField: {
            // Splits at the first '#' and trims both parts: "<#0:D f # t>" gives StrParam "f" and
            // StrParam2 "t". Without a '#', StrParam2 stays empty.
            const qsizetype hash = param.indexOf(u'#');
            item.StrParam = (hash < 0 ? param : param.left(hash)).trimmed().toString();
            item.StrParam2 = hash < 0 ? QString() : param.mid(hash + 1).trimmed().toString();
            break;
        }
        case DetailTag::Preferences: {
            // Splits at the first "##" without trimming, so pattern spacing is kept; the part
            // after the split is the link pattern.
            const qsizetype split = param.indexOf(u"##");
            item.StrParam = (split < 0 ? param : param.left(split)).toString();
            item.StrParam2 = split < 0 ? QString() : param.mid(split + 2).toString();
            break;
        }
        case DetailTag::State:
        case DetailTag::Proficiency: {
            // State keeps any integer and gives 0 for unreadable text. Proficiency gives 1 for an
            // empty or unreadable parameter, the number for 1..10, and 0 otherwise: "<#2>" gives
            // 1, "<#2 7 >" gives 7, "<#2 12>" gives 0.
            bool ok = false;
            const int n = param.trimmed().toInt(&ok);
            if (shape.tag == DetailTag::State)
                item.IntParam = ok ? n : 0;
            else
                item.IntParam = !ok ? 1 : (n >= 1 && n <= 10 ? n : 0);
            break;
        }
        default:
            // Pattern parameters keep their spaces; the other parameters are field names and are
            // trimmed.
            item.StrParam = shape.pattern ? param.toString() : param.trimmed().toString();
            break;
        }
        // The Needs flags are set only for tags that parsed, so a rejected "<#1" without an end
        // mark does not ask for its data.
        if (cls == u'1')
            t.NeedsExam = true;
        if (cls == u'2')
            t.NeedsProficiency = true;
        if (shape.tag == DetailTag::Resume)
            t.NeedsResume = true;
        if (shape.tag == DetailTag::Preferences)
            t.NeedsPreferences = true;
        t.Items.push_back(std::move(item));
    }
    // The tail after the last tag or rejected "<#" is literal; for text with no "<#" at all, this
    // is the whole text.
    appendLiteral(t, text.mid(pos));
    return t;
}

// A '%' at the end, or before any character other than 's', 'S' or '%', is copied unchanged:
// "100%x" stays "100%x". `next` counts every "%s", even past the end of `values`, so extra
// placeholders give empty text.
QString formatPattern(QStringView pattern, const QStringList& values)
{
    QString out;
    out.reserve(pattern.size() + 64);
    qsizetype next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'%' && i + 1 < pattern.size()) {
            const QChar d = pattern.at(i + 1);
            if (d == u's' || d == u'S') {
                if (next < values.size())
                    out += values.at(next);
                ++next;
                ++i;
                continue;
            }
            if (d == u'%') {
                out += u'%';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Works one character at a time; every character other than the five listed in the header,
// non-ASCII included, is copied. The reservation only fits input with nothing to escape.
QString escapeHtml(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString escapeHtmlLines(QStringView text)
{
    // Each break closes the current paragraph and opens a new one, so the result balances only
    // when placed inside an open paragraph.
    static const QString kBreak = QStringLiteral("</p><p class=kvtabledefault>");
    QString out;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        out += escapeHtml(text.mid(from, i - from));
        out += kBreak;
        // A "\r\n" pair counts as one break. "a\r\nb" gives one break; "a\n\nb" gives two, with an
        // empty paragraph between them.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        from = i + 1;
    }
    out += escapeHtml(text.mid(from));
    return out;
}

} // namespace zelmar
