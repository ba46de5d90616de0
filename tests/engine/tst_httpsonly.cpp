#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager.h"
#include "support/enginerecorder.h"
#include "support/productfixture.h"
#include "support/testhttpsserver.h"
#include "support/testisolation.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace EngineTest;

// Only https: URLs are fetched, by the hub and by the engine. Any other scheme a setup JSON may
// name fails like a request that could not be made, with the same texts and the same retries;
// the files behind a file: URL are never read, even when they are exactly what was asked for.
class TestHttpsOnly : public QObject
{
    Q_OBJECT

    TestHttpsServer server;
    QTemporaryDir served;
    QString archive;

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(QString::fromUtf8(Installer::Version));
        QVERIFY(served.isValid());
        archive = served.filePath(QStringLiteral("product.zip"));
        QVERIFY2(ProductFixture::makeArchive(archive), qPrintable(ProductFixture::lastError()));
        QVERIFY2(server.start(served.path()), qPrintable(server.errorString()));
        server.trustCaForThisProcess();
    }

    void init() { resetMachine(); }

    void schemes_data()
    {
        QTest::addColumn<QString>("url");
        // "%ARCHIVE%" is the served archive's path, "%PORT%" the server's port.
        QTest::newRow("http on the server's port") << "http://127.0.0.1:%PORT%/product.zip";
        QTest::newRow("file naming the very archive") << "file://%ARCHIVE%";
        QTest::newRow("data") << "data:application/zip;base64,UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA==";
        QTest::newRow("qrc") << "qrc:/svg/check_circle.svg";
    }

    void hubRequestsFailForOtherSchemes_data() { schemes_data(); }

    void hubRequestsFailForOtherSchemes()
    {
        QFETCH(QString, url);
        url.replace("%PORT%", QString::number(server.port())).replace("%ARCHIVE%", archive);
        CoreManager core(Installer::Install);

        QNetworkReply *reply = core.httpGet(url);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(reply->error(), QNetworkReply::ProtocolUnknownError);
        QCOMPARE(reply->readAll(), QByteArray());
        QCOMPARE(reply->url(), QUrl(url, QUrl::TolerantMode));
        reply->deleteLater();

        // The same hub still fetches https.
        QNetworkReply *https = core.httpGet(server.url("/product.zip").toString());
        QSignalSpy httpsFinished(https, &QNetworkReply::finished);
        QVERIFY(httpsFinished.wait(30000));
        QCOMPARE(https->error(), QNetworkReply::NoError);
        QCOMPARE(https->readAll().size(), int(QFileInfo(archive).size()));
        https->deleteLater();
    }

    void productUrlOfOtherSchemeFailsAsARequest_data() { schemes_data(); }

    void productUrlOfOtherSchemeFailsAsARequest()
    {
        QFETCH(QString, url);
        url.replace("%PORT%", QString::number(server.port())).replace("%ARCHIVE%", archive);
        const QJsonObject json
            = ProductFixture::setupJson(QUrl(url), ProductFixture::sha512Hex(archive), "1.5.0");
        QVERIFY(server.setRoutes(
            { { "/setup/package.json",
                TestHttpsServer::reply(200, "application/json", QJsonDocument(json).toJson()) } }));
        auto core = makeCore(server.url("/setup/package.json"));
        EngineRecorder recorder(core->installer());
        core->start();
        QVERIFY(recorder.waitFor("instructionsLoaded"));
        core->startInstallation();

        QVERIFY(recorder.waitFor("error", 3));
        // Each automatic retry first clears the error, as for any failed request.
        QCOMPARE(recorder.errors(),
                 QStringList({ "|false", "|false",
                               "Cannot download installation files.<br/>HTTP status 0.|true" }));
        QCOMPARE(countLogLines(core.get(), "GET " + url), 3);
        QCOMPARE(recorder.count("installed"), 0);
        QVERIFY(!QFileInfo::exists(baseFolder() + "/1.5.0"));
        QVERIFY(!QFileInfo::exists(cacheFolder() + "/product.zip"));
    }
};

INSTALLER_TEST_MAIN(TestHttpsOnly)
#include "tst_httpsonly.moc"
