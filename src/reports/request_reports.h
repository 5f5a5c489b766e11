#pragma once

// The printed plan change and special delivery requests ("打印" of their windows):
//   "JHXGLOGReport"  the rows of plan change `number` whose change is not 0 (the pending page
//                    for -1), each code with its name, the unit with its name, 师范 as 是/否
//   "PJTDLOGReport"  the examinees of special delivery `number` (-1 the pending page); with
//                    rank scores the unit column goes and the track columns take its room
// Title: university + year + "年招生" + province + "计划修改请求列表" / "批件投档请求考生名单";
// "XHDataText" the number text ("无" pending), "ActionDateDateText" the sending time ("尚未提交").

#include "reports/report_jobs.h"

namespace zelmar {

PreparedReport preparePlanChangeReport(
    const ReportLayouts& layouts, TMainDM& dm, qint64 number, const QString& numberText, const QString& sentText);
PreparedReport prepareSpecialDeliveryReport(
    const ReportLayouts& layouts, TMainDM& dm, qint64 number, const QString& numberText, const QString& sentText);

// Request `number` of the plan change (`planChange`) or special delivery history with its
// number and sending time, or the pending page for -1 ("无", "尚未提交"). Throws ReportError
// when the history has no such request.
PreparedReport prepareRequestReport(const ReportLayouts& layouts, TMainDM& dm, bool planChange, qint64 number);

} // namespace zelmar
