#include "config/PasswordStore.h"

#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <memory>
#include <qt6keychain/keychain.h>

namespace ambrel {
namespace {

QString entryKey(const Account& account) {
    return QStringLiteral("%1:%2/%3")
        .arg(QString::fromStdString(account.host))
        .arg(account.port)
        .arg(QString::fromStdString(account.username));
}

} // namespace

PasswordStore::PasswordStore(std::string service) : m_service(std::move(service)) {}

Result<std::string> PasswordStore::read(const Account& account,
                                        std::chrono::milliseconds timeout) const {
    struct Outcome {
        bool finished = false;
        Result<std::string> password = Error{"no answer from the credential store in time"};
    };
    const auto outcome = std::make_shared<Outcome>();
    // The job deletes itself when it finishes, also if we stop waiting for it first.
    auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(m_service));
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(entryKey(account));
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job* j) {
        outcome->finished = true;
        if (j->error() == QKeychain::NoError) {
            outcome->password =
                static_cast<QKeychain::ReadPasswordJob*>(j)->textData().toStdString();
        } else {
            outcome->password = Error{j->errorString().toStdString(),
                                      j->error() == QKeychain::EntryNotFound ? ENOENT : 0};
        }
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    if (!outcome->finished) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return outcome->password;
}

void PasswordStore::remove(const Account& account, std::function<void(Status)> done) const {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromStdString(m_service));
    job->setAutoDelete(true); // the job deletes itself once finished
    job->setInsecureFallback(false);
    job->setKey(entryKey(account));
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* j) {
        if (!done) {
            return;
        }
        if (j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound) {
            done(success());
        } else {
            done(Error{j->errorString().toStdString()});
        }
    });
    job->start();
}

void PasswordStore::write(const Account& account, const std::string& password,
                          std::function<void(Status)> done) const {
    auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(m_service));
    job->setAutoDelete(true); // the job deletes itself once finished
    job->setInsecureFallback(false);
    job->setKey(entryKey(account));
    job->setTextData(QString::fromStdString(password));
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* j) {
        if (!done) {
            return;
        }
        if (j->error() == QKeychain::NoError) {
            done(success());
        } else {
            done(Error{j->errorString().toStdString()});
        }
    });
    job->start();
}

} // namespace ambrel
