#include "Layer.h"

#include "Global.h"
#include "SctpLibrary.h"
#include "ThreadReaper.h"

#include <mutex>

namespace rtc::impl
{
namespace
{
struct State
{
    std::mutex mutex;
    bool started = false;
    int starts = 0;
    int stops = 0;
};

State& state()
{
    static auto* instance = new State();
    return *instance;
}
} // namespace

void Layer::start()
{
    auto& layer = state();
    std::lock_guard lock (layer.mutex);
    if (layer.started)
        return;

    SctpLibrary::acquire();
    layer.started = true;
    ++layer.starts;
}

void Layer::stop()
{
    auto& layer = state();
    std::lock_guard lock (layer.mutex);
    if (layer.started)
    {
        SctpLibrary::release();
        layer.started = false;
        ++layer.stops;
    }
    ThreadReaper::joinAll();
}

bool Layer::isStarted()
{
    auto& layer = state();
    std::lock_guard lock (layer.mutex);
    return layer.started;
}

int Layer::timesStarted()
{
    auto& layer = state();
    std::lock_guard lock (layer.mutex);
    return layer.starts;
}

int Layer::timesStopped()
{
    auto& layer = state();
    std::lock_guard lock (layer.mutex);
    return layer.stops;
}
} // namespace rtc::impl

namespace rtc
{
void Preload()
{
    impl::Layer::start();
}

// The work is done before returning, so that a Preload that follows the call,
// from any thread, never races a clean-up still under way.
std::shared_future<void> Cleanup()
{
    impl::Layer::stop();
    std::promise<void> done;
    done.set_value();
    return done.get_future().share();
}
} // namespace rtc
