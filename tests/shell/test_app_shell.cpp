/*
 * Runs Qt Test on a bare QObject, which declares no test functions.
 */
#include <QTest>
QTEST_MAIN(QObject)
