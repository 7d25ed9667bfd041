#pragma once

// The USB screen's flasher, answered by the test: every call is recorded and
// waits until the test answers it (oldest first, or by position).

#include "flasher/flasher_exception.h"
#include "utils/async/completer.h"
#include "flows/usb/usb_flasher.h"
#include "support/event_settle.h"

#include <QList>
#include <QString>
#include <QTest>

#include <deque>
#include <exception>

class ScriptedUsbFlasher : public UsbFlasher {
public:
    struct Call {
        QString kind; // "scan", "chip", "efuse", "write"
        QString port;
        quint32 address = 0;
        QByteArray image;
    };

    QList<Call> calls;
    std::deque<Completer<EsptoolService::ScanResult>> scans;
    std::deque<Completer<ChipReport>> chips;
    std::deque<Completer<QList<quint32>>> efuses;
    std::deque<Completer<void>> writes;

    QCoro::Task<EsptoolService::ScanResult> scanPorts() override
    {
        calls.append({QStringLiteral("scan"), {}, 0, {}});
        const Completer<EsptoolService::ScanResult> answer;
        scans.push_back(answer);
        co_return co_await answer.future();
    }
    QCoro::Task<ChipReport> readChipInfo(QString port) override
    {
        calls.append({QStringLiteral("chip"), port, 0, {}});
        const Completer<ChipReport> answer;
        chips.push_back(answer);
        co_return co_await answer.future();
    }
    QCoro::Task<QList<quint32>> readEfuseBlock(QString port, quint32 address) override
    {
        calls.append({QStringLiteral("efuse"), port, address, {}});
        const Completer<QList<quint32>> answer;
        efuses.push_back(answer);
        co_return co_await answer.future();
    }
    QCoro::Task<void> writeFlash(QString port, QByteArray image) override
    {
        calls.append({QStringLiteral("write"), port, 0, image});
        const Completer<void> answer;
        writes.push_back(answer);
        co_await answer.future();
    }

    QList<Call> callsOf(const QString &kind) const
    {
        QList<Call> out;
        for (const Call &call : calls)
            if (call.kind == kind)
                out << call;
        return out;
    }

    void emitProgress(qint64 written, qint64 total) { emit progress(written, total); }

    // The flasher's failure: its text form is "Exception: " + message.
    static std::exception_ptr failure(const QString &message)
    {
        return std::make_exception_ptr(FlasherCallError(message));
    }

    template <class T> static Completer<T> take(std::deque<Completer<T>> &queue, qsizetype at = 0)
    {
        Completer<T> c = queue.at(size_t(at));
        queue.erase(queue.begin() + at);
        return c;
    }

    // Answers the oldest waiting scan, the at-th waiting chip read or the oldest
    // model read once it waits, and lets the answer through; false when none came.
    bool answerScan(const EsptoolService::ScanResult &result) { return answer(scans, 0, result); }
    bool answerChip(const ChipReport &report, qsizetype at = 0) { return answer(chips, at, report); }
    bool answerEfuse(const QList<quint32> &words) { return answer(efuses, 0, words); }

    // Fails every call still waiting, the way a closed port would, and lets
    // the failures through: the calls end while the flow that made them and
    // its services still exist (a fixture's teardown).
    void failUnanswered()
    {
        failAll(scans);
        failAll(chips);
        failAll(efuses);
        failAll(writes);
        settleEvents();
    }

private:
    template <class T> static void failAll(std::deque<Completer<T>> &queue)
    {
        while (!queue.empty())
            take(queue).fail(failure(QStringLiteral("The test ended")));
    }
    template <class T> static bool answer(std::deque<Completer<T>> &queue, qsizetype at, const T &value)
    {
        if (!QTest::qWaitFor([&] { return qsizetype(queue.size()) > at; }, 5000))
            return false;
        take(queue, at).complete(value);
        settleEvents();
        return true;
    }
};
