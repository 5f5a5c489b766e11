#pragma once

// The lock of the image download list (T_KSZPHTXZKZ.adtg in the user folder). Two writers
// share that file: the examinee-file import appends the examinees of a package to it, and the
// background worker takes the images it has downloaded off it. Each holds the lock while it
// opens, changes and saves the file, so neither saves over the other's rows. The lock lives
// with the file's first writer so that every layer above can take it.

#include <mutex>

namespace zelmar {

std::mutex& KSZPHTXZKZMutex();

} // namespace zelmar
