#pragma once

// The small tag language of the examinee detail page templates (bmxx.htm, cjzyxx.htm,
// tjxx.htm). A template is HTML with tags "<#" class letter parameter end-mark; parsing turns
// it into a list of items, literal text or one tag each, once per template. Parsing never
// fails: a tag of an unknown class or letter, or one without its end mark, stays literal text.
//
// Patterns inside tags are filled by formatPattern, which cannot fail whatever the pattern
// holds: "%s" takes the next value (none left: empty), "%%" is one percent sign, every other
// character is copied. Values reach patterns already escaped for HTML (escapeHtml), so a name
// or remark that holds markup shows as text.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace zelmar {

enum class DetailTag {
    Literal, // StrParam is copied unchanged
    Field, // <#0 field >: a T_TDD field rendered by its catalogue type
    Remarks, // <#0:B>
    Scores, // <#0:C pattern #>
    CodeField, // <#0:D field#table >
    State, // <#0:S n >
    Features, // <#0:T>
    EquivalentScore, // <#0:X>
    StateValue, // <#0:Y>
    Preferences, // <#0:Z pattern##link pattern #>
    ExamInternal, // <#1F>
    ExamHistory, // <#1J>
    ExamStutter, // <#1K>
    ExamColourChart, // <#1P>
    ExamResult, // <#1R field >
    ExamField, // <#1S field >
    ExamSmell, // <#1X>
    ExamNormal, // <#1Y field >
    ExamRestrictedMajors, // <#1Z pattern #>
    Proficiency, // <#2 n >: IntParam 1..10 (0 outside)
    Photo, // <#3I>
    Resume, // <#3J pattern #>
    Title, // <#3T>
};

// A template item: the tag and its parameters (TDNHtmlItem).
struct TDNHtmlItem {
    DetailTag Tag = DetailTag::Literal;
    QString StrParam; // literal text, field name, pattern
    QString StrParam2; // the code table of <#0:D>, the link pattern of <#0:Z>
    int IntParam = 0;
};

struct DetailTemplate {
    std::vector<TDNHtmlItem> Items;
    bool NeedsExam = false; // a class 1 tag: the t_tjxx row is read
    bool NeedsProficiency = false; // a class 2 tag: T_KSHKCJ is read
    bool NeedsResume = false; // <#3J>
    bool NeedsPreferences = false; // <#0:Z>
};

DetailTemplate parseDetailTemplate(QStringView text);

// "%s" in order, "%%" as "%", all else literal; missing values are empty.
QString formatPattern(QStringView pattern, const QStringList& values);

// & < > " ' as entities.
QString escapeHtml(QStringView text);
// Escaped, with every line break ("\r\n", "\n" or "\r") turned into a new paragraph of the
// remarks box.
QString escapeHtmlLines(QStringView text);

} // namespace zelmar
