#pragma once

// The leader server's settings (one row of T_FWQSZ.ADTG): the listening port, the connection
// limit, the upload limit and whether the service starts with the program. Values typed into
// the settings dialog are checked with the dialog's messages; values read from the file are
// clamped into their ranges, so a damaged file cannot give a limit of zero connections or an
// upload limit that overflows.

#include <QString>

#include <optional>

namespace zelmar {

namespace server_settings_texts {
inline const QString kBadPort = QStringLiteral("端口号设置有误。");
inline const QString kBadUploadLimit = QStringLiteral("文件大小上限设置有误。");
} // namespace server_settings_texts

struct LeaderServerSettings {
    static constexpr int kDefaultPort = 9410;
    static constexpr int kMinConnections = 1;
    static constexpr int kMaxConnections = 1000;
    static constexpr int kMinUploadMb = 1;
    static constexpr int kMaxUploadMb = 1024;

    int maxConnections = 10; // ZDLJS
    int port = kDefaultPort; // FWDKH
    int maxUploadMb = 4; // ZDWJDX
    bool autostart = true; // ZDQDFW

    qint64 maxUploadBytes() const { return qint64(maxUploadMb) * 1048576; }

    // The message for a port or upload limit typed into the dialog that is not accepted (a
    // port of 0 would listen where no member finds it); nothing when both are accepted.
    static std::optional<QString> checkTyped(const QString& port, const QString& maxUploadMb);

    // The settings with every value pulled into its range; a port outside 1..65535 becomes the
    // default.
    LeaderServerSettings clamped() const;

    // Reads the first row of the file (clamped); nothing when it cannot be read.
    static std::optional<LeaderServerSettings> load(const QString& fileName);
    // Writes the values into the file's first row, keeping its other columns. Throws
    // std::exception when the file cannot be read or written.
    void save(const QString& fileName) const;
};

} // namespace zelmar
