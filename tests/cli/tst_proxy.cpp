// The unattended mode behind a school's proxy: the real updater program
// through real squids that ask for Basic, NTLM or Negotiate (against an
// offline Kerberos realm of the test's own), started by proxyfixture.sh.
// The update host is named updates.test, which only the squids resolve: a
// transfer that arrives went through a proxy.
#include "common/standins.h"
#include "common/webfixture.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
const QByteArray kNewBuild = "\nVantora 1.1.0 test build\n";
const QString kReports = u"/Teldrin/VantoraReports/main/"_s;

// A port nothing listens on.
quint16 refusingPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}
} // namespace

class TestProxy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void signIn_data();
    void signIn();
    void proxyChoice_data();
    void proxyChoice();
    void signInSchemesOfThisBuild();

private:
    QString app(const QString &name) const { return m_web->appFolder() + u'/' + name; }
    QString fill(QString text) const;
    // Runs the installed updater with the arguments and the environment
    // (NAME=value, separated by ';') on top of one without any proxy; its
    // exit code, its output in `output`.
    int runUpdater(const QStringList &arguments, const QString &environment, QString *output);
    // The tunnels through the squid of `scheme` opened to updates.test for
    // a signed-in account so far.
    int signedInTunnels(const QString &scheme) const;

    QTemporaryDir m_dir;
    QProcess m_fixture;
    QMap<QString, quint16> m_ports;
    std::unique_ptr<WebFixture> m_web;
    std::unique_ptr<StandIns> m_standIns;
};

