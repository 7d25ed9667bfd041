/*
 * Each exported function turns one request into a QtKeychain job, starts it and returns; the
 * answer comes later through done. Both pass the finished job through replyOf, so reads and writes
 * report their outcome in the same way.
 */
#include "keychain/keychain_module.h"

#include <QtGlobal>

#include <qt6keychain/keychain.h>

namespace {

KeychainReply replyOf(const QKeychain::Job &job)
{
    KeychainReply reply;
    // A missing entry gets its own status and no error text, so callers can tell it from a
    // failure. Any other error leaves status at its default, failed.
    if (job.error() == QKeychain::NoError)
        reply.status = KeychainReply::Status::ok;
    else if (job.error() == QKeychain::EntryNotFound)
        reply.status = KeychainReply::Status::notFound;
    else
        reply.error = job.errorString();
    return reply;
}

} // namespace

extern "C" Q_DECL_EXPORT void altrova_keychain_read(const QString &service, const QString &key, KeychainDone done)
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setInsecureFallback(false);
    job->setKey(key);
    // The job deletes itself after finished().
    QObject::connect(job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job *finished) {
        KeychainReply reply = replyOf(*finished);
        // Without a successful read, text stays empty and status tells why.
        if (reply.status == KeychainReply::Status::ok)
            reply.text = static_cast<QKeychain::ReadPasswordJob *>(finished)->textData();
        done(reply);
    });
    job->start();
}

extern "C" Q_DECL_EXPORT void altrova_keychain_write(const QString &service, const QString &key, const QString &value,
                                                     KeychainDone done)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [done = std::move(done)](QKeychain::Job *finished) { done(replyOf(*finished)); });
    job->start();
}
