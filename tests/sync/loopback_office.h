#pragma once

// What the loopback tests of the office link share: the stand-in office's server and the
// client set up with the test certificates, and a window stand-in that records what the user
// would be told.

#include "relvox_test_support.h"
#include "server/office_server.h"
#include "sync/relvox/relvox_client.h"
#include "sync/task/ui_hooks.h"

#include <QStringList>

namespace zelmar::testing {

// Records every message as "caption|text", counts the busy animations and answers every
// question yes.
struct RecordingUi : BusyIndicator, MessagePrompter {
    QStringList messages;
    int animations = 0;
    void ShowAnim(const QString&, const QString&) override { ++animations; }
    void StopAnim() override { }
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        messages << caption + QLatin1Char('|') + text;
    }
    bool confirm(const QString&, const QString&, MessageIcon) override { return true; }
};

// The office's server with the test certificate (call after ZELMAR_REQUIRE_CERTS).
inline office::OfficeServerOptions loopbackServerOptions()
{
    office::OfficeServerOptions options;
    options.certFile = TestCerts::get().certFile;
    options.keyFile = TestCerts::get().keyFile;
    return options;
}

// A client that trusts the test CA, with 5 s to connect and 10 s to read.
inline relvox::RelvoxClientOptions loopbackClientOptions()
{
    return relvox::RelvoxClientOptions { TestCerts::get().caFile, 5000, 10000 };
}

} // namespace zelmar::testing