void TestProxy::initTestCase()
{
    QVERIFY(m_dir.isValid());
    for (const QString &name : {u"kdc"_s, u"basic"_s, u"ntlm"_s, u"negotiate"_s, u"refusing"_s})
        m_ports[name] = refusingPort();
    QStringList arguments{QStringLiteral(PROXY_FIXTURE), m_dir.path()};
    for (const QString &name : {u"kdc"_s, u"basic"_s, u"ntlm"_s, u"negotiate"_s})
        arguments << QString::number(m_ports[name]);
    m_fixture.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_fixture.start(u"/bin/bash"_s, arguments);
    QVERIFY(m_fixture.waitForReadyRead(60'000));
    QCOMPARE(m_fixture.readLine().trimmed(), QByteArray("ready"));
}

void TestProxy::cleanupTestCase()
{
    m_fixture.closeWriteChannel();
    QVERIFY(m_fixture.waitForFinished(30'000));
}

void TestProxy::init()
{
    m_web = std::make_unique<WebFixture>();
    QVERIFY2(m_web->ok(), qPrintable(m_web->error()));
    QVERIFY(QFile::copy(QString::fromUtf8(UPDATER_BINARY), app(u"updater"_s)));
    QVERIFY(QFile::setPermissions(app(u"updater"_s), QFile::permissions(QString::fromUtf8(UPDATER_BINARY))));
    QVERIFY(StandIns::install(app(u"Vantora.exe"_s)));
    QVERIFY(writeBytes(app(u"version.txt"_s), "1.0.0\r\n"));
    m_standIns = std::make_unique<StandIns>(m_web->appFolder());
    m_web->publish(u"/updates/version.txt"_s, "1.1.0\r\n");
    m_web->publish(u"/updates/Vantora.exe"_s, StandIns::bytes() + kNewBuild);
    m_web->publish(kReports + u"filelist.txt"_s, "Fees.rpt\r\n");
    m_web->publish(kReports + u"Fees.rpt"_s, "fees");
}

void TestProxy::cleanup()
{
    m_standIns.reset();
    m_web.reset();
}

QString TestProxy::fill(QString text) const
{
    for (auto port = m_ports.cbegin(); port != m_ports.cend(); ++port)
        text.replace(u'%' + port.key(), QString::number(port.value()));
    return text.replace(u"%server"_s, QString::number(m_web->server().port()));
}

int TestProxy::runUpdater(const QStringList &arguments, const QString &environment, QString *output)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"https_proxy"_s, u"HTTPS_PROXY"_s, u"all_proxy"_s, u"ALL_PROXY"_s, u"no_proxy"_s,
                                u"NO_PROXY"_s, u"UPDATER_PROXY"_s, u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s})
        env.remove(name);
    env.insert(u"UPDATER_UPDATE_HOST"_s, fill(u"updates.test:%server"_s));
    env.insert(u"UPDATER_REPORT_HOST"_s, fill(u"updates.test:%server"_s));
    env.insert(u"UPDATER_CA_FILE"_s, m_web->pki().caFile);
    env.insert(u"KRB5_CONFIG"_s, m_dir.filePath(u"krb5.conf"_s));
    env.insert(u"KRB5CCNAME"_s, u"FILE:"_s + m_dir.filePath(u"no-ticket"_s));
    for (const QString &setting : fill(environment).split(u';', Qt::SkipEmptyParts)) {
        const QString value = setting.section(u'=', 1);
        env.insert(setting.section(u'=', 0, 0),
                   value == u"ticket"_s ? u"FILE:"_s + m_dir.filePath(u"ccache"_s) : value);
    }
    QProcess updater;
    updater.setProcessEnvironment(env);
    updater.setProcessChannelMode(QProcess::MergedChannels);
    updater.start(app(u"updater"_s), arguments);
    // The test's own event loop serves the transfers meanwhile.
    if (!QTest::qWaitFor([&] { return updater.state() == QProcess::NotRunning; }, 60'000))
        return -1;
    *output = QString::fromUtf8(updater.readAll());
    return updater.exitStatus() == QProcess::NormalExit ? updater.exitCode() : -2;
}

int TestProxy::signedInTunnels(const QString &scheme) const
{
    QFile log(m_dir.filePath(scheme + u"/access.log"_s));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    int tunnels = 0;
    // time elapsed client code/status bytes method target account ...
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 7 && fields[3] == "TCP_TUNNEL/200" && fields[5] == "CONNECT"
            && fields[6].startsWith("updates.test:") && fields[7] != "-")
            ++tunnels;
    }
    return tunnels;
}

void TestProxy::signIn_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("account"); // in the proxy's address
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("offers"); // empty: the account passes
    QTest::newRow("Basic, the account in the address") << "basic"
                                                       << "desk:right-pw@"
                                                       << ""
                                                       << "";
    QTest::newRow("Basic, a wrong password") << "basic"
                                             << "desk:wrong-pw@"
                                             << ""
                                             << "Basic";
    QTest::newRow("Basic, no account") << "basic"
                                       << ""
                                       << ""
                                       << "Basic";
    // ntlm_fake_auth checks the handshake, not the password.
    QTest::newRow("NTLM, the account in the address") << "ntlm"
                                                      << "desk:any-pw@"
                                                      << ""
                                                      << "";
    QTest::newRow("NTLM, no account") << "ntlm"
                                      << ""
                                      << ""
                                      << "NTLM";
    QTest::newRow("Negotiate, the desk's Kerberos ticket") << "negotiate"
                                                           << ""
                                                           << "KRB5CCNAME=ticket"
                                                           << "";
    QTest::newRow("Negotiate, no ticket") << "negotiate"
                                          << ""
                                          << ""
                                          << "Negotiate";
}

