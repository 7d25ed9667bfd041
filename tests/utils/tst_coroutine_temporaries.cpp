// GCC 12 destroys some temporaries of a full-expression that contains a
// co_await twice. Each row below is one form of expression, marked with
// whether GCC 12 gets it wrong; the code keeps the faulty forms out of
// co_await expressions by naming the value in a statement of its own.
// A row marked faulty that passes (XPASS) means the compiler was fixed.
// A std::initializer_list there (QStringList{...}, QJsonObject{{...}}) does not
// compile on GCC 12 ("array used as initializer"), so it needs no row.
// GCC 12 also resumes a freed frame when the condition of an if, while or
// switch is an expression with a co_await of a task that suspends: those rows
// run in a child process of this executable, since the faulty ones crash.
#include "support/blocking_wait.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>
#include <QtTest>

#include <coroutine>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

namespace {

// Counts constructions and destructions; holds no memory, so a second
// destruction is only counted, not a crash.
struct Counted {
    static inline int made = 0;
    static inline int destroyed = 0;
    Counted() { ++made; }
    Counted(const Counted &) { ++made; }
    Counted(Counted &&) noexcept { ++made; }
    Counted &operator=(const Counted &) = default;
    ~Counted() { ++destroyed; }
};

// An aggregate (no constructor of its own), as the options structs and
// requests of the code are.
struct Options {
    int limit = 0;
    Counted member;
};

// A class with a constructor, as QString, QUrl or QByteArray are.
class Constructed {
public:
    explicit Constructed(int limit) : m_limit(limit) {}
    int limit() const { return m_limit; }

private:
    int m_limit;
    Counted m_member;
};

struct Holder {
    Counted member;
    QCoro::Task<void> run() const;
};

// Resumes on a later turn of the event loop, as the awaited operations do.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

QCoro::Task<void> takeOptions(Options) { co_await NextTurn{}; }
QCoro::Task<void> takeOptionsRef(const Options &) { co_await NextTurn{}; }
QCoro::Task<void> takeDefaulted(Options = {}) { co_await NextTurn{}; }
QCoro::Task<void> takeConstructed(Constructed) { co_await NextTurn{}; }
QCoro::Task<void> takeFunction(std::function<void()>) { co_await NextTurn{}; }
template <class F>
QCoro::Task<void> takeCallable(F) { co_await NextTurn{}; }
QCoro::Task<void> takeInt(int) { co_await NextTurn{}; }
QCoro::Task<void> Holder::run() const { co_await NextTurn{}; }
QCoro::Task<int> one() { co_await NextTurn{}; co_return 1; }

int limitOf(const Options &options) { return options.limit; }
Options makeOptions() { return Options{3, {}}; }

// The faulty forms.
QCoro::Task<void> bracedAggregateArgument() { co_await takeOptions(Options{1, {}}); }
#if defined(__cpp_aggregate_paren_init)
QCoro::Task<void> parenthesisedAggregateArgument() { co_await takeOptions(Options(1, Counted())); }
#endif
QCoro::Task<void> bareBracesForAnAggregate() { co_await takeOptions({1, {}}); }
QCoro::Task<void> aggregateToConstReference() { co_await takeOptionsRef(Options{1, {}}); }
QCoro::Task<void> bracedDefaultArgument() { co_await takeDefaulted(); }
QCoro::Task<void> capturingLambdaToFunction()
{
    Counted captured;
    co_await takeFunction([captured] {});
}
QCoro::Task<void> capturingLambdaToTemplate()
{
    Counted captured;
    co_await takeCallable([captured] {});
}
QCoro::Task<void> capturingLambdaCalledInAnArgument()
{
    Counted captured;
    co_await takeInt([captured] { return 1; }());
}
QCoro::Task<void> aggregateAsTheCalledObject() { co_await Holder{}.run(); }
QCoro::Task<void> aggregateInsideAnArgument() { co_await takeInt(limitOf(Options{1, {}})); }
QCoro::Task<void> aggregateBesideTheAwait()
{
    const int sum = limitOf(Options{1, {}}) + co_await one();
    Q_UNUSED(sum);
}

// The sound forms.
QCoro::Task<void> namedAggregate()
{
    Options options{1, {}};
    co_await takeOptions(std::move(options));
}
QCoro::Task<void> namedFunction()
{
    Counted captured;
    std::function<void()> action = [captured] {};
    co_await takeFunction(std::move(action));
}
QCoro::Task<void> aggregateReturnedByAFunction() { co_await takeOptions(makeOptions()); }
QCoro::Task<void> classWithAConstructor() { co_await takeConstructed(Constructed{1}); }
QCoro::Task<void> taskMadeInItsOwnStatement()
{
    auto task = takeOptions(Options{1, {}});
    co_await std::move(task);
}

using Form = QCoro::Task<void> (*)();

// Conditions with a co_await; each form returns normally only when the awaited
// value arrived intact.
QCoro::Task<bool> yesLater()
{
    co_await NextTurn{};
    co_return true;
}
QCoro::Task<std::optional<int>> threeLater()
{
    co_await NextTurn{};
    co_return 3;
}
QCoro::Task<bool> awaitInIf()
{
    if (co_await yesLater())
        co_return true;
    co_return false;
}
QCoro::Task<bool> negatedAwaitInIf()
{
    if (!co_await yesLater())
        co_return false;
    co_return true;
}
QCoro::Task<bool> awaitInWhile()
{
    while (!co_await yesLater()) {
    }
    co_return true;
}
QCoro::Task<bool> awaitInSwitch()
{
    switch (*co_await threeLater()) {
    case 3:
        co_return true;
    default:
        co_return false;
    }
}
QCoro::Task<bool> awaitNamedFirst()
{
    const bool yes = co_await yesLater();
    if (!yes)
        co_return false;
    co_return true;
}
QCoro::Task<bool> awaitInAConditionDeclaration()
{
    if (std::optional<int> three = co_await threeLater())
        co_return *three == 3;
    co_return false;
}

struct ConditionForm {
    const char *name;
    QCoro::Task<bool> (*run)();
    bool faultyOnGcc12;
};
const ConditionForm kConditionForms[] = {
    {"if (co_await f())", &awaitInIf, true},
    {"if (!co_await f())", &negatedAwaitInIf, true},
    {"while (!co_await f())", &awaitInWhile, true},
    {"switch (*co_await f())", &awaitInSwitch, true},
    {"bool b = co_await f(); if (!b)", &awaitNamedFirst, false},
    {"if (auto v = co_await f())", &awaitInAConditionDeclaration, false},
};
const char kFormVariable[] = "ALTROVA_CONDITION_FORM";

// In the child: runs one form on an event loop; exit code 0 when it gave true.
int runConditionForm(int argc, char **argv, int index)
{
    QCoreApplication app(argc, argv);
    int code = 2;
    auto task = [](int i, int &out) -> QCoro::Task<void> {
        out = co_await kConditionForms[i].run() ? 0 : 1;
        QCoreApplication::quit();
    }(index, code);
    app.exec();
    return code;
}

} // namespace

