#pragma once

#include <atomic>
#include <memory>

namespace gantrook::rewrite
{
/** What work queued for later holds instead of a pointer to its target: shared by every
    holder, it points to the target until the target clears it at the start of its
    destruction, and to nothing afterwards. Safe to read from any thread. */
template <typename Target>
class LifetimeAnchor
{
public:
    explicit LifetimeAnchor (Target& target) : pointee (&target) {}

    Target* get() const noexcept { return pointee.load (std::memory_order_acquire); }
    void clear() noexcept { pointee.store (nullptr, std::memory_order_release); }

private:
    std::atomic<Target*> pointee;
};

template <typename Target>
using AnchorHandle = std::shared_ptr<const LifetimeAnchor<Target>>;
} // namespace gantrook::rewrite
