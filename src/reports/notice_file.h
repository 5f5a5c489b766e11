#pragma once

// A notice file (ODT, PDF, template) written under a hidden temporary name beside its target
// and renamed over the target once whole and on disk: a failure leaves no file at the target
// and an older one as it was. (QSaveFile cannot serve: the ODT and PDF writers close their
// device themselves, and the ODT package is written by name.)

#include "reports/admission_notices.h"

#include <QTemporaryFile>

namespace zelmar {

class PendingNoticeFile {
public:
    // Creates the temporary file; throws NoticeError naming the target when it cannot.
    explicit PendingNoticeFile(const QString& target);
    QIODevice& device() { return m_temp; }
    // The temporary file's name (it exists from the start).
    QString temporaryName() const { return m_temp.fileName(); }
    // Flushes, syncs and renames over the target. Throws NoticeError; the temporary file is
    // removed when the object goes without a commit.
    void commit();

private:
    QString m_target;
    QTemporaryFile m_temp;
};

// "无法写入文件“%1”：%2" with the system's reason.
QString noticeWriteError(const QString& file, const QString& reason);

} // namespace zelmar
