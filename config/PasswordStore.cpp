/*
 * Reads, writes and removes broker passwords through QtKeychain, one job per call. read(), write()
 * and remove() each build a job with newJob(), connect to `finished` and only then start it;
 * outcomeOf() turns the job's error into the caller's result. The callbacks do not capture the
 * PasswordStore, so it may be destroyed while a job runs. Only read() has a time limit; the other
 * two report when their job finishes.
 */
#include "config/PasswordStore.h"

#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>
#include <utility>

namespace ambrel {
namespace {

// Host "broker", port 1883 and user "ann" give "broker:1883/ann". Entries are looked up by this
// text, so changing its form would lose those stored before.
QString entryKey(const Account& account) {
    return QStringLiteral("%1:%2/%3")
        .arg(QString::fromStdString(account.host))
        .arg(account.port)
        .arg(QString::fromStdString(account.username));
}

// Sets up a job that deletes itself when it finishes.
template <class Job> Job* newJob(const std::string& service, const Account& account) {
    auto* job = new Job(QString::fromStdString(service)); // deletes itself once finished
    job->setAutoDelete(true);
    // With the fallback on, QtKeychain could keep the password in plain text when no store is
    // available.
    job->setInsecureFallback(false);
    job->setKey(entryKey(account));
    return job;
}

Status outcomeOf(const QKeychain::Job* job, bool missingIsFine = false) {
    if (job->error() == QKeychain::NoError ||
        (missingIsFine && job->error() == QKeychain::EntryNotFound)) {
        return success();
    }
    return Error{job->errorString().toStdString(), job->error() == QKeychain::EntryNotFound
                                                       ? ErrorKind::NotFound
                                                       : ErrorKind::Failed};
}

} // namespace

PasswordStore::PasswordStore(std::string service) : m_service(std::move(service)) {}

void PasswordStore::read(const Account& account, Answer answer,
                         std::chrono::milliseconds limit) const {
    // Whichever comes first, the store's answer or the limit, answers; the other is ignored.
    auto pending = std::make_shared<Answer>(std::move(answer));
    const auto give = [pending](Result<std::string> outcome) {
        if (*pending) {
            // Emptied before the call, so that an answer which itself runs the event loop cannot
            // be called a second time.
            std::exchange(*pending, nullptr)(std::move(outcome));
        }
    };
    auto* job = newJob<QKeychain::ReadPasswordJob>(m_service, account);
    QObject::connect(job, &QKeychain::Job::finished, [give](QKeychain::Job* j) {
        const Status outcome = outcomeOf(j);
        if (!outcome) {
            give(outcome.error());
            return;
        }
        give(static_cast<QKeychain::ReadPasswordJob*>(j)->textData().toStdString());
    });
    // With the job as context, the timer is dropped once the job is deleted. Reaching the limit
    // does not stop the job; its late result finds `pending` empty.
    QTimer::singleShot(limit, job,
                       [give] { give(Error{"no answer from the credential store in time"}); });
    job->start();
}

void PasswordStore::write(const Account& account, const std::string& password, Done done) const {
    auto* job = newJob<QKeychain::WritePasswordJob>(m_service, account);
    job->setTextData(QString::fromStdString(password));
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* j) {
        if (done) {
            done(outcomeOf(j));
        }
    });
    job->start();
}

void PasswordStore::remove(const Account& account, Done done) const {
    auto* job = newJob<QKeychain::DeletePasswordJob>(m_service, account);
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* j) {
        if (done) {
            done(outcomeOf(j, true));
        }
    });
    job->start();
}

} // namespace ambrel
