#pragma once

// One examinee of the generated province, made afresh from the province seed and the examinee's
// place (track, serial number): the same examinee comes out on every call, so the office keeps
// only where each examinee was delivered and regenerates the file when a package asks for it.

#include "province/province_model.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <vector>

namespace zelmar::office {

struct ScoreLine {
    QString cjxdm;
    QString cjxlxdm;
    double cj = 0;
};

// One preference (志愿) of the examinee: a university and one of its delivery units with up to
// six majors. Majors of the universities outside the office link carry their names only.
struct PreferenceEntry {
    int number = 1; // preference number, shown as a base-36 digit
    int university = -1; // index into ProvinceModel::universities, -1 for another university
    int otherUniversity = -1; // index into ProvinceModel::others
    QString tddw;
    QStringList zydh; // up to six, unpadded
    QStringList zymc;
    QString zytz;
    QString zyzytj; // "1" accepts major adjustment
    QString dxtj;
    bool takenElsewhere = false; // another university would admit the examinee at this preference
};

struct SchoolExamLine {
    QString cjxdm, kmmc, cj;
};

// One résumé line as the office sends it: the place (JL), the post held there (RHZW) and
// the person who vouches for it (ZMR).
struct ResumeLine {
    QDate qsrq, zjrq;
    QString jl, rhzw, zmr;
};

struct ExamineeRecord {
    int track = 0;
    int serial = 0;
    QString ksh, zkzh, xm, xbdm;
    QDate csny;
    QString zzmmdm, mzdm, kslbdm, bylbdm, zxdm, zxmc, wyyzdm, hkdj, bmdw, kstz, xtdw, dqdm, sfzh, jtdz, yzbm, lxdh,
        hkkh, kstc, ksjlhcf, wyks, zsyj, kslxdm, sjr, ysjzdm, wytl;
    double cj = 0, tzcj = 0, zgf = 0, tdcj = 0;
    std::vector<ScoreLine> scores;
    std::vector<PreferenceEntry> preferences;
    QString zytjfc; // 80 characters, one per major category
    QString tjjldm;
    QStringList zysxdm; // six codes, "" for an empty slot
    double height = 0, weight = 0, visionLeft = 0, visionRight = 0;
    QString colourVision, medicalNote;
    std::vector<SchoolExamLine> schoolExams;
    std::vector<ResumeLine> resume;
};

// Examinee numbers: season year (2 digits), province code, track (2 digits), serial (8 digits).
QString examineeNumber(const ProvinceModel& model, int track, int serial);
// Track and serial of an examinee number of this province; false when it is none.
bool parseExamineeNumber(const ProvinceModel& model, const QString& ksh, int* track, int* serial);

ExamineeRecord generateExaminee(const ProvinceModel& model, int track, int serial);
// Only what the office's delivery depends on (number, ethnic group, scores, preferences), the
// same values generateExaminee gives; the rest of the record is left empty.
ExamineeRecord generateExamineeOutline(const ProvinceModel& model, int track, int serial);

// The examinee's name alone, as generateExaminee gives it, without making the whole record.
QString generateExamineeName(const ProvinceModel& model, int track, int serial);

// The preference digit: 1..9, then A..Z.
QString preferenceDigit(int number);

} // namespace zelmar::office