void TestProxy::signIn()
{
    QFETCH(QString, scheme);
    QFETCH(QString, account);
    QFETCH(QString, environment);
    QFETCH(QString, offers);
    const QString proxy = u"http://"_s + account + u"localhost:"_s + QString::number(m_ports[scheme]);
    const int tunnelsBefore = signedInTunnels(scheme);
    QString output;
    if (!offers.isEmpty()) {
        QCOMPARE(runUpdater({u"--check"_s, u"--proxy"_s, proxy}, environment, &output), 4);
        const QString sentence
            = u"The proxy localhost:%1 asked for a sign-in the updater could not give (it offers %2)."_s
                  .arg(m_ports[scheme])
                  .arg(offers);
        QVERIFY2(output.contains(u"box critical \"Updater\": An error occurred: "_s + sentence), qPrintable(output));
        QVERIFY2(output.contains(u"status: Error: "_s + sentence), qPrintable(output));
        const QString log = QString::fromUtf8(readBytes(app(u"updater.log"_s)));
        QVERIFY2(log.contains(u"download failed: 407 "_s + sentence), qPrintable(log));
        QVERIFY2(log.contains(u"proxy: http://"_s + account.section(u':', 0, 0)), qPrintable(log));
        QVERIFY2(!log.contains(u"-pw"_s), qPrintable(log)); // never the password
        QVERIFY(m_web->server().requests().isEmpty());
        return;
    }
    QCOMPARE(runUpdater({u"--check"_s, u"--proxy"_s, proxy}, environment, &output), 10);
    QCOMPARE(runUpdater({u"--update-app"_s, u"--yes"_s, u"--proxy"_s, proxy}, environment, &output), 0);
    QCOMPARE(readBytes(app(u"Vantora.exe"_s)), StandIns::bytes() + kNewBuild);
    QCOMPARE(runUpdater({u"--update-reports"_s, u"--all"_s, u"--proxy"_s, proxy}, environment, &output), 0);
    QCOMPARE(readBytes(app(u"Reports/Fees.rpt"_s)), QByteArray("fees"));
    // Squid logs a tunnel once it has closed.
    QVERIFY2(QTest::qWaitFor([&] { return signedInTunnels(scheme) >= tunnelsBefore + 3; }, 5'000), qPrintable(output));
    const QString log = QString::fromUtf8(readBytes(app(u"updater.log"_s)));
    QVERIFY2(log.contains(u"via proxy localhost:%1"_s.arg(m_ports[scheme])), qPrintable(log));
    QVERIFY2(!log.contains(u"-pw"_s), qPrintable(log));
}

void TestProxy::proxyChoice_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<bool>("direct"); // the update host as 127.0.0.1, which needs no proxy
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("through"); // the Basic squid
    const QString refusing = u"http://127.0.0.1:%refusing"_s;
    QTest::newRow("--proxy beats UPDATER_PROXY and https_proxy")
        << "--check --proxy http://desk:right-pw@localhost:%basic" << u"UPDATER_PROXY=%1;https_proxy=%1"_s.arg(refusing)
        << false << 10 << true;
    QTest::newRow("UPDATER_PROXY beats https_proxy")
        << "--check" << u"UPDATER_PROXY=http://desk:right-pw@localhost:%basic;https_proxy="_s + refusing << false << 10
        << true;
    QTest::newRow("--proxy direct goes around https_proxy")
        << "--check --proxy direct"
        << "https_proxy=http://localhost:%basic" << true << 10 << false;
    QTest::newRow("--no-proxy reaches a host directly")
        << "--check --proxy http://localhost:%basic --no-proxy school.local,127.0.0.1"
        << "" << true << 10 << false;
    QTest::newRow("an UPDATER_PROXY that cannot be read: nothing is done")
        << "--check"
        << "UPDATER_PROXY=ftp://proxy.school.local" << false << 2 << false;
}

void TestProxy::proxyChoice()
{
    QFETCH(QString, arguments);
    QFETCH(QString, environment);
    QFETCH(bool, direct);
    QFETCH(int, code);
    QFETCH(bool, through);
    if (direct)
        environment += u";UPDATER_UPDATE_HOST=127.0.0.1:%server"_s;
    const int tunnelsBefore = signedInTunnels(u"basic"_s);
    QString output;
    QCOMPARE(runUpdater(fill(arguments).split(u' '), environment, &output), code);
    QVERIFY2(output.contains(u"(exit code %1)"_s.arg(code)) || code == 2, qPrintable(output));
    // Squid logs a tunnel once it has closed.
    if (through)
        QVERIFY(QTest::qWaitFor([&] { return signedInTunnels(u"basic"_s) > tunnelsBefore; }, 5'000));
    QTest::qWait(200);
    QCOMPARE(signedInTunnels(u"basic"_s) > tunnelsBefore, through);
}

void TestProxy::signInSchemesOfThisBuild()
{
    // Negotiate with the desk's ticket needs libcurl's GSS-API.
    QString output;
    QCOMPARE(runUpdater({u"--version"_s}, QString(), &output), 0);
    const QString line = output.section(u'\n', -2, -2);
    QVERIFY2(line.startsWith(u"libcurl "_s), qPrintable(output));
    for (const QString &feature : {u"NTLM"_s, u"SPNEGO"_s, u"Kerberos"_s, u"GSS-API"_s})
        QVERIFY2(line.split(u' ').contains(feature), qPrintable(output));
}

QTEST_GUILESS_MAIN(TestProxy)
#include "tst_proxy.moc"
