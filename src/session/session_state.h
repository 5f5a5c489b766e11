#pragma once

// TMainDM: the session model of the open admission work — the university, its options, the
// code tables with their lookups, the rank-score vocabulary and the open track. Windows and
// actions read it; it reaches the main window through SessionView and leaves opening and
// closing a track's contents to a TrackLoader.

#include "common/database.h"
#include "session/code_tables.h"
#include "session/process_flags.h"
#include "session/session_view.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace zelmar {

struct TKL_JHXZRec {
    QString KLDM;
    QString JHXZ;
};

// Where a login's databases are.
struct SessionPaths {
    QString univDb; // ZelmarCUniv.mdb of the user folder
    QString univShareDb; // ZelmarCUnivShare.mdb of the user folder
    QString commonDb; // ZelmarCCommon.mdb of the data folder
    QString provincePinyin; // names the shared database's lock
    QString provinceName;
};

// Loads and drops what belongs to an open track (delivery units, plan, examinees).
class TrackLoader {
public:
    virtual ~TrackLoader() = default;
    virtual bool OpenTDD() = 0; // false when the track could not be opened (already reported)
    virtual void CloseTDD() = 0;
};

// Hooks the admission-rules module registers at start-up.
struct SessionHooks {
    std::function<void()> ReadDMKAppendix; // after the code tables are read
    std::function<void()> OpenTDDAppendix; // after a track is opened
    std::function<void()> CloseTDDAppendix; // before a track is closed
    std::function<void()> SelectNewZY; // the main window's major choice
    std::function<void()> ChangeTDYY; // the main window's return reason change
};

class TMainDM {
public:
    // Opens the admission database. `view` may be null (messages then go nowhere).
    explicit TMainDM(const SessionPaths& paths, SessionView* view = nullptr);
    ~TMainDM();
    TMainDM(const TMainDM&) = delete;
    TMainDM& operator=(const TMainDM&) = delete;

    Database& UnivConn() { return m_univ; }
    const SessionPaths& Paths() const { return m_paths; }
    // Runs `work` on the shared database under the province's lock.
    void WithUnivShare(const std::function<void(Database&)>& work);
    // No view (nullptr) is the silent one.
    void setView(SessionView* view) { m_view = view ? view : &silentSessionView(); }
    void setTrackLoader(TrackLoader* loader) { m_trackLoader = loader; }
    SessionHooks Hooks;

    // Loading after login and after a code-table update.
    void ReadCommonParams();
    bool ReadDMTable(); // false on success, true on failure (after the message)
    const TCodeTables& Codes() const { return *m_tables; }
    // The office's current batch as the office reported it (T_YXZT.ZDPCDM is written by the caller).
    void SetDefaultPcDm(const QString& pcdm) { m_tables->DefaultPcDm = pcdm; }

    // Batch and track choice.
    void ChangeCurrTDDPc(const QString& defaultPcDm);
    void ChangeCurrTDDKlJhxz(const QString& kldm, const QString& jhxz);
    void ReadKL_JHXZ();
    void ReadCurrentZT();
    // The state button: "[" + state label + "]", with "，最新投档单被拒收" while the track's
    // newest examinee-file package stands refused.
    void SetZTLabel();
    void BatchMenuChosen(const SessionMenuItem& item);
    void TrackMenuChosen(const SessionMenuItem& item);
    void CloseCurrentTrack();

    // Lookups.
    int GetDMTableIndex(const QString& name) const { return TCodeTables::GetDMTableIndex(name); }
    int GetDMId(int tableIndex, const QString& dm) const { return m_tables->GetDMId(tableIndex, dm); }
    QString GetDMMC(int tableIndex, int dmId) const { return m_tables->GetDMMC(tableIndex, dmId); }
    QString GetDMMC(int tableIndex, const QString& dm) const { return m_tables->GetDMMC(tableIndex, dm); }
    QString GetRankDesc(int rankId, int value) const { return m_tables->GetRankDesc(rankId, value); }
    QString GetRankSetDesc(int rankId, const QString& value) const { return m_tables->GetRankSetDesc(rankId, value); }
    QString GetRankPermName(const QString& code) const { return m_tables->GetRankPermName(code); }
    QString GetRankPermDesc(const QString& code, const QString& value) const
    {
        return m_tables->GetRankPermDesc(code, value);
    }
    bool RankScoreSupported() const { return m_tables->RankScoreSupported; }

    // Work marks and options.
    void ClearKSLSCZBZ();
    void ClearTaskTag();
    bool SaveZyStateReportMode(bool detailed);
    // "显示各种代号" and the unpacking of archived forms, after the options were saved.
    void SetDisplayOptions(bool showCodes, bool archiveImages);

    // The open track.
    QString CurrentPCDM, CurrentKLDM, CurrentJHXZ;
    int TrackState = 1;
    qint64 TrackFileNumber = 0;
    int LowestReturnPreference = 0;
    bool TrackIsOpen = false;
    bool TrackEditable = true;
    bool TrackNeedsReload = false;
    std::vector<TKL_JHXZRec> KL_JHXZTable;

    QString TrackCaption(const QString& kldm, const QString& jhxz) const;
    QString BatchCaption(const QString& pcdm) const;

    // A message box through the view (nothing without a view).
    void ShowMessage(const QString& caption, const QString& text, MessageIcon icon) { message(caption, text, icon); }

private:
    void message(const QString& caption, const QString& text, MessageIcon icon);
    void applyTablesToView();

    SessionPaths m_paths;
    SessionView* m_view = &silentSessionView(); // never null
    TrackLoader* m_trackLoader = nullptr;
    Database m_univ;
    std::unique_ptr<TCodeTables> m_tables;
};

} // namespace zelmar
