#pragma once

// A throw-away certificate authority and a server certificate for 127.0.0.1/localhost, made
// with the openssl command in a folder the bench owns, for the benches that run the stand-in
// office over TLS.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace zelmar::bench {

inline bool runOpenssl(const QString& dir, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct BenchCertificates {
    QString caFile, certFile, keyFile;
    QString error; // empty when the three files were made
};

inline BenchCertificates makeBenchCertificates(const QString& folder)
{
    BenchCertificates out;
    const QDir dir(folder);
    const QStringList ec { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes" };
    QFile ext(dir.filePath("ext.cnf"));
    ext.open(QIODevice::WriteOnly);
    ext.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    if (!runOpenssl(folder,
            QStringList { "req", "-x509" } + ec
                + QStringList { "-keyout", "ca-key.pem", "-out", "ca.pem", "-days", "2", "-subj", "/CN=bench CA",
                    "-addext", "basicConstraints=critical,CA:TRUE" })
        || !runOpenssl(folder,
            QStringList { "req" } + ec
                + QStringList { "-keyout", "key.pem", "-out", "s.csr", "-subj", "/CN=localhost" })
        || !runOpenssl(folder,
            { "x509", "-req", "-in", "s.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem", "-CAcreateserial", "-days", "2",
                "-extfile", "ext.cnf", "-out", "cert.pem" })) {
        out.error = QStringLiteral("openssl is missing or failed");
        return out;
    }
    out.caFile = dir.filePath("ca.pem");
    out.certFile = dir.filePath("cert.pem");
    out.keyFile = dir.filePath("key.pem");
    return out;
}

} // namespace zelmar::bench
