#pragma once

// The leader's side of one member connection: a state machine that reads one request at a
// time from a byte channel, checks it, asks MemberServices for the data and writes the reply.
// It owns the connection's two buffers (8-byte header, 512-byte payload) and its key; files
// are streamed in 511-byte chunks, so memory per connection stays flat whatever the file size.

#include "server/protocol/kvap_link.h"
#include "server/protocol/member_services.h"

#include <QString>

#include <functional>

namespace zelmar::kvap {

class MemberProtocolServer {
public:
    // A number drawn uniformly from lowest to highest, both included.
    using RandomSource = std::function<std::uint32_t(std::uint32_t lowest, std::uint32_t highest)>;

    enum class State : std::uint8_t {
        Connected = 0, // not logged in: only the login request is taken
        Idle = 1, // logged in
        Uploading = 2, // inside an opinion upload
    };

    // initialKey is copied: each connection holds its own key. Without a random source the
    // session strings come from the system's secure generator.
    MemberProtocolServer(
        ByteChannel& channel, MemberServices& services, const DesKey& initialKey, RandomSource random = {});
    ~MemberProtocolServer();
    MemberProtocolServer(const MemberProtocolServer&) = delete;
    MemberProtocolServer& operator=(const MemberProtocolServer&) = delete;

    // What the connection is doing, for the listener's admission policy: waiting for the next
    // request, serving one (from its first byte on), logged in. Called on the connection's
    // thread; each may be empty.
    struct Hooks {
        std::function<void()> waiting;
        std::function<void()> serving;
        std::function<void()> loggedIn;
    };
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // Reads and serves one request. False once the connection has ended (the channel is
    // closed then and the member's registration removed).
    bool serveOne();
    // Serves requests until the connection ends.
    void run();

    State state() const { return m_state; }
    bool isOpen() const { return m_open; }
    // Why the connection ended, for the log; empty while it is open.
    QString closeReason() const { return m_closeReason; }

    // The file a ReqReceiveFile name stands for inside folder, or empty when the name is not a
    // plain relative path ("\" counts as "/"; no "." or ".." parts, no absolute or drive
    // paths, no control characters) or nothing of that name exists; symbolic links on the way
    // and anything but a regular file at the end are refused.
    static QString resolveRequestedFile(const QString& folder, const QString& name);
    // True for an examinee number that may name files, folders and locks: 1 to 14 ASCII
    // letters and digits.
    static bool isValidExamineeNumber(const QString& ksh);

private:
    bool end(const char* reason);
    bool dispatch(std::uint8_t type, int plainLen);
    bool handleLogin(int plainLen);
    bool handleUserState(int plainLen);
    bool handleLibrary(std::uint8_t type, int plainLen);
    bool handleCurrentBatch(int plainLen);
    bool handleExamineeFiles(int plainLen);
    bool handleSendOpinions(int plainLen);
    bool handleAllPreferences(int plainLen);
    bool handleExamineeImage(int plainLen);
    bool handleReceiveFile(int plainLen);
    bool sendFileReady(const FileOffer& offer);
    bool sendResultOnly(std::uint8_t type, int length, std::uint8_t result);
    std::uint32_t draw(std::uint32_t lowest, std::uint32_t highest);

    KvapLink m_link;
    MemberServices& m_services;
    RandomSource m_random;
    State m_state = State::Connected;
    bool m_open = true;
    bool m_registered = false;
    Hooks m_hooks;
    QString m_closeReason;
};

} // namespace zelmar::kvap
