#pragma once

// Notices as an OpenDocument text written as they are made: documents of plain paragraphs
// are appended one after another and their paragraphs go straight to a scratch file, so a file
// of 100,000 notices never stands in memory whole (one QTextDocument of them took well over
// half a gigabyte).
//
// - Equal paragraph formats (with the paragraph's own character format) share one automatic
//   paragraph style, equal character formats one text style. Automatic styles must precede
//   the body in content.xml, so the body waits in the scratch file until finish() writes the
//   package: "mimetype" stored first, the manifest, content.xml and styles.xml (the
//   document's default font, A4 pages with 20 mm margins like the PDF).
// - Text keeps its spaces (runs become <text:s/>), tabs and line breaks; characters XML
//   cannot hold become blanks.
// - Only paragraphs of the root frame are written: canWrite() says whether a document is that
//   simple (no tables, lists, frames or images); writeNoticesOdt sends others through
//   QTextDocumentWriter.
// - The package is written under a hidden temporary name beside the target and renamed over
//   it when whole; scratch files go with the writer.

#include <QFont>
#include <QHash>
#include <QString>
#include <QTemporaryFile>
#include <QTextFormat>

#include <utility>
#include <vector>

class QTextBlock;
class QTextDocument;

namespace zelmar {

class NoticesOdtWriter {
public:
    // Opens the scratch file beside `file`; throws NoticeError when it cannot.
    NoticesOdtWriter(const QString& file, const QFont& defaultFont);
    ~NoticesOdtWriter();
    NoticesOdtWriter(const NoticesOdtWriter&) = delete;
    NoticesOdtWriter& operator=(const NoticesOdtWriter&) = delete;

    static bool canWrite(const QTextDocument& document);

    // Appends every paragraph of `document` (one that canWrite). Throws NoticeError.
    void appendDocument(const QTextDocument& document);
    // Appends an empty paragraph in these formats.
    void appendEmptyParagraph(const QTextBlockFormat& format, const QTextCharFormat& charFormat);
    // Writes the package and renames it over the file. Throws NoticeError.
    void finish();

private:
    int paragraphStyle(const QTextBlockFormat& format, const QTextCharFormat& charFormat);
    int textStyle(const QTextCharFormat& format);
    void appendParagraph(const QTextBlock& block);
    void writeBody(bool all);
    QByteArray contentHead() const;

    QString m_file;
    QFont m_defaultFont;
    QTemporaryFile m_body;
    QByteArray m_pending;
    std::vector<std::pair<QTextBlockFormat, QTextCharFormat>> m_paragraphStyles;
    std::vector<QTextCharFormat> m_textStyles;
    // The styles of the formats of the document being appended, by format index (-1 not yet
    // known): equal formats are looked up once per document, not once per paragraph.
    QHash<quint64, int> m_paragraphCache;
    std::vector<int> m_textCache;
};

} // namespace zelmar
