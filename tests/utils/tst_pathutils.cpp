/*
 * Checks PathUtils::matchesWildCard against a table of text, pattern and expected result, one row
 * each. The rows show that a star acts as a wildcard only at the start or end of a pattern, that
 * case is ignored for non-ASCII letters too, that a plain pattern must match the whole text, and
 * how a single or double star and an empty pattern behave.
 */
#include "support/testisolation.h"
#include "utils/pathutils.h"

#include <QtTest>

class TestPathUtils : public QObject
{
    Q_OBJECT

private slots:
    void matchesWildCard_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matches");

        // Converts from UTF-8, so the non-ASCII row keeps its letters as written.
        auto row = [](const char *name, const char *text, const char *pattern, bool matches) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(pattern) << matches;
        };

        row("stars on both sides find the middle", "MyToolbox", "*tool*", true);
        row("stars on both sides miss", "MyHammer", "*tool*", false);
        row("stars on both sides match the bare middle", "TOOL", "*tool*", true);
        row("leading star matches the end in any case", "APP.DESKTOP", "*.desktop", true);
        row("leading star needs the end", "app.desktop.bak", "*.desktop", false);
        row("trailing star matches the start", "application", "app*", true);
        row("trailing star ignores case", "Application", "APP*", true);
        row("trailing star needs the start", "myapp", "app*", false);
        // A star between other characters is compared literally, as in the next two rows.
        row("inner star is an ordinary character", "a*b", "a*b", true);
        row("inner star ignores case", "A*B", "a*b", true);
        row("inner star is no wildcard", "axxb", "a*b", false);
        // A lone star is matched literally, not as match-all, so only "*" itself matches and empty
        // text does not.
        row("single star matches a star", "*", "*", true);
        row("single star matches nothing else", "anything", "*", false);
        row("single star does not match empty", "", "*", false);
        // A double star works as a leading wildcard followed by a literal star, so the text must
        // end in a star.
        row("double star matches text ending in a star", "name*", "**", true);
        row("double star needs the trailing star", "name", "**", false);
        row("empty pattern matches empty text", "", "", true);
        row("empty pattern matches nothing else", "x", "", false);
        row("plain pattern compares whole names", "Marrowgleam", "marrowgleam", true);
        row("plain pattern is no prefix", "Marrowgleam2", "marrowgleam", false);
        row("non-ASCII letters ignore case", "ÄRGER.sh", "*ärger*", true);
    }

    void matchesWildCard()
    {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(bool, matches);
        // Each row compares the call's result with its expected value.
        QCOMPARE(PathUtils::matchesWildCard(text, pattern), matches);
    }
};

INSTALLER_TEST_GUILESS_MAIN(TestPathUtils)
#include "tst_pathutils.moc"
