#include "common/shared_database.h"

#include "common/named_lock.h"

namespace zelmar {

void withUnivShare(
    const QString& provincePinyin, const QString& databasePath, const std::function<void(Database&)>& work)
{
    ScopedNamedLock lock(LockUnivShare(provincePinyin)); // released last
    Database db(databasePath, Database::Mode::Shared); // closed first
    work(db);
}

} // namespace zelmar
