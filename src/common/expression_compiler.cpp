/*
 * Compiles a user expression into a parameterised SQLite fragment. tokenize turns the text into
 * tokens, and the recursive-descent Parser builds a Node tree whose types are inferred against the
 * table's ExpressionColumns. The Renderer then writes that tree as SqlFragment text, with
 * constants bound as values. compileJetExpression drives these steps and refuses results nested
 * too deeply for SQLite's parser. registerExpressionFunctions installs jet_div, jet_add and
 * jet_strcomp on a connection, so SQL calling them must run on a connection where it was called
 * first.
 */
#include "common/expression_compiler.h"

#include "common/column_types.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace zelmar {

// ---------------------------------------------------------------------------------------
// Values and statements

void bindFragmentValues(Statement& statement, const QVariantList& values)
{
    // The i-th value goes to parameter i + 1, because SQLite parameters are 1-based; the values
    // must be in the order the renderer bound the constants.
    for (int i = 0; i < values.size(); ++i)
        statement.bind(i + 1, values.at(i));
}

int execFragment(Database& db, const SqlFragment& fragment)
{
    Statement st(db, fragment.sql);
    bindFragmentValues(st, fragment.values);
    return st.exec();
}

QString jetQuote(const QString& text)
{
    // Each inner quote is doubled before the text is wrapped, so a"b becomes "a""b".
    QString doubled = text;
    doubled.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

ExpressionColumns ExpressionColumns::fromTable(Database& db, const QString& table)
{
    ExpressionColumns result;
    // An empty stored name means no such table; this is reported as a DatabaseError, not an
    // ExpressionError.
    const QString stored = db.storedTableName(table);
    if (stored.isEmpty())
        throw DatabaseError(QStringLiteral("表 %1 不存在").arg(table));
    result.m_table = stored;
    for (const Database::Column& c : db.columns(stored)) {
        const ColumnType type = parseDeclaredType(c.declaredType);
        // Declared kinds outside these five stay Unknown, so the parser cannot tell text from
        // number for such columns. DateTime counts as a number.
        ExprType t = ExprType::Unknown;
        switch (type.kind) {
        case ColumnKind::Code:
        case ColumnKind::Text:
            t = ExprType::Text;
            break;
        case ColumnKind::Integer:
        case ColumnKind::Real:
        case ColumnKind::DateTime:
            t = ExprType::Number;
            break;
        default:
            break;
        }
        result.add(c.name, t);
    }
    return result;
}

void ExpressionColumns::add(const QString& name, ExprType type)
{
    // The key is upper-cased so lookups ignore case, while the declared spelling is kept for
    // rendering. A second column differing only in case replaces the first.
    m_columns.insert(name.toUpper(), Column { name, type });
}

const ExpressionColumns::Column* ExpressionColumns::find(const QString& name) const
{
    const auto it = m_columns.constFind(name.toUpper());
    // The pointer refers into the hash, so it must not be kept across a later add.
    return it == m_columns.constEnd() ? nullptr : &it.value();
}

// ---------------------------------------------------------------------------------------
// Tokens

namespace {

enum class Tok { End, Number, String, Name, Op, LParen, RParen, Comma };

struct Token {
    Tok kind = Tok::End;
    QString text; // name (upper-cased for words), operator, or string value
    QString original; // the name as written
    // On Name tokens this is a flag: 1 when the name was bracketed or qualified and so can only be
    // a column, 0 for a bare name that may be a keyword or function.
    double number = 0;
    bool integral = false;
    int pos = 0; // 1-based character position
};

// Only ASCII letters and underscore start a name; any other letter falls through to readOperator
// and is refused there.
bool isNameStart(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || c == QLatin1Char('_');
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Every failure found while tokenizing or parsing leaves through here as an ExpressionError.
[[noreturn]] void fail(const QString& message)
{
    throw ExpressionError(message);
}

// A number from `i` on into `t`; returns where it ends.
int readNumber(const QString& s, int i, Token& t)
{
    const int n = int(s.size());
    const int pos = t.pos;
    int j = i;
    while (j < n && isDigit(s.at(j)))
        ++j;
    bool integral = true;
    if (j < n && s.at(j) == QLatin1Char('.')) {
        integral = false;
        ++j;
        while (j < n && isDigit(s.at(j)))
            ++j;
    }
    // An exponent is taken only when a digit follows e and its optional sign. In 2e the e is left
    // unread and then refused by the glued-name check below.
    if (j < n && (s.at(j) == QLatin1Char('e') || s.at(j) == QLatin1Char('E'))) {
        int k = j + 1;
        if (k < n && (s.at(k) == QLatin1Char('+') || s.at(k) == QLatin1Char('-')))
            ++k;
        if (k < n && isDigit(s.at(k))) {
            integral = false;
            j = k;
            while (j < n && isDigit(s.at(j)))
                ++j;
        }
    }
    // A number glued to a name, as in 3abc or 1.5x, is refused rather than split into two tokens.
    if (j < n && isNameChar(s.at(j)))
        fail(QStringLiteral("表达式第 %1 个字符处的数字写法不正确").arg(pos));
    bool ok = false;
    t.kind = Tok::Number;
    // Only the scanned characters are converted; an overflowing text such as 1e999 fails either
    // the ok check or the finiteness check.
    t.number = s.mid(i, j - i).toDouble(&ok);
    if (!ok || !std::isfinite(t.number))
        fail(QStringLiteral("表达式第 %1 个字符处的数字超出范围").arg(pos));
    // A literal like 12345678901234567890 has no dot or exponent but exceeds the bound, so it
    // stays a double instead of being cast to qint64 in parsePrimary.
    t.integral = integral && std::fabs(t.number) < 9007199254740992.0;
    return j;
}

// A quoted text from `i` on (its quote doubled inside) into `t`; returns where it ends.
int readString(const QString& s, int i, Token& t)
{
    const int n = int(s.size());
    const int pos = t.pos;
    const QChar c = s.at(i);
    QString value;
    int j = i + 1;
    bool closed = false;
    // Either quote opens a text, and only the same character closes it. A doubled one inside
    // stands for itself, so 'it''s' gives it's, and "a'b" keeps its apostrophe.
    while (j < n) {
        if (s.at(j) == c) {
            if (j + 1 < n && s.at(j + 1) == c) {
                value += c;
                j += 2;
                continue;
            }
            closed = true;
            ++j;
            break;
        }
        value += s.at(j++);
    }
    // An unclosed text is reported at the position of its opening quote.
    if (!closed)
        fail(QStringLiteral("表达式第 %1 个字符处的文字常量没有结束引号").arg(pos));
    t.kind = Tok::String;
    t.text = value;
    return j;
}

// A field name from `i` on into `t`; returns where it ends.
int readName(const QString& s, int i, Token& t)
{
    const int n = int(s.size());
    const int pos = t.pos;
    // name, [name], qualifier.name, qualifier.[name]
    QString parts[2];
    int count = 0;
    bool bracketed = false;
    int j = i;
    while (true) {
        QString part;
        // Brackets only delimit the name; the inside must still be a plain identifier, so [first
        // name] is refused.
        if (j < n && s.at(j) == QLatin1Char('[')) {
            const int close = int(s.indexOf(QLatin1Char(']'), j + 1));
            if (close < 0)
                fail(QStringLiteral("表达式第 %1 个字符处的 [ 没有对应的 ]").arg(j + 1));
            part = s.mid(j + 1, close - j - 1);
            bracketed = true;
            if (part.isEmpty() || !isNameStart(part.at(0))
                || std::any_of(part.begin(), part.end(), [](QChar ch) { return !isNameChar(ch); }))
                fail(QStringLiteral("表达式第 %1 个字符处的字段名 [%2] 不正确").arg(j + 1).arg(part));
            j = close + 1;
        } else if (j < n && isNameStart(s.at(j))) {
            const int start = j;
            while (j < n && isNameChar(s.at(j)))
                ++j;
            part = s.mid(start, j - start);
        } else {
            fail(QStringLiteral("表达式第 %1 个字符处应为字段名").arg(j + 1));
        }
        // A third part as in a.b.c is refused. A trailing dot as in t_tdd. fails above, because no
        // field name follows.
        if (count == 2)
            fail(QStringLiteral("表达式第 %1 个字符处的名称不正确").arg(pos));
        parts[count++] = part;
        if (j < n && s.at(j) == QLatin1Char('.')) {
            ++j;
            continue;
        }
        break;
    }
    t.kind = Tok::Name;
    if (count == 2) {
        // Only t_tdd may qualify a name, compared ignoring case. The prefix is then dropped, and
        // the column is looked up like a bare one.
        if (parts[0].compare(QLatin1String("t_tdd"), Qt::CaseInsensitive) != 0)
            fail(QStringLiteral("表达式只能使用考生表的字段，不能使用 %1.%2").arg(parts[0], parts[1]));
        t.original = parts[1];
        t.number = 1; // qualified: a column, never a word
    } else {
        t.original = parts[0];
        t.number = bracketed ? 1 : 0; // [NAME] is a column, never a word
    }
    // text is upper-cased for keyword and function matching, while original keeps the spelling for
    // column lookup and messages.
    t.text = t.original.toUpper();
    return j;
}

// An operator, a parenthesis or a comma at `i` into `t`.
void readOperator(const QString& s, int i, Token& t)
{
    const int n = int(s.size());
    const int pos = t.pos;
    const QChar c = s.at(i);
    t.kind = Tok::Op;
    if (c == QLatin1Char('(')) {
        t.kind = Tok::LParen;
    } else if (c == QLatin1Char(')')) {
        t.kind = Tok::RParen;
    } else if (c == QLatin1Char(',')) {
        t.kind = Tok::Comma;
    } else if (c == QLatin1Char('<') && i + 1 < n
        && (s.at(i + 1) == QLatin1Char('>') || s.at(i + 1) == QLatin1Char('='))) {
        t.text = s.mid(i, 2);
    } else if (c == QLatin1Char('>') && i + 1 < n && s.at(i + 1) == QLatin1Char('=')) {
        t.text = s.mid(i, 2);
    } else if (QStringLiteral("+-*/\\&=<>").contains(c)) {
        t.text = QString(c);
    } else {
        fail(QStringLiteral("表达式第 %1 个字符处不允许出现 \"%2\"").arg(pos).arg(c));
    }
    // Parentheses and the comma get their character as text too, because tokenize advances by the
    // length of text.
    if (t.text.isEmpty())
        t.text = QString(c);
}

std::vector<Token> tokenize(const QString& s)
{
    std::vector<Token> out;
    int i = 0;
    const int n = int(s.size());
    while (i < n) {
        const QChar c = s.at(i);
        const int pos = i + 1;
        if (c.isSpace()) {
            ++i;
            continue;
        }
        Token t;
        t.pos = pos;
        // Only one expression is allowed, so a semicolon is refused outright rather than left to
        // the parser.
        if (c == QLatin1Char(';'))
            fail(QStringLiteral("表达式第 %1 个字符处不允许出现分号：只能是一个表达式").arg(pos));
        if ((c == QLatin1Char('-') && i + 1 < n && s.at(i + 1) == QLatin1Char('-'))
            || (c == QLatin1Char('/') && i + 1 < n && s.at(i + 1) == QLatin1Char('*')))
            fail(QStringLiteral("表达式第 %1 个字符处不允许出现注释").arg(pos));
        // A leading dot counts as a number only before a digit: .5 is a number, while a lone dot
        // falls to readOperator and is refused.
        if (isDigit(c) || (c == QLatin1Char('.') && i + 1 < n && isDigit(s.at(i + 1)))) {
            i = readNumber(s, i, t);
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            i = readString(s, i, t);
        } else if (isNameStart(c) || c == QLatin1Char('[')) {
            i = readName(s, i, t);
        } else {
            readOperator(s, i, t);
            i += int(t.text.size());
        }
        out.push_back(t);
    }
    // The End token, placed one past the last character, lets peek always find a token and gives
    // unexpected a position to report.
    Token end;
    end.pos = n + 1;
    out.push_back(end);
    return out;
}

// ---------------------------------------------------------------------------------------
// Syntax tree

enum class NodeKind {
    Number,
    String,
    Null,
    Bool,
    Column,
    Unary,
    Binary,
    Compare,
    IsNull,
    Like,
    Between,
    In,
    Logic,
    Not,
    Call
};

// The type is inferred bottom-up while parsing. op holds an operator or function name, value holds
// a constant or a column name, and args owns the operands in order.
struct Node {
    NodeKind kind;
    ExprType type = ExprType::Unknown;
    QString op; // operator or function name (upper case)
    QVariant value;
    bool negated = false;
    std::vector<std::unique_ptr<Node>> args;
};
using NodePtr = std::unique_ptr<Node>;

NodePtr makeNode(NodeKind kind, ExprType type)
{
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->type = type;
    return n;
}

// These words are used only for messages: a bare SQL keyword where a field or function was
// expected gets a clearer error. A real column with such a name is still accepted, because column
// lookup comes first.
const QSet<QString>& sqlWords()
{
    static const QSet<QString> words = { QStringLiteral("SELECT"), QStringLiteral("FROM"), QStringLiteral("WHERE"),
        QStringLiteral("UPDATE"), QStringLiteral("DELETE"), QStringLiteral("INSERT"), QStringLiteral("DROP"),
        QStringLiteral("CREATE"), QStringLiteral("ALTER"), QStringLiteral("UNION"), QStringLiteral("JOIN"),
        QStringLiteral("INTO"), QStringLiteral("SET"), QStringLiteral("EXISTS"), QStringLiteral("VALUES"),
        QStringLiteral("ATTACH"), QStringLiteral("DETACH"), QStringLiteral("PRAGMA"), QStringLiteral("GROUP"),
        QStringLiteral("ORDER"), QStringLiteral("HAVING"), QStringLiteral("AS"), QStringLiteral("ON"),
        QStringLiteral("TABLE"), QStringLiteral("REPLACE"), QStringLiteral("VACUUM") };
    return words;
}

struct FunctionDef {
    int minArgs;
    int maxArgs;
};

// Maps each supported function to its allowed range of argument counts; any other bare name
// followed by ( is refused in parseName.
const QHash<QString, FunctionDef>& functions()
{
    static const QHash<QString, FunctionDef> table = {
        { QStringLiteral("IIF"), { 3, 3 } },
        { QStringLiteral("INSTR"), { 2, 4 } },
        { QStringLiteral("STRCOMP"), { 2, 3 } },
        { QStringLiteral("CSTR"), { 1, 1 } },
        { QStringLiteral("LEFT"), { 2, 2 } },
        { QStringLiteral("MID"), { 2, 3 } },
        { QStringLiteral("LEN"), { 1, 1 } },
        { QStringLiteral("LTRIM"), { 1, 1 } },
        { QStringLiteral("RTRIM"), { 1, 1 } },
        { QStringLiteral("TRIM"), { 1, 1 } },
        { QStringLiteral("UCASE"), { 1, 1 } },
        { QStringLiteral("LCASE"), { 1, 1 } },
        { QStringLiteral("INT"), { 1, 1 } },
        { QStringLiteral("ABS"), { 1, 1 } },
        { QStringLiteral("NOW"), { 0, 0 } },
    };
    return table;
}

bool isNumeric(ExprType t)
{
    return t == ExprType::Number || t == ExprType::Boolean;
}

// Precedence from loosest to tightest: OR, AND, NOT, comparisons with IS/LIKE/BETWEEN/IN, &, + and
// -, MOD, \, * and /, then the unary sign. Each level parses the next tighter one and loops, so
// operators on a level associate left: 1-2-3 is (1-2)-3.
class Parser {
public:
    Parser(const std::vector<Token>& tokens, const ExpressionColumns& columns)
        : m_tokens(tokens)
        , m_columns(columns)
    {
    }

    NodePtr parseAll()
    {
        NodePtr n = parseOr();
        // Anything left after a complete expression, such as the ) in a+b), is reported at its
        // position.
        if (peek().kind != Tok::End)
            unexpected("运算符或表达式结束");
        return n;
    }

private:
    const Token& peek() const { return m_tokens[m_pos]; }
    const Token& take() { return m_tokens[m_pos++]; }
    // Requiring number == 0 skips bracketed or qualified names, so [AND] is always a column and
    // never the keyword.
    bool word(const char* w) const
    {
        return peek().kind == Tok::Name && peek().number == 0 && peek().text == QLatin1String(w);
    }
    bool wordAt(size_t offset, const char* w) const
    {
        const size_t p = m_pos + offset;
        return p < m_tokens.size() && m_tokens[p].kind == Tok::Name && m_tokens[p].number == 0
            && m_tokens[p].text == QLatin1String(w);
    }
    bool op(const char* o) const { return peek().kind == Tok::Op && peek().text == QLatin1String(o); }

    [[noreturn]] void unexpected(const char* expected) const
    {
        const Token& t = peek();
        if (t.kind == Tok::End)
            fail(QStringLiteral("表达式不完整：结尾处应为%1").arg(QString::fromUtf8(expected)));
        fail(QStringLiteral("表达式语法错误：第 %1 个字符处应为%2").arg(t.pos).arg(QString::fromUtf8(expected)));
    }

    // Only the prefix-recursive forms call this: NOT, the unary sign, parentheses, IN lists and
    // calls. Binary chains loop without recursion, so a+b+c adds no depth here and is bounded
    // later by renderedDepth.
    void enter()
    {
        if (++m_depth > kMaxExpressionDepth)
            fail(QStringLiteral("表达式嵌套层次过多"));
    }
    void leave() { --m_depth; }

    NodePtr logic(const char* name, NodePtr a, NodePtr b)
    {
        auto n = makeNode(NodeKind::Logic, ExprType::Boolean);
        n->op = QString::fromLatin1(name);
        n->args.push_back(std::move(a));
        n->args.push_back(std::move(b));
        return n;
    }

    NodePtr parseOr()
    {
        NodePtr left = parseAnd();
        // OR and AND build left-leaning Logic nodes, which the renderer flattens again into one
        // parenthesised chain.
        while (word("OR")) {
            take();
            left = logic("OR", std::move(left), parseAnd());
        }
        return left;
    }

    NodePtr parseAnd()
    {
        NodePtr left = parseNot();
        while (word("AND")) {
            take();
            left = logic("AND", std::move(left), parseNot());
        }
        return left;
    }

    NodePtr parseNot()
    {
        // NOT binds looser than comparisons, so NOT a = b means NOT (a = b).
        if (word("NOT")) {
            take();
            enter();
            auto n = makeNode(NodeKind::Not, ExprType::Boolean);
            n->args.push_back(parseNot());
            leave();
            return n;
        }
        return parseCompare();
    }

    NodePtr parseCompare()
    {
        NodePtr left = parseConcat();
        while (true) {
            // Comparisons chain left to right: a < b < c compares the Boolean result of a < b with
            // c.
            if (peek().kind == Tok::Op && (op("=") || op("<>") || op("<") || op(">") || op("<=") || op(">="))) {
                auto n = makeNode(NodeKind::Compare, ExprType::Boolean);
                n->op = take().text;
                n->args.push_back(std::move(left));
                n->args.push_back(parseConcat());
                left = std::move(n);
                continue;
            }
            if (word("IS")) {
                take();
                auto n = makeNode(NodeKind::IsNull, ExprType::Boolean);
                if (word("NOT")) {
                    take();
                    n->negated = true;
                }
                // IS takes only NULL or NOT NULL after it, so IS TRUE is refused.
                if (!word("NULL"))
                    unexpected(" NULL");
                take();
                n->args.push_back(std::move(left));
                left = std::move(n);
                continue;
            }
            bool negated = false;
            // NOT is consumed here only when LIKE, BETWEEN or IN follows. Otherwise the loop ends
            // with NOT still unread, and a NOT b fails at NOT in parseAll.
            if (word("NOT") && (wordAt(1, "LIKE") || wordAt(1, "BETWEEN") || wordAt(1, "IN"))) {
                take();
                negated = true;
            }
            if (word("LIKE")) {
                take();
                auto n = makeNode(NodeKind::Like, ExprType::Boolean);
                n->negated = negated;
                n->args.push_back(std::move(left));
                n->args.push_back(parseConcat());
                left = std::move(n);
                continue;
            }
            if (word("BETWEEN")) {
                take();
                auto n = makeNode(NodeKind::Between, ExprType::Boolean);
                n->negated = negated;
                n->args.push_back(std::move(left));
                n->args.push_back(parseConcat());
                // The bounds are parsed at the & level, below AND, so this AND is left for
                // BETWEEN. a BETWEEN 1 AND 2 AND b therefore reads as (a BETWEEN 1 AND 2) AND b.
                if (!word("AND"))
                    unexpected(" AND");
                take();
                n->args.push_back(parseConcat());
                left = std::move(n);
                continue;
            }
            if (word("IN")) {
                take();
                auto n = makeNode(NodeKind::In, ExprType::Boolean);
                n->negated = negated;
                n->args.push_back(std::move(left));
                if (peek().kind != Tok::LParen)
                    unexpected(" (");
                take();
                enter();
                while (true) {
                    // List items are full expressions, so x IN (1, a OR b) parses. args also holds
                    // the left operand, so at most 999 items pass the check.
                    n->args.push_back(parseOr());
                    if (n->args.size() > 1000)
                        fail(QStringLiteral("IN 列表过长"));
                    if (peek().kind == Tok::Comma) {
                        take();
                        continue;
                    }
                    break;
                }
                leave();
                if (peek().kind != Tok::RParen)
                    unexpected(" )");
                take();
                left = std::move(n);
                continue;
            }
            return left;
        }
    }

    // & always gives Text. + gives Null when either side is the NULL constant, Text for two texts,
    // Number when either side is numeric, and otherwise Unknown, as for two Unknown columns. The
    // remaining operators give Number.
    NodePtr binary(const QString& o, NodePtr a, NodePtr b)
    {
        auto n = makeNode(NodeKind::Binary, ExprType::Number);
        n->op = o;
        if (o == QLatin1String("&")) {
            n->type = ExprType::Text;
        } else if (o == QLatin1String("+")) {
            const ExprType x = a->type, y = b->type;
            if (x == ExprType::Null || y == ExprType::Null)
                n->type = ExprType::Null;
            else if (x == ExprType::Text && y == ExprType::Text)
                n->type = ExprType::Text;
            else if (isNumeric(x) || isNumeric(y))
                n->type = ExprType::Number;
            else
                n->type = ExprType::Unknown;
        } else if (o == QLatin1String("/") || o == QLatin1String("\\") || o == QLatin1String("MOD")) {
            // Only a literal zero divisor is caught here, including one in parentheses, since
            // parentheses add no node. A divisor computed at run time reaches jet_div for /, which
            // raises its own error.
            if (b->kind == NodeKind::Number && b->value.toDouble() == 0)
                fail(QStringLiteral("表达式中出现了除数为零的运算"));
        }
        n->args.push_back(std::move(a));
        n->args.push_back(std::move(b));
        return n;
    }

    NodePtr parseConcat()
    {
        NodePtr left = parseAdd();
        while (op("&")) {
            take();
            left = binary(QStringLiteral("&"), std::move(left), parseAdd());
        }
        return left;
    }

    NodePtr parseAdd()
    {
        NodePtr left = parseMod();
        while (op("+") || op("-")) {
            const QString o = take().text;
            left = binary(o, std::move(left), parseMod());
        }
        return left;
    }

    NodePtr parseMod()
    {
        NodePtr left = parseIntDiv();
        while (word("MOD")) {
            take();
            left = binary(QStringLiteral("MOD"), std::move(left), parseIntDiv());
        }
        return left;
    }

    NodePtr parseIntDiv()
    {
        NodePtr left = parseMul();
        while (op("\\")) {
            take();
            left = binary(QStringLiteral("\\"), std::move(left), parseMul());
        }
        return left;
    }

    NodePtr parseMul()
    {
        NodePtr left = parseUnary();
        while (op("*") || op("/")) {
            const QString o = take().text;
            left = binary(o, std::move(left), parseUnary());
        }
        return left;
    }

    NodePtr parseUnary()
    {
        // A leading + is dropped from the tree, while - becomes a Unary node. Signs bind tightest,
        // so -a MOD b negates only a.
        if (op("-") || op("+")) {
            const QString o = take().text;
            enter();
            NodePtr operand = parseUnary();
            leave();
            if (o == QLatin1String("+"))
                return operand;
            auto n = makeNode(NodeKind::Unary, ExprType::Number);
            n->op = o;
            n->args.push_back(std::move(operand));
            return n;
        }
        return parsePrimary();
    }

    NodePtr parsePrimary()
    {
        const Token& t = peek();
        switch (t.kind) {
        case Tok::Number: {
            take();
            auto n = makeNode(NodeKind::Number, ExprType::Number);
            // Integral literals are stored as qint64 so they bind as integers; all others bind as
            // doubles.
            n->value = t.integral ? QVariant(qint64(t.number)) : QVariant(t.number);
            return n;
        }
        case Tok::String: {
            take();
            auto n = makeNode(NodeKind::String, ExprType::Text);
            n->value = t.text;
            return n;
        }
        case Tok::LParen: {
            take();
            enter();
            // A parenthesis opening with SELECT is refused as a subquery before it is parsed;
            // other SQL words are caught in parseName.
            if (word("SELECT"))
                fail(QStringLiteral("表达式中不允许使用子查询"));
            NodePtr inner = parseOr();
            leave();
            if (peek().kind != Tok::RParen)
                unexpected(" )");
            take();
            return inner;
        }
        case Tok::Name:
            return parseName();
        default:
            unexpected("字段、常量或函数");
        }
    }

    NodePtr parseName()
    {
        const Token t = take();
        const bool qualified = t.number != 0;
        // Only a bare name before ( is taken as a call. A bracketed or qualified name is looked up
        // as a column, and the ( after it then fails in the caller.
        if (!qualified && peek().kind == Tok::LParen) {
            const auto it = functions().constFind(t.text);
            if (it == functions().constEnd()) {
                if (sqlWords().contains(t.text))
                    fail(QStringLiteral("表达式中不允许使用 SQL 语句成分 %1").arg(t.original));
                fail(QStringLiteral("表达式中的函数 %1 不受支持").arg(t.original));
            }
            take();
            enter();
            auto n = makeNode(NodeKind::Call, ExprType::Unknown);
            n->op = t.text;
            if (peek().kind != Tok::RParen) {
                while (true) {
                    n->args.push_back(parseOr());
                    if (peek().kind == Tok::Comma) {
                        take();
                        continue;
                    }
                    break;
                }
            }
            leave();
            if (peek().kind != Tok::RParen)
                unexpected(" ) 或 ,");
            take();
            const int count = int(n->args.size());
            // The argument count is checked after the whole list is parsed, so an error inside an
            // argument is reported first.
            if (count < it->minArgs || count > it->maxArgs)
                fail(QStringLiteral("函数 %1 的参数个数不正确").arg(t.original));
            typeCall(*n);
            return n;
        }
        // NULL, TRUE and FALSE are constants only when bare, so [NULL] looks up a column.
        if (!qualified) {
            if (t.text == QLatin1String("NULL"))
                return makeNode(NodeKind::Null, ExprType::Null);
            if (t.text == QLatin1String("TRUE") || t.text == QLatin1String("FALSE")) {
                auto n = makeNode(NodeKind::Bool, ExprType::Boolean);
                n->value = t.text == QLatin1String("TRUE");
                return n;
            }
        }
        const ExpressionColumns::Column* column = m_columns.find(t.original);
        if (!column) {
            if (!qualified && sqlWords().contains(t.text))
                fail(QStringLiteral("表达式中不允许使用 SQL 语句成分 %1").arg(t.original));
            fail(QStringLiteral("表达式中的字段 %1 不存在").arg(t.original));
        }
        auto n = makeNode(NodeKind::Column, column->type);
        n->value = column->name;
        return n;
    }

    // IIF takes its type from its branches: equal types keep theirs, a NULL branch yields the
    // other, two numeric kinds give Number, and anything else gives Unknown. INSTR, STRCOMP, LEN,
    // INT, ABS and NOW are numbers; the remaining functions give Text.
    static void typeCall(Node& n)
    {
        const QString& f = n.op;
        if (f == QLatin1String("IIF")) {
            const ExprType a = n.args[1]->type, b = n.args[2]->type;
            if (a == b)
                n.type = a;
            else if (a == ExprType::Null)
                n.type = b;
            else if (b == ExprType::Null)
                n.type = a;
            else if (isNumeric(a) && isNumeric(b))
                n.type = ExprType::Number;
            else
                n.type = ExprType::Unknown;
        } else if (f == QLatin1String("INSTR") || f == QLatin1String("STRCOMP") || f == QLatin1String("LEN")
            || f == QLatin1String("INT") || f == QLatin1String("ABS") || f == QLatin1String("NOW")) {
            n.type = ExprType::Number;
        } else {
            n.type = ExprType::Text;
        }
        // The third argument of STRCOMP picks the comparison when the SQL is written, so it must
        // be the literal 0 or 1; renderCall reads it from the node's value.
        if (f == QLatin1String("STRCOMP") && n.args.size() == 3) {
            const Node& flag = *n.args[2];
            if (flag.kind != NodeKind::Number || (flag.value.toDouble() != 0 && flag.value.toDouble() != 1))
                fail(QStringLiteral("函数 StrComp 的比较方式只能是常数 0 或 1"));
        }
    }

    const std::vector<Token>& m_tokens;
    const ExpressionColumns& m_columns;
    size_t m_pos = 0;
    int m_depth = 0;
};

// ---------------------------------------------------------------------------------------
// Rendering

enum class Want { Any, Number, Bool };

// Turns a Node tree into SQL. The want argument says what the caller needs, so a Boolean (1 or 0
// in SQLite) wanted as a number is negated into -1 or 0.
class Renderer {
public:
    explicit Renderer(const QString& table)
        : m_table(table)
    {
    }

    SqlFragment render(const Node& n, Want want)
    {
        SqlFragment f;
        if (want == Want::Number && n.type == ExprType::Boolean) {
            // The dialect's True is -1.
            f << QStringLiteral("(-") << render(n, Want::Any) << QStringLiteral(")");
            return f;
        }
        switch (n.kind) {
        case NodeKind::Number:
        case NodeKind::String:
            // Constants become bound parameters rather than SQL text, so texts never need quoting
            // here.
            f.bind(n.value);
            break;
        case NodeKind::Null:
            f << QStringLiteral("NULL");
            break;
        case NodeKind::Bool:
            f << (n.value.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
            break;
        case NodeKind::Column:
            f << m_table << QStringLiteral(".\"") << n.value.toString() << QStringLiteral("\"");
            break;
        case NodeKind::Unary:
            f << QStringLiteral("(-") << render(*n.args[0], Want::Number) << QStringLiteral(")");
            break;
        case NodeKind::Binary:
            renderBinary(n, f);
            break;
        case NodeKind::Compare:
            // Both sides are wanted as numbers, so a Boolean operand compares as -1 or 0. TRUE on
            // either side renders as (-1).
            f << QStringLiteral("(") << render(*n.args[0], Want::Number) << QLatin1Char(' ') << n.op << QLatin1Char(' ')
              << render(*n.args[1], Want::Number) << QStringLiteral(")");
            break;
        case NodeKind::IsNull:
            f << QStringLiteral("(") << render(*n.args[0], Want::Any)
              << (n.negated ? QStringLiteral(" IS NOT NULL)") : QStringLiteral(" IS NULL)"));
            break;
        case NodeKind::Like:
            f << QStringLiteral("(") << render(*n.args[0], Want::Any)
              << (n.negated ? QStringLiteral(" NOT LIKE ") : QStringLiteral(" LIKE ")) << render(*n.args[1], Want::Any)
              << QStringLiteral(")");
            break;
        case NodeKind::Between:
            f << QStringLiteral("(") << render(*n.args[0], Want::Number)
              << (n.negated ? QStringLiteral(" NOT BETWEEN ") : QStringLiteral(" BETWEEN "))
              << render(*n.args[1], Want::Number) << QStringLiteral(" AND ") << render(*n.args[2], Want::Number)
              << QStringLiteral(")");
            break;
        case NodeKind::In:
            f << QStringLiteral("(") << render(*n.args[0], Want::Number)
              << (n.negated ? QStringLiteral(" NOT IN (") : QStringLiteral(" IN ("));
            for (size_t i = 1; i < n.args.size(); ++i) {
                if (i > 1)
                    f << QStringLiteral(", ");
                f << render(*n.args[i], Want::Number);
            }
            f << QStringLiteral("))");
            break;
        case NodeKind::Logic:
            f << QStringLiteral("(") << infix(n) << QStringLiteral(")");
            break;
        case NodeKind::Not:
            // The operand is wanted as a Bool, so it stays 1 or 0 for SQLite's NOT.
            f << QStringLiteral("(NOT ") << render(*n.args[0], Want::Bool) << QStringLiteral(")");
            break;
        case NodeKind::Call:
            renderCall(n, f);
            break;
        }
        return f;
    }

private:
    // Operators that render infix, and the class of those that chain without parentheses
    // (same precedence, left-associative): "+"/"-" with each other, "*" with "*", "||" with "||".
    static int chainClass(const Node& n)
    {
        // 0 means the node renders with its own parentheses. AND is 4 and OR is 5. + of two Text
        // operands is 3 and renders as ||. + with an Unknown result is 0, so it goes through
        // jet_add instead.
        if (n.kind == NodeKind::Logic)
            return n.op == QLatin1String("AND") ? 4 : 5;
        if (n.kind != NodeKind::Binary)
            return 0;
        const QString& o = n.op;
        if (o == QLatin1String("+") && n.args[0]->type == ExprType::Text && n.args[1]->type == ExprType::Text)
            return 3;
        if (o == QLatin1String("+") && n.type == ExprType::Unknown)
            return 0;
        if (o == QLatin1String("+") || o == QLatin1String("-"))
            return 1;
        if (o == QLatin1String("*"))
            return 2;
        return 0;
    }

    // An infix node without its outer parentheses; its left operand joins the chain when it is
    // of the same class, so long chains do not nest (the SQL parser's stack is small).
    SqlFragment infix(const Node& n)
    {
        SqlFragment f;
        const Node& a = *n.args[0];
        const Node& b = *n.args[1];
        const int cls = chainClass(n);
        // AND/OR operands are wanted as Bool, || operands as they are, and arithmetic operands as
        // numbers.
        const Want want = cls >= 4 ? Want::Bool : (cls == 3 ? Want::Any : Want::Number);
        // A left operand of the same class is spliced in without parentheses, so a+b+c renders as
        // (a + b + c) rather than ((a + b) + c). A Boolean left operand of an arithmetic chain is
        // rendered on its own, so it still gets the -1 conversion.
        if (chainClass(a) == cls && (cls >= 4 || a.type != ExprType::Boolean))
            f << infix(a);
        else
            f << render(a, want);
        const QString op = cls == 3 ? QStringLiteral("||") : n.op;
        f << QLatin1Char(' ') << op << QLatin1Char(' ') << render(b, want);
        return f;
    }

    void renderBinary(const Node& n, SqlFragment& f)
    {
        const Node& a = *n.args[0];
        const Node& b = *n.args[1];
        const QString& o = n.op;
        if (chainClass(n) != 0) {
            f << QStringLiteral("(") << infix(n) << QStringLiteral(")");
        } else if (o == QLatin1String("&")) {
            // coalesce replaces a NULL from cstr with an empty text, so a NULL on either side of &
            // does not make the whole result NULL.
            f << QStringLiteral("(coalesce(cstr(") << render(a, Want::Number)
              << QStringLiteral("),'') || coalesce(cstr(") << render(b, Want::Number) << QStringLiteral("),''))");
        } else if (o == QLatin1String("+")) {
            // Only a + whose operand types cannot decide at compile time between adding and
            // joining reaches jet_add; such a + has an Unknown result.
            f << QStringLiteral("jet_add(") << render(a, Want::Number) << QStringLiteral(", ")
              << render(b, Want::Number) << QStringLiteral(")");
        } else if (o == QLatin1String("/")) {
            f << QStringLiteral("jet_div(") << render(a, Want::Number) << QStringLiteral(", ")
              << render(b, Want::Number) << QStringLiteral(")");
        } else if (o == QLatin1String("\\")) {
            f << QStringLiteral("jet_idiv(") << render(a, Want::Number) << QStringLiteral(", ")
              << render(b, Want::Number) << QStringLiteral(")");
        } else if (o == QLatin1String("MOD")) {
            f << QStringLiteral("jet_mod(") << render(a, Want::Number) << QStringLiteral(", ")
              << render(b, Want::Number) << QStringLiteral(")");
        } else {
            f << QStringLiteral("(") << render(a, Want::Number) << QLatin1Char(' ') << o << QLatin1Char(' ')
              << render(b, Want::Number) << QStringLiteral(")");
        }
    }

    void renderArgs(const Node& n, SqlFragment& f, size_t from = 0)
    {
        for (size_t i = from; i < n.args.size(); ++i) {
            if (i > from)
                f << QStringLiteral(", ");
            f << render(*n.args[i], Want::Number);
        }
    }

    void renderCall(const Node& n, SqlFragment& f)
    {
        const QString& fn = n.op;
        if (fn == QLatin1String("IIF")) {
            // The branches stay 1 or 0 when the IIF is itself Boolean, so a Boolean caller can use
            // it directly; otherwise they are rendered as numbers.
            const Want branch = n.type == ExprType::Boolean ? Want::Any : Want::Number;
            f << QStringLiteral("iif(") << render(*n.args[0], Want::Bool) << QStringLiteral(", ")
              << render(*n.args[1], branch) << QStringLiteral(", ") << render(*n.args[2], branch)
              << QStringLiteral(")");
        } else if (fn == QLatin1String("INSTR")) {
            f << QStringLiteral("jet_instr(");
            renderArgs(n, f);
            f << QStringLiteral(")");
        } else if (fn == QLatin1String("STRCOMP")) {
            // One call: each argument is rendered once, so nested calls stay linear in size.
            const bool binary = n.args.size() == 3 && n.args[2]->value.toDouble() == 0;
            f << QStringLiteral("jet_strcomp(") << render(*n.args[0], Want::Number) << QStringLiteral(", ")
              << render(*n.args[1], Want::Number) << (binary ? QStringLiteral(", 0)") : QStringLiteral(", 1)"));
        } else if (fn == QLatin1String("CSTR")) {
            f << QStringLiteral("cstr(") << render(*n.args[0], Want::Number) << QStringLiteral(")");
        } else if (fn == QLatin1String("LEFT")) {
            // LEFT(s, n) becomes substr(s, 1, n), since SQLite's substr counts from 1.
            f << QStringLiteral("substr(") << render(*n.args[0], Want::Number) << QStringLiteral(", 1, ")
              << render(*n.args[1], Want::Number) << QStringLiteral(")");
        } else if (fn == QLatin1String("MID")) {
            // MID passes its two or three arguments straight to substr, both counting from 1.
            f << QStringLiteral("substr(");
            renderArgs(n, f);
            f << QStringLiteral(")");
        } else if (fn == QLatin1String("LEN")) {
            f << QStringLiteral("length(cstr(") << render(*n.args[0], Want::Number) << QStringLiteral("))");
        } else if (fn == QLatin1String("LTRIM") || fn == QLatin1String("RTRIM") || fn == QLatin1String("TRIM")) {
            // Passing ' ' as the character set trims only spaces, not tabs or other whitespace.
            f << fn.toLower() << QStringLiteral("(cstr(") << render(*n.args[0], Want::Number)
              << QStringLiteral("), ' ')");
        } else if (fn == QLatin1String("UCASE")) {
            f << QStringLiteral("ucase(") << render(*n.args[0], Want::Number) << QStringLiteral(")");
        } else if (fn == QLatin1String("LCASE")) {
            f << QStringLiteral("lower(cstr(") << render(*n.args[0], Want::Number) << QStringLiteral("))");
        } else if (fn == QLatin1String("INT")) {
            f << QStringLiteral("jet_int(") << render(*n.args[0], Want::Number) << QStringLiteral(")");
        } else if (fn == QLatin1String("ABS")) {
            f << QStringLiteral("abs(") << render(*n.args[0], Want::Number) << QStringLiteral(")");
        } else if (fn == QLatin1String("NOW")) {
            f << QStringLiteral("now()");
        }
    }

    QString m_table;
};

// SQLite's parser overflows near 40 nested calls; statements add a few levels around an
// expression.
constexpr int kMaxRenderedDepth = 30;

// Deepest parenthesis nesting of rendered SQL (its quoted parts hold no parentheses).
int renderedDepth(const QString& sql)
{
    // Counts the running depth of every parenthesis; for example, f((a)) gives 3.
    int depth = 0, deepest = 0;
    for (const QChar c : sql) {
        if (c == QLatin1Char('('))
            deepest = std::max(deepest, ++depth);
        else if (c == QLatin1Char(')'))
            --depth;
    }
    return deepest;
}

} // namespace

CompiledExpression compileJetExpression(const QString& text, const ExpressionColumns& columns, ExpressionUse use)
{
    // Whitespace-only text counts as empty.
    if (text.trimmed().isEmpty())
        throw ExpressionError(QStringLiteral("表达式为空"));
    if (text.size() > kMaxExpressionLength)
        throw ExpressionError(QStringLiteral("表达式过长（超过 %1 个字符）").arg(kMaxExpressionLength));
    // Only NUL is refused here. Tabs and line breaks are skipped as spaces by tokenize, and any
    // other control character is refused in readOperator.
    for (const QChar c : text) {
        if (c.unicode() == 0)
            throw ExpressionError(QStringLiteral("表达式中不允许出现控制字符"));
    }
    const std::vector<Token> tokens = tokenize(text);
    Parser parser(tokens, columns);
    const NodePtr root = parser.parseAll();
    Renderer renderer(columns.tableName());
    CompiledExpression result;
    result.type = root->type;
    // Value refuses a Text result but accepts Unknown. Value and Text both render Booleans as -1
    // or 0, while Condition keeps them as 1 or 0.
    switch (use) {
    case ExpressionUse::Value:
        if (root->type == ExprType::Text)
            throw ExpressionError(QStringLiteral("表达式的值应为数值，而不是文字"));
        result.sql = renderer.render(*root, Want::Number);
        break;
    case ExpressionUse::Text:
        result.sql = renderer.render(*root, Want::Number);
        break;
    case ExpressionUse::Condition:
        result.sql = renderer.render(*root, Want::Bool);
        break;
    }
    // The depth is checked on the final SQL because chains parsed without recursion can still nest
    // once rendered. Each nested & adds three levels, so a chain of eleven &s is refused.
    if (renderedDepth(result.sql.sql) > kMaxRenderedDepth)
        throw ExpressionError(QStringLiteral("表达式嵌套层次过多"));
    return result;
}

// ---------------------------------------------------------------------------------------
// Functions the rendered expressions call

namespace {

// A NULL on either side gives NULL. A zero divisor at run time raises an SQL error instead of
// giving infinity, and the result is always a double.
void sqlJetDiv(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const double b = sqlite3_value_double(argv[1]);
    if (b == 0) {
        sqlite3_result_error(ctx, "除数为零", -1);
        return;
    }
    sqlite3_result_double(ctx, sqlite3_value_double(argv[0]) / b);
}

// Integers print as digits, floats through jetNumberText, and anything else as its UTF-16 text.
// The byte count is halved to give a QChar count, and NULL gives an empty text.
QString sqlValueText(sqlite3_value* v)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return QString::number(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
        return jetNumberText(sqlite3_value_double(v));
    default: {
        const void* p = sqlite3_value_text16(v);
        return p ? QString(reinterpret_cast<const QChar*>(p), sqlite3_value_bytes16(v) / 2) : QString();
    }
    }
}

// jet_strcomp(a, b, compare): -1, 0 or 1 comparing the texts, binary for compare 0, else
// ignoring case; NULL when either is NULL.
void sqlJetStrComp(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // The third argument is read as an integer: 0 compares case-sensitively, and any other value
    // ignores case.
    const Qt::CaseSensitivity cs = sqlite3_value_int64(argv[2]) == 0 ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const int c = QString::compare(sqlValueText(argv[0]), sqlValueText(argv[1]), cs);
    sqlite3_result_int(ctx, c < 0 ? -1 : (c > 0 ? 1 : 0));
}

// Two texts are joined, so '1' + '2' gives '12'. Otherwise numeric affinity is applied: text '3'
// plus integer 4 adds as integers to 7. Anything not both integral adds as doubles.
void sqlJetAdd(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const int ta = sqlite3_value_type(argv[0]);
    const int tb = sqlite3_value_type(argv[1]);
    if (ta == SQLITE_NULL || tb == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    if (ta == SQLITE_TEXT && tb == SQLITE_TEXT) {
        const int la = sqlite3_value_bytes(argv[0]);
        const int lb = sqlite3_value_bytes(argv[1]);
        // The lengths come from sqlite3_value_bytes, so bytes after an embedded NUL are kept.
        // SQLITE_TRANSIENT makes SQLite copy joined before it goes out of scope.
        std::string joined(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])), size_t(la));
        joined.append(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])), size_t(lb));
        sqlite3_result_text(ctx, joined.data(), int(joined.size()), SQLITE_TRANSIENT);
        return;
    }
    if (sqlite3_value_numeric_type(argv[0]) == SQLITE_INTEGER
        && sqlite3_value_numeric_type(argv[1]) == SQLITE_INTEGER) {
        sqlite3_int64 r;
        // On overflow the sum falls back to doubles, so 9223372036854775807 + 1 gives about
        // 9.22e18 instead of wrapping.
        if (!__builtin_add_overflow(sqlite3_value_int64(argv[0]), sqlite3_value_int64(argv[1]), &r)) {
            sqlite3_result_int64(ctx, r);
            return;
        }
    }
    sqlite3_result_double(ctx, sqlite3_value_double(argv[0]) + sqlite3_value_double(argv[1]));
}

} // namespace

void registerExpressionFunctions(Database& db)
{
    // Marked deterministic, so SQLite may use these functions where only deterministic functions
    // are allowed, such as in index expressions.
    const int pure = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function_v2(db.handle(), "jet_div", 2, pure, nullptr, sqlJetDiv, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db.handle(), "jet_add", 2, pure, nullptr, sqlJetAdd, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db.handle(), "jet_strcomp", 3, pure, nullptr, sqlJetStrComp, nullptr, nullptr, nullptr);
}

} // namespace zelmar
