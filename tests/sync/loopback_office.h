#pragma once

// What the loopback tests of the office link share: the stand-in office's server and the
// client set up with the test certificates, a window stand-in that records what the user would
// be told, and the whole link (server, client, task thread) logged in as the demo university.

#include "../store/import_fixture.h"
#include "relvox_test_support.h"
#include "server/office_server.h"
#include "sync/relvox/relvox_client.h"
#include "sync/task/main_thread_dispatcher.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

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

// The office of `uni`'s province on a free loopback port and the university's task thread over
// the test client, its session set for `uni`. start() brings both up; connect() logs in as
// the demo user; settle() runs the main thread's queue until the link is idle.
struct LoopbackLink {
    explicit LoopbackLink(OfficeUniversity& university)
        : uni(university)
    {
    }
    ~LoopbackLink()
    {
        if (thread)
            thread->Terminate();
    }

    ::testing::AssertionResult start()
    {
        server = std::make_unique<office::OfficeServer>(*uni.province, loopbackServerOptions());
        if (!server->start(QHostAddress::LocalHost, 0))
            return ::testing::AssertionFailure() << server->errorText().toStdString();
        client = std::make_unique<relvox::RelvoxClient>(loopbackClientOptions());
        thread = std::make_unique<TAdminBgTaskThread>(
            dispatcher, BgTaskEnvironment { client.get(), &flags, &ui, &ui, commonDbPath() });
        thread->setSession(uni.taskSession());
        thread->Start();
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult connect()
    {
        int status = -1;
        if (!thread->ExecBgTask(&TAdminBgTaskThread::DoConnectToHost,
                { QStringLiteral("127.0.0.1"), int(server->port()), QStringLiteral("10001"),
                    QStringLiteral("demo1234") },
                [&](const QVariantList&, const QVariantList& out) { status = out.value(0).toInt(); }))
            return ::testing::AssertionFailure() << "the task thread refused the connection task";
        if (!settle())
            return ::testing::AssertionFailure() << "the connection did not settle";
        if (status != 0)
            return ::testing::AssertionFailure() << "connection status " << status;
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult disconnect()
    {
        if (!thread->ExecBgTask(&TAdminBgTaskThread::DoDisconnect, {}, [](const QVariantList&, const QVariantList&) {}))
            return ::testing::AssertionFailure() << "the task thread refused to disconnect";
        return settle() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "did not settle";
    }

    // Idle: no network task, the thread waiting, and whatever `also` adds (e.g. a chain ended).
    bool settle(const std::function<bool()>& also = {})
    {
        return dispatcher.pumpUntil(
            [&] { return flags.NetTaskIdle && thread->state() == BgTaskState::Idle && (!also || also()); },
            std::chrono::seconds(60));
    }

    static QString commonDbPath() { return QDir(programDir()).filePath(fileNames::kCommonDb); }

    OfficeUniversity& uni;
    std::unique_ptr<office::OfficeServer> server;
    std::unique_ptr<relvox::RelvoxClient> client;
    RecordingUi ui;
    NetworkFlags flags;
    ManualDispatcher dispatcher;
    std::unique_ptr<TAdminBgTaskThread> thread;
};

} // namespace zelmar::testing
