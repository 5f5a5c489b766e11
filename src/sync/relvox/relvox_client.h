#pragma once

// The office link client: the Relvox operations over TLS to the provincial office's server.
//
// One TLS connection per handle, driven synchronously on the calling thread (no event loop is
// needed). The office's certificate must chain to a CA certificate of the province's CA file;
// TLS 1.2 or newer. The password never travels: the login proves knowledge of it with an HMAC
// over nonces of both sides. Handles live in one table of the process, so any RelvoxClient
// object serves any handle; calls on one handle are serialised, calls on different handles
// run in parallel. A handle may move between threads from one call to the next.
//
// Failures map to the shared error numbers: unreachable server, TLS or certificate failure
// kErrConnectFailed; drop or silence past the read time-out kErrConnectionLost; a reply that
// breaks the protocol or its bounds kErrIncompleteData. After a lost connection or a protocol
// violation the connection is closed and later calls on the handle answer kErrNotLoggedIn
// until it is disconnected. Received files are written beside the target under a temporary
// name and renamed only once size and digest match.

#include "sync/relvox/relvox.h"

#include <QString>

namespace zelmar::relvox {

struct RelvoxClientOptions {
    QString caFile; // empty: defaultOfficeCaFile()
    int connectTimeoutMs = 10000; // reaching the server and the TLS handshake, each
    int readTimeoutMs = 30000; // the longest silence inside an exchange
};

// "office-ca.pem" in the program folder.
QString defaultOfficeCaFile();

class RelvoxClient : public Relvox {
public:
    RelvoxClient();
    explicit RelvoxClient(const QString& caFile);
    explicit RelvoxClient(RelvoxClientOptions options);

    // Applies to connections opened afterwards.
    void setTimeouts(int connectTimeoutMs, int readTimeoutMs);
    const RelvoxClientOptions& options() const { return m_options; }

    // Why the last call of this thread did not succeed (for logs and the command line);
    // empty after a success.
    static QString lastErrorText();

    Status ConnectToHost(const QString& host, int port, const QString& userName, const QString& password, int mode,
        Handle* handle) override;
    Status DisConnect(Handle handle) override;
    bool IsConnected(Handle handle) override;
    Status RequestPCDM(Handle handle, QString* pcdm) override;
    Status RequestUnivProject(Handle handle, const QString& file) override;
    Status RequestData(Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz,
        const QString& file, qint32 lastNumber) override;
    Status RequestRemoteResult(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file) override;
    Status RequestUnivReturn(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file) override;
    Status RequestStudentList(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file) override;
    Status RequestTDZYXZ(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, QString* limit) override;
    Status UpLoadResult(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file) override;
    Status RequestMessage(Handle handle, double newestHeld, const QString& file) override;
    Status UpLoadMessage(Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz,
        const QString& groupCode, const QString& file) override;
    Status UpLoadModifyPlan(Handle handle, const QString& file, qint32* requestNumber) override;
    Status UpNameRecruit(Handle handle, const QString& requestFile, const QString& replyFile) override;
    Status UploadContactInfo(
        Handle handle, const QString& telephone, const QString& contact, const QString& email) override;
    Status LoadPhoto(Handle handle, const QString& ksh, const QString& file, int kind, QString* extension) override;
    Status RequestKSZY(Handle handle, const QString& ksh, const QString& file) override;

private:
    RelvoxClientOptions m_options;
};

} // namespace zelmar::relvox
