/*
 * Builds the find-examinee prompt, prefilled with the first four characters of the track's first
 * examinee number.
 */
#include "ui/find_form.h"

#include "session/track_lists.h"

namespace zelmar {

FindKSPrompt findKSPrompt(const TrackLists& lists)
{
    FindKSPrompt p;
    // With no examinees loaded, the initial text stays empty.
    if (!lists.KsTable.empty())
        p.initial = lists.KsTable.front().Ksh.left(4);
    return p;
}

} // namespace zelmar
