#include "sync/result_writer.h"

#include "common/codes.h"
#include "common/file_names.h"
#include "session/main_dm.h"

#include <QDir>
#include <QFileInfo>

namespace zelmar {

TResultWriter::TResultWriter(TMainDM& main, ProgressReporter* progress)
    : m_main(main)
    , m_progress(progress)
{
    m_downloadDir = QFileInfo(main.Paths().univDb).dir().filePath(fileNames::kDownloadFolder);
}

QString TResultWriter::UnivReturnFolder(const QString& pcdm, const QString& kldm, const QString& jhxz) const
{
    return QDir(m_downloadDir).filePath(QStringLiteral("zbyj_") + TrackFileCode(pcdm + kldm + jhxz));
}

QString TResultWriter::StudentListFolder(const QString& pcdm, const QString& kldm, const QString& jhxz) const
{
    return QDir(m_downloadDir).filePath(QStringLiteral("xsmc_") + TrackFileCode(pcdm + kldm + jhxz));
}

bool TResultWriter::ApplyUnivReturn(const QString&, const QString&, const QString&, int, const QString&)
{
    return true;
}

bool TResultWriter::ApplyStudentList(const QString&, const QString&, const QString&, int, const QString&)
{
    return true;
}

void TResultWriter::ArchiveReturnedExaminees(const QString&, const QString&, const QString&) { }

void TResultWriter::Import_WriteLQZY(
    const Recordset&, const std::optional<ResultTrack>&, const WriteLQZYColumns&, bool*, int, int, bool, bool)
{
}

void TResultWriter::Import_CalcFJBJTJ_XZ(const QString&) { }

void TResultWriter::archive(Database&, const ResultTrack&) { }
void TResultWriter::setTrackState(Database&, const ResultTrack&, const QString&) { }
void TResultWriter::afterBulkChange(const ResultTrack&) { }

} // namespace zelmar
