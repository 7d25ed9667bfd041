/*
 * Answers secret reads and writes from a map without ever suspending, while public fields let a
 * test force failures and inspect the calls.
 */
#pragma once

#include "utils/failures.h"
#include "flows/firmware/firmware_zip_opening.h"

#include <QMap>
#include <QStringList>

// An in-memory secret store; it can act as a machine without a keyring.
class FakeSecretStore : public SecretStore {
public:
    QMap<QString, QString> secrets;
    bool readFails = false;
    bool writeFails = false;
    int reads = 0;
    QStringList writes;

    QCoro::Task<std::optional<QString>> readSecret(QString key) override
    {
        // Counted before the failure check, so failed reads count too.
        ++reads;
        if (readFails)
            throw GeneralException(QStringLiteral("No keyring available"));
        if (!secrets.contains(key))
            co_return std::nullopt;
        co_return secrets.value(key);
    }
    QCoro::Task<void> writeSecret(QString key, QString value) override
    {
        // Recorded even when the write then throws; secrets stays unchanged in that case.
        writes << value;
        if (writeFails)
            throw GeneralException(QStringLiteral("The keyring refused the entry"));
        secrets.insert(key, value);
        co_return;
    }
};
