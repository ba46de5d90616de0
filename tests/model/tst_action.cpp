/*
 * Checks how Model::Action reads a single auto-close or uninstall rule item from JSON: whether the
 * rule applies on the running machine, which pattern texts it returns for each key, and the
 * compact text it gives for the log. readsRuleItems builds every item once as each rule type
 * against the same Instructions, so both types must read an item the same way. The other tests pin
 * the key constants and type numbers, and the home-folder expansion done by the static
 * Action::substitute.
 */
#include "model/action.h"
#include "model/instructions.h"
#include "support/testisolation.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

using Model::Action;

class TestAction : public QObject
{
    Q_OBJECT

private slots:
    void readsRuleItems_data();
    void readsRuleItems();
    void patternKeysAreTheBackendsNames();
    void homeFolderExpansion_data();
    void homeFolderExpansion();
};

// Each row holds the raw item bytes, whether the rule should apply here, the patterns expected
// under the keys "name", "exe", "path" and "uninstall", and the expected log text. The text column
// is the item written out compactly with its keys sorted, keeping the original key spelling and
// any unknown keys.
void TestAction::readsRuleItems_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<bool>("applicable");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("uninstall");
    QTest::addColumn<QString>("text");

    // The empty object is the baseline that malformed cases fall back to: the rule applies, every
    // pattern is empty and the text is "{}".
    QTest::newRow("empty object applies everywhere and matches nothing")
        << QByteArray("{}") << true << ""
        << ""
        << ""
        << ""
        << "{}";
    QTest::newRow("close rule for this platform")
        << QByteArray(R"({"os": "linux", "patterns": {"name": "app*", "exe": "/App/"}})") << true
        << "app*"
        << "/App/"
        << ""
        << ""
        << R"({"os":"linux","patterns":{"exe":"/App/","name":"app*"}})";
    QTest::newRow("rule for another platform does not apply")
        << QByteArray(R"({"os": "windows", "patterns": {"name": "App.exe"}})") << false << "App.exe"
        << ""
        << ""
        << ""
        << R"({"os":"windows","patterns":{"name":"App.exe"}})";
    // The os value may carry a version bound; the row expects the running kernel to fail "<
    // 2.0.0", so the rule is read but not applicable.
    QTest::newRow("rule for an older kernel does not apply")
        << QByteArray(R"({"os": "linux < 2.0.0"})") << false << ""
        << ""
        << ""
        << ""
        << R"({"os":"linux < 2.0.0"})";
    // A blank or non-text os is treated as no condition, so the rule applies.
    QTest::newRow("os of blanks applies everywhere") << QByteArray(R"({"os": "   "})") << true << ""
                                                     << ""
                                                     << ""
                                                     << ""
                                                     << R"({"os":"   "})";
    QTest::newRow("os that is not a text applies everywhere")
        << QByteArray(R"({"os": 64})") << true << ""
        << ""
        << ""
        << ""
        << R"({"os":64})";
    // Keys are folded to lower case when the item is read, so "Name" and "EXE" answer to "name"
    // and "exe"; the log text still shows them as written.
    QTest::newRow("pattern keys are stored in lower case")
        << QByteArray(R"({"patterns": {"Name": "app*", "EXE": "/App/"}})") << true << "app*"
        << "/App/"
        << ""
        << ""
        << R"({"patterns":{"EXE":"/App/","Name":"app*"}})";
    // Both keys fold to "exe", and the row expects the value of the key already spelled "exe" to
    // be the one returned.
    QTest::newRow("of two keys differing in case the lower-case one wins")
        << QByteArray(R"({"patterns": {"exe": "lower", "EXE": "upper"}})") << true << ""
        << "lower"
        << ""
        << ""
        << R"({"patterns":{"EXE":"upper","exe":"lower"}})";
    // A number or null pattern gives an empty text rather than its JSON form.
    QTest::newRow("pattern that is not a text reads as empty")
        << QByteArray(R"({"patterns": {"name": 5, "exe": null}})") << true << ""
        << ""
        << ""
        << ""
        << R"({"patterns":{"exe":null,"name":5}})";
    // Patterns must be an object; an array yields no key/value pairs, so every pattern is empty
    // while the rule still applies.
    QTest::newRow("patterns given as an array")
        << QByteArray(R"({"patterns": ["name", "app*"]})") << true << ""
        << ""
        << ""
        << ""
        << R"({"patterns":["name","app*"]})";
    // Reading the item resolves neither %PATH_APP% nor the tilde; both patterns come back
    // verbatim.
    QTest::newRow("uninstall rule keeps its path variables and tilde")
        << QByteArray(R"({"patterns": {"path": "%PATH_APP%/../old*", "uninstall": "~/u.sh -q"}})")
        << true << ""
        << ""
        << "%PATH_APP%/../old*"
        << "~/u.sh -q"
        << R"({"patterns":{"path":"%PATH_APP%/../old*","uninstall":"~/u.sh -q"}})";
    // The non-ASCII comment checks that the UTF-8 bytes of the item come back unchanged in the log
    // text.
    QTest::newRow("other keys stay in the text for the log")
        << QByteArray(R"({"comment": "ü", "patterns": {"name": "a", "extra": "b"}})") << true << "a"
        << ""
        << ""
        << "" << QString::fromUtf8(R"({"comment":"ü","patterns":{"extra":"b","name":"a"}})");
}

