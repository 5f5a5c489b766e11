#pragma once

// What every session reads before it opens a track, in one place so that the program's start
// and each command-line run apply the same rules: the code tables first, then the catalogue of
// condition kinds (a field condition looks up its field's code table). The templates follow
// when a track opens (TrackLists::OpenTDD), which reports template rows it could not use.
// A session opened without the catalogue would drop every condition on a field, every minimum
// score and every feature comparison without a word.

namespace zelmar {

class TMainDM;
class TMBDataModule;

// True when both were read; false after the failing step showed its message through the
// session's view ("设置条件代码出错:…" for the catalogue).
[[nodiscard]] bool OpenAdmissionSession(TMainDM& main, TMBDataModule& templates);

} // namespace zelmar