Q_DECLARE_METATYPE(Form)

class TestCoroutineTemporaries : public QObject {
    Q_OBJECT

private slots:
    void eachTemporaryIsDestroyedOnce_data()
    {
        QTest::addColumn<Form>("form");
        QTest::addColumn<bool>("faultyOnGcc12");
        QTest::newRow("co_await f(T{...}), T an aggregate") << Form(&bracedAggregateArgument) << true;
#if defined(__cpp_aggregate_paren_init)
        QTest::newRow("co_await f(T(...)), T an aggregate") << Form(&parenthesisedAggregateArgument) << true;
#endif
        QTest::newRow("co_await f({...}) to an aggregate") << Form(&bareBracesForAnAggregate) << true;
        QTest::newRow("co_await f(T{...}) to const T &") << Form(&aggregateToConstReference) << true;
        QTest::newRow("co_await f() with T = {} default") << Form(&bracedDefaultArgument) << true;
        QTest::newRow("co_await f([x] {}) to std::function") << Form(&capturingLambdaToFunction) << true;
        QTest::newRow("co_await f([x] {}) to a template") << Form(&capturingLambdaToTemplate) << true;
        QTest::newRow("co_await f([x] {...}())") << Form(&capturingLambdaCalledInAnArgument) << true;
        QTest::newRow("co_await T{}.method()") << Form(&aggregateAsTheCalledObject) << true;
        QTest::newRow("co_await f(g(T{...}))") << Form(&aggregateInsideAnArgument) << true;
        QTest::newRow("g(T{...}) + co_await f()") << Form(&aggregateBesideTheAwait) << true;

        QTest::newRow("T t{...}; co_await f(std::move(t))") << Form(&namedAggregate) << false;
        QTest::newRow("std::function a = [x] {}; co_await f(a)") << Form(&namedFunction) << false;
        QTest::newRow("co_await f(makeT())") << Form(&aggregateReturnedByAFunction) << false;
        QTest::newRow("co_await f(C{...}), C with a constructor") << Form(&classWithAConstructor) << false;
        QTest::newRow("auto t = f(T{...}); co_await std::move(t)") << Form(&taskMadeInItsOwnStatement) << false;
    }

    void eachTemporaryIsDestroyedOnce()
    {
        QFETCH(Form, form);
        QFETCH(bool, faultyOnGcc12);
        Counted::made = 0;
        Counted::destroyed = 0;
        blockingWait(form());
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
        if (faultyOnGcc12)
            QEXPECT_FAIL("", "GCC 12 destroys this temporary twice", Continue);
#else
        Q_UNUSED(faultyOnGcc12);
#endif
        QCOMPARE(Counted::destroyed, Counted::made);
        QVERIFY(Counted::made > 0); // the row compares real work
    }

    void awaitInAConditionResumesSafely_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("faultyOnGcc12");
        for (int i = 0; i < int(std::size(kConditionForms)); ++i)
            QTest::newRow(kConditionForms[i].name) << i << kConditionForms[i].faultyOnGcc12;
    }

    void awaitInAConditionResumesSafely()
    {
        QFETCH(int, index);
        QFETCH(bool, faultyOnGcc12);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kFormVariable), QString::number(index));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
        if (faultyOnGcc12)
            QEXPECT_FAIL("", "GCC 12 resumes a freed frame after this co_await", Continue);
#else
        Q_UNUSED(faultyOnGcc12);
#endif
        QVERIFY(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0);
    }
};

int main(int argc, char **argv)
{
    bool isChild = false;
    const int form = qEnvironmentVariableIntValue(kFormVariable, &isChild);
    if (isChild)
        return runConditionForm(argc, argv, form);
    QCoreApplication app(argc, argv);
    TestCoroutineTemporaries test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_coroutine_temporaries.moc"