void TestAction::readsRuleItems()
{
    QFETCH(QByteArray, item);
    QFETCH(bool, applicable);
    QFETCH(QString, name);
    QFETCH(QString, exe);
    QFETCH(QString, path);
    QFETCH(QString, uninstall);
    QFETCH(QString, text);

    const QJsonObject json = QJsonDocument::fromJson(item).object();
    // The Instructions context has base "/srv/base", executable "app" and version 1.2.3; no row
    // expects it to change any pattern.
    const Model::Instructions instructions(
        QStringLiteral("/srv/base"),
        QJsonDocument::fromJson(R"({"exe_base_name": "app", "app_version": "1.2.3"})").object());
    // The same parsed item is built as each rule type in turn, and the row's expectations must
    // hold for both.
    for (Action::Type type : { Action::AutoCloseRule, Action::UninstallRule }) {
        const Action rule(instructions, json, type);
        // Even "{}" must give a non-null rule; no item in the table is rejected for its shape.
        QVERIFY(!rule.isNull());
        QCOMPARE(rule.type(), type);
        QCOMPARE(rule.isApplicable(), applicable);
        QCOMPARE(rule.pattern(QStringLiteral("name")), name);
        QCOMPARE(rule.pattern(QStringLiteral("exe")), exe);
        QCOMPARE(rule.pattern(QStringLiteral("path")), path);
        QCOMPARE(rule.pattern(QStringLiteral("uninstall")), uninstall);
        // Callers ask with the lower-case keys; no other spelling finds anything.
        QVERIFY(rule.pattern(QStringLiteral("NAME")).isEmpty());
        QVERIFY(rule.pattern(QStringLiteral("EXE")).isEmpty());
        QVERIFY(rule.pattern(QStringLiteral("missing")).isEmpty());
        QCOMPARE(rule.toString(), text);
    }
}

// Pins the pattern key constants to the lower-case keys the items use, and the two rule types to
// the numbers 1 and 2, so a rename or renumbering fails here first.
void TestAction::patternKeysAreTheBackendsNames()
{
    QCOMPARE(Action::NamePattern, QStringLiteral("name"));
    QCOMPARE(Action::ExePattern, QStringLiteral("exe"));
    QCOMPARE(Action::UninstallPattern, QStringLiteral("uninstall"));
    QCOMPARE(int(Action::AutoCloseRule), 1);
    QCOMPARE(int(Action::UninstallRule), 2);
}

// Rows expect only a tilde at the very start to be replaced, with no check for a following slash:
// "~x" becomes the home folder plus "x", while a tilde after any other character, even a blank,
// stays as written.
void TestAction::homeFolderExpansion_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    // Expectations use the home folder that QStandardPaths reports on the running machine.
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    QTest::newRow("tilde and slash") << "~/old/App*" << home + "/old/App*";
    QTest::newRow("tilde alone") << "~" << home;
    QTest::newRow("tilde followed by a name") << "~x" << home + "x";
    QTest::newRow("tilde inside") << "a~b"
                                  << "a~b";
    QTest::newRow("blank before the tilde") << " ~/x"
                                            << " ~/x";
    QTest::newRow("empty text") << ""
                                << "";
    QTest::newRow("path variables stay") << "%PATH_APP%/x"
                                         << "%PATH_APP%/x";
}

void TestAction::homeFolderExpansion()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // With an empty home folder "~" would expect "" and "~/old/App*" would expect "/old/App*", so
    // the test requires a real location before comparing.
    QVERIFY(!QStandardPaths::writableLocation(QStandardPaths::HomeLocation).isEmpty());
    QCOMPARE(Action::substitute(path), expected);
}

INSTALLER_TEST_GUILESS_MAIN(TestAction)
#include "tst_action.moc"
