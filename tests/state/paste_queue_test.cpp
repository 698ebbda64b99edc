#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "state/paste_queue.hpp"

namespace {

using namespace std::chrono_literals;
using state::PasteQueue;
using state::PasteTicket;

// Waits registered on a private io_context: a woken waiter's handler runs only when the test
// polls the context, so "who was released" is read exactly, without timing.
struct Turns {
    asio::io_context context;
    std::vector<std::uint64_t> released;

    void wait(PasteTicket& ticket) {
        std::uint64_t id = ticket.id();
        ticket.wait(asio::bind_executor(context, [this, id] { released.push_back(id); }));
    }
    std::vector<std::uint64_t> poll() {
        context.restart();
        context.poll();
        return released;
    }
};

// A queue with its waits. `turns` is declared first so that it outlives the queue and every
// ticket taken from it, whose release may wake a waiter.
struct QueueWithTurns {
    Turns turns;
    std::shared_ptr<PasteQueue> queue = PasteQueue::create();
};

class Tickets : public ::testing::Test, protected QueueWithTurns {};

TEST(PasteQueue, NumbersTicketsFromOneInTheOrderTheyAreTaken) {
    auto queue = PasteQueue::create();
    auto first = queue->take_ticket();
    auto second = queue->take_ticket();
    auto third = queue->take_ticket();
    EXPECT_EQ(first.id(), 1u);
    EXPECT_EQ(second.id(), 2u);
    EXPECT_EQ(third.id(), 3u);
    EXPECT_EQ(queue->pending(), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(PasteQueue, EachQueueCountsFromOne) {
    auto one = PasteQueue::create();
    auto other = PasteQueue::create();
    auto a = one->take_ticket();
    auto b = one->take_ticket();
    auto c = other->take_ticket();
    EXPECT_EQ(b.id(), 2u);
    EXPECT_EQ(c.id(), 1u);
}

TEST(PasteTicket, ThirdTicketWaitsUntilBothEarlierOnesCompleteInAnyOrder) {
    struct Case {
        const char* name;
        std::vector<int> completion_order;  // indexes of tickets 1 and 2
    };
    const Case cases[] = {{"in order", {0, 1}}, {"second first", {1, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueWithTurns fresh;
        auto& [turns, queue] = fresh;
        std::vector<PasteTicket> tickets;
        for (int i = 0; i < 3; ++i) tickets.push_back(queue->take_ticket());
        turns.wait(tickets[2]);
        EXPECT_TRUE(turns.poll().empty());
        tickets[c.completion_order[0]].complete();
        EXPECT_TRUE(turns.poll().empty()) << "released after one of two earlier tickets";
        tickets[c.completion_order[1]].complete();
        EXPECT_EQ(turns.poll(), std::vector<std::uint64_t>{3});
    }
}

TEST_F(Tickets, CompletingALaterTicketLeavesTheFrontWaitingAndRemovesOnlyItself) {
    auto first = queue->take_ticket();
    auto second = queue->take_ticket();
    auto third = queue->take_ticket();
    turns.wait(third);
    second.complete();
    EXPECT_EQ(queue->pending(), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_TRUE(turns.poll().empty());
    EXPECT_EQ(queue->waiting(), 1u) << "the woken waiter must wait again while 1 is at the front";
    first.complete();
    EXPECT_EQ(turns.poll(), std::vector<std::uint64_t>{3});
    EXPECT_EQ(queue->waiting(), 0u);
}

TEST_F(Tickets, SecondCompleteChangesNothing) {
    auto first = queue->take_ticket();
    auto second = queue->take_ticket();
    auto third = queue->take_ticket();
    second.complete();
    // A second complete of 2 must not remove another number or release 3 early.
    second.complete();
    EXPECT_TRUE(second.completed());
    EXPECT_EQ(queue->pending(), (std::vector<std::uint64_t>{1, 3}));
    turns.wait(third);
    EXPECT_TRUE(turns.poll().empty());
}

// A wait returns at once for a ticket that is completed (while an earlier one is still pending)
// and for the ticket at the front.
TEST(PasteTicket, WaitReturnsAtOnceForACompletedTicketAndForTheFront) {
    struct Case {
        const char* name;
        bool complete_second;
        int waiting_index;  // 0: ticket 1, 1: ticket 2
        std::uint64_t released;
    };
    const Case cases[] = {
        {"completed ticket behind a pending one", true, 1, 2},
        {"front ticket", false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueWithTurns fresh;
        auto& [turns, queue] = fresh;
        std::vector<PasteTicket> tickets;
        tickets.push_back(queue->take_ticket());
        tickets.push_back(queue->take_ticket());
        if (c.complete_second) tickets[1].complete();
        turns.wait(tickets[c.waiting_index]);
        EXPECT_EQ(turns.poll(), std::vector<std::uint64_t>{c.released});
    }
}

TEST_F(Tickets, DroppingAPendingTicketFreesTheWaitersBehindIt) {
    auto first = std::make_unique<PasteTicket>(queue->take_ticket());
    auto second = queue->take_ticket();
    turns.wait(second);
    EXPECT_TRUE(turns.poll().empty());
    first.reset();
    EXPECT_EQ(turns.poll(), std::vector<std::uint64_t>{2});
    EXPECT_EQ(queue->pending(), std::vector<std::uint64_t>{2});
}

TEST(PasteTicket, AMovedTicketKeepsItsPlaceAndTheEmptyOneCompletesNothing) {
    auto queue = PasteQueue::create();
    auto taken = queue->take_ticket();
    auto behind = queue->take_ticket();
    {
        PasteTicket moved(std::move(taken));
        // `taken`, now empty, goes away at the end of the test; `moved` completes here.
        EXPECT_EQ(queue->pending(), (std::vector<std::uint64_t>{1, 2}));
    }
    EXPECT_EQ(queue->pending(), std::vector<std::uint64_t>{2});
}

TEST(PasteTicket, WaitersOnThreadsAreReleasedInTicketOrder) {
    auto queue = PasteQueue::create();
    constexpr int COUNT = 6;
    std::vector<PasteTicket> tickets;
    for (int i = 0; i < COUNT; ++i) tickets.push_back(queue->take_ticket());

    std::mutex order_lock;
    std::vector<std::uint64_t> order;
    std::vector<std::future<void>> done;
    std::vector<std::thread> threads;
    // Each thread waits for its turn, records it and completes its own ticket, which lets the
    // next one go: the recorded order must be the ticket order whatever the threads' timing.
    for (int i = COUNT - 1; i >= 0; --i) {
        auto finished = std::make_shared<std::promise<void>>();
        done.push_back(finished->get_future());
        threads.emplace_back([&, i, finished] {
            tickets[i].wait(asio::use_future).get();
            {
                std::scoped_lock guard(order_lock);
                order.push_back(tickets[i].id());
            }
            tickets[i].complete();
            finished->set_value();
        });
    }
    for (auto& future : done) ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(queue->pending().empty());
    EXPECT_EQ(queue->waiting(), 0u);
}

TEST(PasteTicket, ConcurrentTakersKeepThePendingOrderSorted) {
    auto queue = PasteQueue::create();
    std::mutex lock;
    std::vector<PasteTicket> tickets;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto ticket = queue->take_ticket();
                std::scoped_lock guard(lock);
                tickets.push_back(std::move(ticket));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    auto pending = queue->pending();
    ASSERT_EQ(pending.size(), 400u);
    for (std::size_t i = 0; i < pending.size(); ++i) EXPECT_EQ(pending[i], i + 1);
}

}  // namespace
