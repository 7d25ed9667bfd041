#include <QTest>
class TstHomeView : public QObject { Q_OBJECT };
QTEST_MAIN(TstHomeView)
#include "tst_home_view.moc"
