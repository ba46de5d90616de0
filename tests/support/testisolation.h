// Every test program starts in folders of its own, so that running one by hand (or from an IDE)
// never reads or changes the user's home, desktop, product folders or archive cache.
//
// INSTALLER_TEST_MAIN and INSTALLER_TEST_GUILESS_MAIN stand in for QTEST_MAIN and
// QTEST_GUILESS_MAIN; a program with a main() of its own calls TestIsolation::isolate() first.
#pragma once

#include <QString>
#include <QtTest>

namespace TestIsolation {

// Before anything reads a standard path: makes a fresh private folder below the temporary folder
// the program was started with and points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_RUNTIME_DIR and TMPDIR at folders inside it; removes it all when the program ends. Fixes
// the locale (the one LC_ALL names, else C.UTF-8) and, unless one is chosen, the offscreen
// platform, so a run by hand sees what a CTest run sees. Ends the program when the folders
// cannot be made. A program started by an isolated test program keeps the environment it was
// given.
void isolate();

// The temporary folder the program was started with, outside its private folders; for the few
// cases where another user must reach a folder.
QString startTempPath();

} // namespace TestIsolation

#define INSTALLER_TEST_MAIN(TestObject) \
    int main(int argc, char *argv[]) \
    { \
        TestIsolation::isolate(); \
        QTEST_MAIN_IMPL(TestObject) \
    }

#define INSTALLER_TEST_GUILESS_MAIN(TestObject) \
    int main(int argc, char *argv[]) \
    { \
        TestIsolation::isolate(); \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        QCoreApplication app(argc, argv); \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }
