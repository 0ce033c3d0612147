#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace rtc::impl
{
/** A callback that an owner may replace or clear at any time. Replacing it
    waits until a call running on another thread has returned, so that an owner
    that clears it knows it is not running and will not run; replacing it from
    inside its own call does not wait (the running call keeps the old function
    alive until it returns). Calls are expected one at a time. */
template <typename... Args>
class CallbackSlot
{
public:
    using Function = std::function<void (Args...)>;

    void set (Function function)
    {
        std::shared_ptr<const Function> replacement;
        if (function)
            replacement = std::make_shared<const Function> (std::move (function));

        std::shared_ptr<const Function> old;
        if (runner.load() == std::this_thread::get_id())
        {
            std::lock_guard lock (stateMutex);
            old = std::exchange (current, std::move (replacement));
        }
        else
        {
            std::lock_guard callLock (callMutex);
            std::lock_guard lock (stateMutex);
            old = std::exchange (current, std::move (replacement));
        }
    }

    bool isSet() const
    {
        std::lock_guard lock (stateMutex);
        return current != nullptr;
    }

    /** False when no function is set. */
    template <typename... CallArgs>
    bool operator() (CallArgs&&... args)
    {
        std::lock_guard callLock (callMutex);
        std::shared_ptr<const Function> function;
        {
            std::lock_guard lock (stateMutex);
            function = current;
        }
        if (function == nullptr)
            return false;

        const RunnerMark mark (runner);
        (*function) (std::forward<CallArgs> (args)...);
        return true;
    }

private:
    struct RunnerMark
    {
        explicit RunnerMark (std::atomic<std::thread::id>& slotRunner) : marked (slotRunner)
        {
            marked.store (std::this_thread::get_id());
        }
        ~RunnerMark() { marked.store (std::thread::id()); }
        RunnerMark (const RunnerMark&) = delete;
        RunnerMark& operator= (const RunnerMark&) = delete;

        std::atomic<std::thread::id>& marked;
    };

    std::mutex callMutex; // held while the function runs
    mutable std::mutex stateMutex;
    std::shared_ptr<const Function> current;
    std::atomic<std::thread::id> runner {};
};
} // namespace rtc::impl
