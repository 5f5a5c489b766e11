#pragma once

// The members of an examinee-file package as the import reads them: unpacked into a fresh
// folder (only the expected members, each under the size cap), decoded, their rows found by
// examinee number. Every failure is an ImportError naming the member and, where one is at
// fault, the row ("[BMK.adtg 第 3 行，考生号 …] …").

#include "common/recordset.h"
#include "store/examinee_import.h"

#include <QString>

#include <map>
#include <vector>

namespace zelmar {

// "[member 第 n 行] " or "[member 第 n 行，考生号 k] " for a row counted from 0.
QString rowPlace(const QString& member, qsizetype row, const QString& ksh = QString());

// The examinee number as members are matched on it: trimmed, letter case ignored.
QString kshKey(const QString& ksh);

// An examinee number the tables take: 1 to 14 ASCII letters and digits.
bool isPlainKsh(const QString& ksh);

// One decoded member.
struct PackageMember {
    QString name;
    Recordset rs;
    // The column of a field the import reads; a missing field refuses the package.
    int column(const QString& field) const;
};

// What differs between an examinee-file package's members and the expected ones: "缺少 …；
// 多余的成员 …" (a folder entry is written with its "/"); empty when nothing differs.
QString memberDifference(const QString& packageFile);

// Unpacks the package into `folder` (emptied first; it lies inside `downloadDir`) and decodes
// every member. Throws ImportError for a package that cannot be opened, lacks a member or holds
// one too many (a folder entry included).
std::map<QString, PackageMember> readExamineePackage(
    const QString& packageFile, const QString& folder, const QString& downloadDir);

// The rows of a member sorted by examinee number (letter case ignored), each examinee's rows in
// the member's order (or by `orderColumn`). Rows without an examinee number are left out.
class KshIndex {
    struct Entry {
        QString key;
        double order;
        qsizetype row;
    };

public:
    KshIndex() = default;
    KshIndex(const Recordset& rs, int kshColumn, int orderColumn = -1);

    // The rows of one examinee as a range over the index, without copying them out.
    class Rows {
    public:
        class Iterator {
        public:
            explicit Iterator(const Entry* entry)
                : m_entry(entry)
            {
            }
            qsizetype operator*() const { return m_entry->row; }
            Iterator& operator++()
            {
                ++m_entry;
                return *this;
            }
            bool operator!=(const Iterator& other) const { return m_entry != other.m_entry; }

        private:
            const Entry* m_entry;
        };
        Rows(const Entry* first, const Entry* last)
            : m_first(first)
            , m_last(last)
        {
        }
        Iterator begin() const { return Iterator(m_first); }
        Iterator end() const { return Iterator(m_last); }

    private:
        const Entry* m_first;
        const Entry* m_last;
    };

    // Rows of one examinee (`key` as kshKey gives it), in order.
    Rows rowsOf(const QString& key) const;

private:
    static bool less(const Entry& a, const Entry& b);
    std::vector<Entry> m_rows;
};

} // namespace zelmar
