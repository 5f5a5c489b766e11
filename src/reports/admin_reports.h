#pragma once

// The admission reports of the open track:
//   "LQJZReport"     admission progress: per major of the track's plan its unit (code and
//                    name), code, name, length of study, planned number, the examinees placed
//                    in it now and their highest and lowest baseline score; one grouped query
//   "TuiDangReport"  the returned examinees of one archiving operation (or of all) as the
//                    returned-examinee window lists them
// Both carry the track parameters and a title of university + province; "TuiDangReport" also
// the operation ("XHDataText": its number, "所有" for all).

#include "reports/report_jobs.h"

#include <optional>

namespace zelmar {

PreparedReport prepareProgressReport(const ReportLayouts& layouts, TMainDM& dm);
PreparedReport prepareReturnedReport(const ReportLayouts& layouts, TMainDM& dm, std::optional<qint64> operation);

} // namespace zelmar
