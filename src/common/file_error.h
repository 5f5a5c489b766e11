#pragma once

// The failure of a file or folder operation: what the system could not open, read, write or
// create. The message names the file and the system's reason.

#include "common/error.h"

namespace zelmar {

class FileError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

} // namespace zelmar
