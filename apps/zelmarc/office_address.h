#pragma once

// The office a command talks to and the password it logs in with, as `zelmarc sync` and the
// other office commands take them: --office HOST:PORT or the province list's address of the
// user's province, and a password given (--password-file, ZELMAR_PASSWORD, --password) or the
// user's stored one.

#include "user_context.h"

#include <QString>

#include <optional>

namespace zelmarc {

struct OfficeAddress {
    QString host;
    int port = 0;
    QString password;
};

// Fills `address`; returns an empty text, else the error.
QString officeAddress(const UserContext& ctx, const std::optional<QString>& office,
    const std::optional<QString>& password, OfficeAddress* address);

// The province's name in the province list of the data folder ("北京"); the pinyin when the
// list does not name it.
QString provinceNameOf(const UserContext& ctx);

} // namespace zelmarc
