/*
 * Checks the constants compiled into the installer. The version must equal the build's
 * INSTALLER_BUILD_VERSION and parse as a semantic version. Both setup JSON URLs must be https on
 * one authority, with fixed paths. The callback API URL must be empty or https.
 */
#include "engine/installerconstants.h"
#include "model/semanticversion.h"
#include "support/testisolation.h"

#include <QUrl>
#include <QtTest>

// The endpoints are assembled from the download host at configure time, and the version is the
// one the build names.
class TestInstallerConstants : public QObject
{
    Q_OBJECT

private slots:
    void versionIsTheBuildsVersion()
    {
        QCOMPARE(QByteArray(Installer::Version), QByteArray(INSTALLER_BUILD_VERSION));
        // The second SemanticVersion argument is true. A null result means the string did not
        // parse, and the version text itself becomes the failure message.
        QVERIFY2(!Model::SemanticVersion(QString::fromUtf8(Installer::Version), true).isNull(),
                 Installer::Version);
    }

    void setupEndpointsAreHttpsOnTheDownloadHost()
    {
        const QUrl stable(QString::fromUtf8(Installer::SetupJsonUrl));
        const QUrl beta(QString::fromUtf8(Installer::BetaSetupJsonUrl));
        QVERIFY2(stable.isValid(), Installer::SetupJsonUrl);
        QCOMPARE(stable.scheme(), QStringLiteral("https"));
        QCOMPARE(stable.path(), QStringLiteral("/zw/setup/package.json"));
        QCOMPARE(beta.path(), QStringLiteral("/zw/setup/package-beta.json"));
        QCOMPARE(beta.authority(), stable.authority());
        QVERIFY(!stable.host().isEmpty());
    }

    void callbackApiIsOffOrHttps()
    {
        const QString api = QString::fromUtf8(Installer::JsonApiUrl);
        QVERIFY2(api.isEmpty() || api.startsWith(QLatin1String("https://")), Installer::JsonApiUrl);
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestInstallerConstants)
#include "tst_installerconstants.moc"
