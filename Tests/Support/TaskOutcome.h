#pragma once

#include "EventLoop.h"

#include <QCoro/QCoroTask>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

// The end of a coroutine started from a plain test function: its value or its exception.
template<typename T>
struct TaskOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    bool done = false;
    std::optional<Value> value;
    std::exception_ptr error;

    // The value, or the coroutine's exception rethrown.
    Value get() const
    {
        if (error)
            std::rethrow_exception(error);
        return *value;
    }
};

namespace detail {
template<typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}
} // namespace detail

// Starts the task and returns at its first suspension; the outcome fills in later.
template<typename T>
std::shared_ptr<TaskOutcome<T>> startTask(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    detail::collect(std::move(task), outcome);
    return outcome;
}

// Runs the event loop until the task ends; returns its value or rethrows its exception.
template<typename T>
typename TaskOutcome<T>::Value runTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    auto outcome = startTask(std::move(task));
    if (!waitUntil([&] { return outcome->done; }, timeoutMs))
        throw std::runtime_error("task did not finish in time");
    return outcome->get();
}
