#pragma once

// Finding an examinee of the open track by examinee number: the texts of the value dialog
// that asks for the number, and its initial text.

#include <QString>

namespace zelmar {

class TrackLists;

struct FindKSPrompt {
    QString title = QStringLiteral("查找考生");
    QString prompt = QStringLiteral("请输入要查询的考生的考生号。");
    QString label = QStringLiteral("考生号:");
    int helpContext = 11210;
    QString initial; // the first 4 characters of the track's first examinee number
};

FindKSPrompt findKSPrompt(const TrackLists& lists);

} // namespace zelmar
