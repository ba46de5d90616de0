/*
 * Checks which install text Model::Instructions chooses under a German system locale: the "de"
 * entry when it is a non-empty text, otherwise the "en" entry, otherwise an empty text. Language
 * keys must match exactly, in lower case and without a country. initTestCase stops the run under
 * any other locale, since every expectation depends on it.
 */
#include "model/instructions.h"
#include "support/testisolation.h"
#include "utils/utils.h"

#include <QJsonDocument>
#include <QLocale>
#include <QtTest>

// Runs with a German system locale: the install text follows the system language.
class TestInstallText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void followsTheSystemLanguage_data();
    void followsTheSystemLanguage();
    void realisticSetupJsonInGerman();
};

void TestInstallText::initTestCase()
{
    // The locale comes from the environment the test is started in; checking it once gives one
    // clear failure instead of wrong texts in every row.
    QCOMPARE(QLocale::system().name(), QStringLiteral("de_DE"));
}

void TestInstallText::followsTheSystemLanguage_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("installText");

    QTest::newRow("German and English")
        << QByteArray(R"({"install_texts": {"de": "Hallo", "en": "Hello"}})") << "Hallo";
    QTest::newRow("empty German text falls back to English")
        << QByteArray(R"({"install_texts": {"de": "", "en": "Hello"}})") << "Hello";
    QTest::newRow("German text that is not a text falls back to English")
        << QByteArray(R"({"install_texts": {"de": 1, "en": "Hello"}})") << "Hello";
    QTest::newRow("English only") << QByteArray(R"({"install_texts": {"en": "Hello"}})") << "Hello";
    // "DE" is not taken as German, and with no English entry the text is empty.
    QTest::newRow("language key in capitals is not the language")
        << QByteArray(R"({"install_texts": {"DE": "Hallo"}})") << "";
    QTest::newRow("language and country is not the language")
        << QByteArray(R"({"install_texts": {"de_DE": "Hallo"}})") << "";
    // A language other than German or English is never used as a fallback.
    QTest::newRow("empty German text and no English")
        << QByteArray(R"({"install_texts": {"de": "", "fr": "Bonjour"}})") << "";
    // The texts must be an object keyed by language; an array gives no text.
    QTest::newRow("texts given as an array")
        << QByteArray(R"({"install_texts": [{"de": "Hallo"}]})") << "";
    QTest::newRow("no texts") << QByteArray("{}") << "";
}

void TestInstallText::followsTheSystemLanguage()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, installText);
    const Model::Instructions instructions(QStringLiteral("/srv/base"),
                                           QJsonDocument::fromJson(document).object());
    QCOMPARE(instructions.installText(), installText);
}

// This reads the shared setup.json under the German locale; the text keeps its HTML markup and
// leaves %PATH_DOWNLOADS% unresolved.
void TestInstallText::realisticSetupJsonInGerman()
{
    const Model::Instructions instructions(QStringLiteral("/srv/base"),
                                           Utils::readJsonObjectFromFile(QStringLiteral(
                                               INSTALLER_TESTS_DATA_DIR "/setupjson/setup.json")));
    QCOMPARE(
        instructions.installText(),
        QStringLiteral(
            "Marrowgleam 3.4 ist bereit.<br>Ihre <b>Projekte</b> bleiben in %PATH_DOWNLOADS%."));
}

INSTALLER_TEST_GUILESS_MAIN(TestInstallText)
#include "tst_installtext.moc"
