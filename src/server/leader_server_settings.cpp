/*
 * Reads and writes the single settings row: number() and cell() turn a column of the first row
 * into an optional integer, checkTyped() judges the dialog's text, clamped() pulls values into
 * range, and load() and save() move the row between the file and the struct. load() clamps
 * everything it reads, so callers never see a value outside its range.
 */
#include "server/leader_server_settings.h"

#include "common/file_error.h"
#include "common/recordset_file.h"
#include "common/states.h"

#include <algorithm>
#include <stdexcept>

namespace zelmar {

namespace {

// The whole trimmed text must be an integer: " 12 " gives 12, while "12a" or an empty text gives
// nothing.
std::optional<int> number(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString cell(const Recordset& rs, int column)
{
    // A missing column (index -1), a file with no rows and a null cell all give empty text, which
    // number() turns into nothing, so load() falls back to a default.
    return column < 0 || rs.rowCount() == 0 || rs.isNull(0, column) ? QString()
                                                                    : rs.value(0, column).toString().trimmed();
}

} // namespace

std::optional<QString> LeaderServerSettings::checkTyped(const QString& port, const QString& maxUploadMb)
{
    const auto p = number(port);
    // The port is checked first, so when both values are wrong only the port message comes back;
    // "0" and "70000" are both refused.
    if (!p || *p < 1 || *p > 65535)
        return server_settings_texts::kBadPort;
    const auto mb = number(maxUploadMb);
    if (!mb || *mb < kMinUploadMb || *mb > kMaxUploadMb)
        return server_settings_texts::kBadUploadLimit;
    return std::nullopt;
}

LeaderServerSettings LeaderServerSettings::clamped() const
{
    LeaderServerSettings s = *this;
    s.maxConnections = std::clamp(maxConnections, kMinConnections, kMaxConnections);
    s.maxUploadMb = std::clamp(maxUploadMb, kMinUploadMb, kMaxUploadMb);
    // An out-of-range port is reset to the default rather than pulled to the nearest bound: 70000
    // becomes 9410, not 65535.
    if (port < 1 || port > 65535)
        s.port = kDefaultPort;
    return s;
}

std::optional<LeaderServerSettings> LeaderServerSettings::load(const QString& fileName)
{
    try {
        const Recordset rs = OpenRecordsetFile(fileName);
        if (rs.rowCount() == 0)
            return std::nullopt;
        LeaderServerSettings s;
        s.maxConnections = number(cell(rs, rs.indexOf(u"ZDLJS"))).value_or(s.maxConnections);
        s.port = number(cell(rs, rs.indexOf(u"FWDKH"))).value_or(kDefaultPort);
        s.maxUploadMb = number(cell(rs, rs.indexOf(u"ZDWJDX"))).value_or(s.maxUploadMb);
        s.autostart = is(cell(rs, rs.indexOf(u"ZDQDFW")), Flag::On);
        return s.clamped();
    } catch (const std::exception&) {
        // Any read failure gives nothing, so callers keep the settings they already have.
        return std::nullopt;
    }
}

void LeaderServerSettings::save(const QString& fileName) const
{
    Recordset rs = OpenRecordsetFile(fileName);
    // An empty file gets one row, so every value below has a row 0 to land in.
    if (rs.rowCount() == 0)
        rs.appendRow();
    auto set = [&rs, &fileName](const char16_t* name, const QVariant& value) {
        const int column = rs.indexOf(name);
        // A missing column throws before SaveRecordsetFile runs, so the file on disk stays
        // unchanged even if earlier columns were already set in memory.
        if (column < 0)
            throw FileError(QStringLiteral("the server settings lack the column ") + QString::fromUtf16(name)
                + QStringLiteral(": ") + fileName);
        const bool text = rs.fields().at(column).isText();
        // Text columns receive the value as a string: a port of 9410 is stored as "9410".
        rs.setValue(0, column, text ? QVariant(value.toString()) : value);
    };
    set(u"ZDLJS", maxConnections);
    set(u"FWDKH", port);
    set(u"ZDWJDX", maxUploadMb);
    set(u"ZDQDFW", text(autostart ? Flag::On : Flag::Off));
    rs.acceptChanges();
    SaveRecordsetFile(rs, fileName);
}

} // namespace zelmar
