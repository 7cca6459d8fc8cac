#include "Platform/Linux/NameLookup.h"

#include <QElapsedTimer>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <netdb.h>
#include <thread>

namespace {

using NameLookup::Outcome;

TEST(NameLookupTest, AnswersOfTheResolver)
{
    EXPECT_EQ(NameLookup::lookUp(QStringLiteral("localhost"), nullptr), Outcome::found);
    int asked = 0;
    const auto counting = [&asked](const QByteArray&) { return ++asked, 0; };
    EXPECT_EQ(NameLookup::lookUp(QStringLiteral("127.0.0.1"), nullptr, nullptr, counting), Outcome::found);
    EXPECT_EQ(NameLookup::lookUp(QStringLiteral("::1"), nullptr, nullptr, counting), Outcome::found);
    EXPECT_EQ(asked, 0) << "an address is not looked up";

    QString why;
    const auto unknown = [](const QByteArray&) { return EAI_NONAME; };
    EXPECT_EQ(NameLookup::lookUp(QStringLiteral("nowhere.example"), nullptr, &why, unknown), Outcome::notFound);
    EXPECT_EQ(why, QString::fromLocal8Bit(::gai_strerror(EAI_NONAME)));
}

// A name server that never answers: the stop ends the wait at once, and the resolver's thread
// finishes by itself whenever it gets its answer.
TEST(NameLookupTest, AStopEndsTheWaitForAResolverThatNeverAnswers)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> finished;
    const auto hanging = [released, &finished](const QByteArray&) {
        released.wait();
        finished.set_value();
        return EAI_AGAIN;
    };
    std::atomic<bool> stop = false;
    // The resolver answers only long after the stop: a lookup that waited for it ends then.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        release.set_value();
    });
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = NameLookup::lookUp(QStringLiteral("hangs.example"), &stop, nullptr, hanging, 10);
    const qint64 waited = clock.elapsed();
    stopper.join();
    finished.get_future().wait();
    EXPECT_EQ(outcome, Outcome::stopped);
    EXPECT_LT(waited, 1500);
}

} // namespace
