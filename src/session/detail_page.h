#pragma once

// The examinee detail page without its window: the three templates of the program folder
// (bmxx.htm registration, cjzyxx.htm scores and preferences, tjxx.htm physical examination)
// filled with one examinee's rows of the admission database, his entry in the open track's
// lists and his preferences in the shared database, written as a page file into
// <Download>/HtmlTemp. The window shows the file; the command line writes or prints it.
//
// Promises: every data value is HTML-escaped before markup is put around it; patterns are
// filled by a formatter that cannot fail; a field, table or column the page asks for and the
// database lacks shows empty (or, for a catalogue field, its code). Only a missing examinee
// row, or a missing examination row for the examination page, fails a page
// (DetailPageError, with the message the user sees). Each new page file replaces the
// previous one; all SQL values are bound. Page files are UTF-16LE with a byte-order mark.
//
// Reading T_QBZYK takes the shared database's lock (TMainDM::WithUnivShare) for the read only.

#include "common/error.h"
#include "session/detail_template.h"

#include <QDate>
#include <QHash>
#include <QString>

#include <array>
#include <functional>
#include <vector>

namespace zelmar {

class TCodeTables;
class TMainDM;
class TrackLists;
struct TKSItem;

class DetailPageError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

// The page templates by page index 0..2, and the page shown when there is nothing to show.
inline const QString kDetailTemplateNames[3]
    = { QStringLiteral("bmxx.htm"), QStringLiteral("cjzyxx.htm"), QStringLiteral("tjxx.htm") };
inline const QString kNoImagePage = QStringLiteral("NoImage.htm");
inline const QString kDetailPageFolder = QStringLiteral("HtmlTemp");
// The caption of the error box and the start of its text.
inline const QString kDetailPageErrorPrefix = QStringLiteral("生成考生信息页面出错:\r\n");

// One row as texts by upper-case column name: numbers in their shortest text, dates as
// yyyy-MM-dd, NULL as the empty text.
using DetailRow = QHash<QString, QString>;

// What a page is made of, read from the databases before rendering.
struct DetailPageData {
    DetailRow Tdd; // the row of T_TDD (or T_TDKS)
    bool HasExam = false;
    DetailRow Exam; // t_tjxx
    std::array<QString, 10> HKCJArray; // proficiency scores of subjects 1..10
    std::vector<DetailRow> Resume; // T_KSJL in table order
    std::vector<DetailRow> AllPreferences; // T_QBZYK in table order
};

// A field of the catalogue T_TDDZDSX, by upper-case ZDDH.
struct DetailCatalogueField {
    QString ZDLX; // upper case
    QString DMK;
};

// Everything a page takes besides the rows.
struct DetailPageContext {
    const TCodeTables* Codes = nullptr; // required
    const QHash<QString, DetailCatalogueField>* Catalogue = nullptr;
    const TrackLists* Lists = nullptr; // the open track, or none
    const TKSItem* KsItem = nullptr; // the examinee's entry in Lists, or none
    QString Remark; // KSBZXX: shown in the remarks box instead of the computed text
    bool Online = false;
    QString PhotoFile; // the examinee's photo when it is held
    QString PageName; // the page file's name: the links of the page point at it
    QString ProvinceName;
    int Year = QDate::currentDate().year();
};

// The text of the page: every item's text in order.
QString renderDetailPage(const DetailTemplate& page, const DetailPageData& data, const DetailPageContext& context);

// The label of the colour-vision chart for YK_SJJCT value 1.
inline const QString kColourVisionChart = QStringLiteral("标准色觉检查图");

struct DetailPageRequest {
    QString Ksh;
    const TKSItem* KsItem = nullptr; // the examinee's entry in the open track, or none
    bool ReturnedTable = false; // read T_TDKS by KSH and TDXH instead of T_TDD
    int TDXH = 0;
    QString Remark; // KSBZXX
    bool Online = false;
    QString PhotoFile;
};

class DetailPageGenerator {
public:
    // `lists` may be null (no open track). Pages are written into `outputDir`, created when
    // the first page is written.
    DetailPageGenerator(TMainDM& dm, const TrackLists* lists, QString templateDir, QString outputDir);
    ~DetailPageGenerator();
    DetailPageGenerator(const DetailPageGenerator&) = delete;
    DetailPageGenerator& operator=(const DetailPageGenerator&) = delete;

    void setLists(const TrackLists* lists) { m_lists = lists; }
    // Reads and parses the three templates (once; again to pick up changed files). A template
    // that cannot be read makes its page fail with the reason.
    void LoadTemplates();
    const DetailTemplate& Template(int page) const { return m_templates[size_t(page)]; }
    // Reads the catalogue of examinee fields again (after a code-table update).
    void ReloadCatalogue();

    // Reads the rows a page needs. Throws DetailPageError.
    DetailPageData ReadData(int page, const DetailPageRequest& request);
    // The page text. Throws DetailPageError.
    QString Render(int page, const DetailPageRequest& request, const QString& pageName = QString());
    // Writes the page into the output folder as Ksh_template_stamp.htm, makes it the current
    // page and deletes the previous one. Returns its path. Throws DetailPageError.
    QString Generate(int page, const DetailPageRequest& request);
    QString CurrentFile() const { return m_currentFile; }
    QString OutputDir() const { return m_outputDir; }
    // Deletes the output folder with every page in it.
    void RemoveOutput();

    // A section another module adds to the page (an examinee's change history, say): called
    // with the page index and the examinee number, its HTML (the module escapes its own
    // values) goes before the page's "</body>", or at its end when there is none.
    void setAppendix(std::function<QString(int page, const QString& ksh)> appendix)
    {
        m_appendix = std::move(appendix);
    }

private:
    TMainDM& m_dm;
    const TrackLists* m_lists;
    QString m_templateDir;
    QString m_outputDir;
    std::array<DetailTemplate, 3> m_templates;
    std::array<QString, 3> m_templateErrors;
    bool m_templatesLoaded = false;
    QHash<QString, DetailCatalogueField> m_catalogue;
    bool m_catalogueLoaded = false;
    QString m_currentFile;
    std::function<QString(int, const QString&)> m_appendix;
};

// The page file's bytes: UTF-16LE, with a byte-order mark unless the text starts with one.
QByteArray detailPageBytes(const QString& text);
// A template file's text: UTF-16LE or UTF-8 by its byte-order mark (UTF-8 without one); the
// mark stays the first character of the text.
QString detailTemplateText(const QByteArray& bytes);

} // namespace zelmar
