#pragma once

// The failures of group work: member accounts, member packages and opinions.

#include "common/error.h"

namespace zelmar {

class GroupError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

} // namespace zelmar
