#pragma once

// The stored-password encoding of the member accounts and the leader's office account: the
// password enciphered under the password-field key, written as 144 upper-case hexadecimal
// digits. The leader client writes it, the leader client and the server read it back.

#include <QString>

#include <optional>

namespace zelmar::kvap {

// Longest password the field holds; longer texts are cut to this many UTF-16 units.
constexpr int kPasswordFieldMaxUnits = 35;
constexpr int kPasswordFieldDigits = 144;

// The 144-digit field for text (at most 35 units kept). Empty only when the cipher fails.
QString encryptPasswordField(const QString& text);

// The password held in a field. Fails (no value) for a text other than 144 hexadecimal
// digits and for a block whose padding does not check, so a field that cannot be decoded is
// never taken for the empty password.
std::optional<QString> decryptPasswordField(const QString& field);

} // namespace zelmar::kvap
