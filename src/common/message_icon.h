#pragma once

namespace zelmar {

// The icon of a message box; every message of the workstation names one.
enum class MessageIcon { Information, Warning, Error, Question };

} // namespace zelmar
