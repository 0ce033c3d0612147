#pragma once

#include <functional>
#include <vector>

namespace gantrook::rewrite::editor
{
/** The processor hooks one editor has set, so that closing it empties exactly those, in the order
    they were set. The processor calls a hook only on the message thread and looks it up when the
    call runs, so once emptied no later engine event reaches the closed editor. */
class ProcessorHooks
{
public:
    ProcessorHooks() = default;
    ProcessorHooks (const ProcessorHooks&) = delete;
    ProcessorHooks& operator= (const ProcessorHooks&) = delete;

    template <typename Signature, typename Handler>
    void install (std::function<Signature>& hook, Handler&& handler)
    {
        hook = std::forward<Handler> (handler);
        emptiers.push_back ([&hook] { hook = nullptr; });
    }

    void emptyAll() noexcept
    {
        for (auto& empty : emptiers)
            empty();
        emptiers.clear();
    }

    int installedCount() const noexcept { return (int) emptiers.size(); }

private:
    std::vector<std::function<void()>> emptiers;
};

} // namespace gantrook::rewrite::editor
