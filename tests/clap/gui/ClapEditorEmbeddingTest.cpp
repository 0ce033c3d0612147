/*
 * Plays the host's side of plug-in GUI embedding on X11 and checks the result from outside.
 * HostWindow opens its own X connection and a parent window, whose ID goes to the plug-in through
 * setParent. From then on the tests query the X server for the parent's children, so they see what
 * was really embedded rather than what the plug-in reports. Calls run in the order create,
 * setParent, show, hide, destroy, with the plug-in's loop pumped while waiting. Two tests use the
 * small test processor's editor; the last runs against each shipped module.
 */
#include "../ClapTestSupport.h"

#include <ScopedEnvironment.h>
#include <ScratchFolder.h>
#include <XScreenshot.h>

#include <X11/Xlib.h>

namespace claptest
{
namespace
{
// A snapshot of the parent's children: how many there are, and the size and visibility of the
// first. Without a child, all fields stay zero or false.
struct ChildWindow
{
    int count = 0;
    unsigned width = 0, height = 0;
    bool viewable = false;
};

ChildWindow childOf (Display* display, Window parent)
{
    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    ChildWindow result;

    // A failed query gives the same result as a parent without children.
    if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) == 0)
        return result;

    result.count = (int) count;

    if (count > 0)
    {
        // Zero-initialised because the child can vanish between the two requests. The attribute
        // call then fails, the fields stay zero and the child counts as not viewable.
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, children[0], &attributes);
        result.width = (unsigned) attributes.width;
        result.height = (unsigned) attributes.height;
        // IsViewable also needs every ancestor to be mapped, which is why HostWindow maps its own
        // window.
        result.viewable = attributes.map_state == IsViewable;
    }

    // Xlib allocates the child list, and the caller has to free it.
    if (children != nullptr)
        XFree (children);

    return result;
}

// Like a real host, survive X errors: JUCE asks for window-manager atoms that a
// bare X server (no window manager) lacks, and Xlib's default handler would exit.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

// Owns one X connection and one top-level window for the plug-in to embed into. Tests declare it
// before the module and the host, so it is destroyed after them and the parent outlives the
// editor. If the display cannot be opened, the window stays 0 and isOpen() returns false, which
// tests must check first.
class HostWindow
{
public:
    explicit HostWindow (unsigned width = 1280, unsigned height = 960) : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;

        // The handler applies to the whole process, so it also covers errors on the plug-in's
        // connection. It is not restored afterwards.
        XSetErrorHandler (ignoreXError);
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0);
        XMapWindow (display, window);
        // Waits until the server has handled the requests. The plug-in uses a different
        // connection, so the window must exist there before its ID is passed on.
        XSync (display, False);
    }

    ~HostWindow()
    {
        if (display == nullptr)
            return;

        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    bool isOpen() const noexcept { return display != nullptr; }

    /** Pumps the plug-in's loop until the embedded window looks as expected. */
    bool waitForChild (ClapTestHost& host, const std::function<bool (const ChildWindow&)>& condition, int timeoutMs = 5000)
    {
        // Each round queries the server afresh instead of waiting for X events; False leaves
        // queued events in place.
        return host.pumpUntil ([&] { XSync (display, False); return condition (childOf (display, window)); }, timeoutMs);
    }

    Display* display;
    Window window = 0;
};

// Builds a state with the two size properties only. In TestProcessor, loading it also empties the
// event log and sets ballast, workPasses and latency to empty or zero, as they are missing.
std::vector<uint8_t> editorSizeState (int width, int height)
{
    auto* state = new juce::DynamicObject();
    state->setProperty ("editorWidth", width);
    state->setProperty ("editorHeight", height);
    return stateBytes (juce::var (state));
}
} // namespace

// Walks one editor through its whole life: refused and accepted creation, size limits, embedding,
// resizing from both sides, hiding and destruction.
TEST (ClapEditor, EmbedsInTheHostsX11WindowAndFollowsItsSize)
{
    HostWindow parent;
    ASSERT_TRUE (parent.isOpen()) << "needs an X server; CTest runs this under xvfb-run";

    std::string error;
    const auto module = ClapModule::load (VANTROPE_CLAP_EDITOR_MODULE, error);
    ASSERT_NE (module, nullptr) << error;
    ClapTestHost host (*module);
    ASSERT_TRUE (host.isValid());

    const auto* gui = host.extension<abi::PluginGui> (abi::guiExtension);
    ASSERT_NE (gui, nullptr);
    const auto* plugin = &host.instance();

    EXPECT_TRUE (gui->isApiSupported (plugin, "x11", false));
    EXPECT_FALSE (gui->isApiSupported (plugin, "x11", true));
    // The query must say no both to a floating X11 window and to another window system.
    EXPECT_FALSE (gui->isApiSupported (plugin, "wayland", false));

    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->getPreferredApi (plugin, &api, &floating));
    EXPECT_STREQ (api, "x11");
    EXPECT_FALSE (floating);

    EXPECT_FALSE (gui->create (plugin, "x11", true));
    ASSERT_TRUE (gui->create (plugin, "x11", false));
    EXPECT_FALSE (gui->create (plugin, "x11", false)) << "one editor at a time";

    uint32_t width = 0, height = 0;
    // The size is known before a parent is set, so a host can size its window first. 320 x 200
    // comes from TestEditor's constructor.
    ASSERT_TRUE (gui->getSize (plugin, &width, &height));
    EXPECT_EQ (width, 320u);
    EXPECT_EQ (height, 200u);
    EXPECT_TRUE (gui->canResize (plugin));

    width = 5000;
    height = 10;
    // adjustSize changes the values in place: width 5000 drops to the upper limit of 1200, height
    // 10 rises to the lower limit of 100.
    ASSERT_TRUE (gui->adjustSize (plugin, &width, &height));
    EXPECT_EQ (width, 1200u);
    EXPECT_EQ (height, 100u);

    const abi::Window notX11 { "win32", { nullptr } };
    // A rejected window must leave the editor usable, as the X11 parent is set on the same editor
    // next.
    EXPECT_FALSE (gui->setParent (plugin, &notX11));

    abi::Window window { abi::windowApiX11, {} };
    window.x11 = parent.window;
    ASSERT_TRUE (gui->setParent (plugin, &window));
    ASSERT_TRUE (gui->show (plugin));
    EXPECT_TRUE (parent.waitForChild (host, [] (const ChildWindow& child) {
        return child.count == 1 && child.viewable && child.width == 320 && child.height == 200;
    }));

    // Sized by the host: no request comes back.
    ASSERT_TRUE (gui->setSize (plugin, 400, 300));
    EXPECT_TRUE (parent.waitForChild (host, [] (const ChildWindow& child) { return child.width == 400 && child.height == 300; }));
    ASSERT_TRUE (gui->getSize (plugin, &width, &height));
    EXPECT_EQ (width, 400u);
    EXPECT_EQ (height, 300u);
    // An echo of the host's own resize would show up here, and could set off a loop of requests in
    // a real host.
    EXPECT_TRUE (host.resizeRequests().empty());

    // Sized by the editor itself: the host is asked.
    ASSERT_TRUE (host.loadState (editorSizeState (500, 260)));
    // Comparing the whole list demands exactly one request. It is checked without pumping, so the
    // request has to arrive while the state loads.
    EXPECT_EQ (host.resizeRequests(), (std::vector<std::pair<uint32_t, uint32_t>> { { 500, 260 } }));

    ASSERT_TRUE (gui->hide (plugin));
    EXPECT_TRUE (parent.waitForChild (host, [] (const ChildWindow& child) { return ! child.viewable; }));

    gui->destroy (plugin);
    EXPECT_TRUE (parent.waitForChild (host, [] (const ChildWindow& child) { return child.count == 0; }));
    // Once the editor is destroyed there is no size to report, so the call must fail.
    EXPECT_FALSE (gui->getSize (plugin, &width, &height));
    EXPECT_EQ (host.mainThreadViolations(), 0);
}

// Skips hide and destroy, and leaves it to the instance's destruction to remove the open editor.
// The module and host are created anew in each cycle while the parent stays, so a window left over
// from one cycle would spoil the count in the next.
TEST (ClapEditor, InstanceDestroyedWithItsEditorOpenLeavesNothingBehind)
{
    HostWindow parent;
    ASSERT_TRUE (parent.isOpen()) << "needs an X server; CTest runs this under xvfb-run";

    for (int cycle = 0; cycle < 3; ++cycle)
    {
        SCOPED_TRACE (cycle);
        std::string error;
        const auto module = ClapModule::load (VANTROPE_CLAP_EDITOR_MODULE, error);
        ASSERT_NE (module, nullptr) << error;
        ClapTestHost host (*module);
        ASSERT_TRUE (host.isValid());

        const auto* gui = host.extension<abi::PluginGui> (abi::guiExtension);
        ASSERT_NE (gui, nullptr);
        abi::Window window { abi::windowApiX11, {} };
        window.x11 = parent.window;
        ASSERT_TRUE (gui->create (&host.instance(), "x11", false));
        ASSERT_TRUE (gui->setParent (&host.instance(), &window));
        ASSERT_TRUE (parent.waitForChild (host, [] (const ChildWindow& child) { return child.count == 1; }));

        host.destroyInstance();
        XSync (parent.display, False);
        // No loop is pumped after destroyInstance, so the child must already be gone when that
        // call returns.
        EXPECT_EQ (childOf (parent.display, parent.window).count, 0);
    }
}

//==============================================================================
// The shipped modules: the real editor embedded in the host's window, fifty times in one process.

struct ShippedModule
{
    // Used in the test's name and in the name of the kept screenshot.
    const char* variant;
    const char* path;
};

// Points the settings, config and data folders into a scratch folder. Fixture members are built
// before the test body, so the environment is in place before the module loads.
class ShippedEditor : public testing::TestWithParam<ShippedModule>
{
protected:
    /** Lines of the plug-in's diagnostics log that contain the text. */
    int logLinesWith (const juce::String& text) const
    {
        // Reads the file again on each call, so it can be polled. A log that does not exist yet
        // counts as 0 lines.
        juce::StringArray lines;
        lines.addLines (scratch.path().getChildFile ("diagnostics.log").loadFileAsString());
        int count = 0;
        for (const auto& line : lines)
            count += line.contains (text) ? 1 : 0;
        return count;
    }

    // Must stay declared before environment, whose initialiser uses its path.
    const ScratchFolder scratch;
    const ScopedEnvironment environment { { { "VANTROPE_SETTINGS_DIR", scratch.path().getFullPathName().toStdString() },
                                            { "GANTROOK_SETTINGS_DIR", std::nullopt },
                                            { "XDG_CONFIG_HOME", (scratch / "config").getFullPathName().toStdString() },
                                            { "XDG_DATA_HOME", (scratch / "data").getFullPathName().toStdString() },
                                            { "VANTROPE_SIM_TRANSPORT", std::nullopt } } };
};

// Reopens the editor in one living instance, so anything left from one cycle meets the next. The
// settings file has to be written before the module is loaded.
TEST_P (ShippedEditor, OpensInTheHostsWindowDrawsItsInterfaceAndClosesTwelveTimes)
{
    // The frame itself, not the first-run tour over it.
    ASSERT_TRUE (scratch.path().getChildFile ("Vantrope.settings").replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"firstRunTourSeen\" val=\"1\"/></PROPERTIES>\n"));

    HostWindow parent (1056, 984);
    ASSERT_TRUE (parent.isOpen()) << "needs an X server; CTest runs this under xvfb-run";

    std::string error;
    const auto module = ClapModule::load (GetParam().path, error);
    ASSERT_NE (module, nullptr) << error;
    ClapTestHost host (*module);
    ASSERT_TRUE (host.isValid());
    const auto* gui = host.extension<abi::PluginGui> (abi::guiExtension);
    ASSERT_NE (gui, nullptr);
    const auto* plugin = &host.instance();
    abi::Window window { abi::windowApiX11, {} };
    window.x11 = parent.window;

    constexpr int cycles = 12;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        SCOPED_TRACE (cycle);
        ASSERT_TRUE (gui->create (plugin, "x11", false));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->getSize (plugin, &width, &height));
        ASSERT_TRUE (gui->setParent (plugin, &window));
        ASSERT_TRUE (gui->show (plugin));
        ASSERT_TRUE (parent.waitForChild (host, [] (const ChildWindow& child) { return child.count == 1 && child.viewable; }, 60000));

        // Size and picture are checked in the first cycle only. The log keeps growing over the
        // cycles, so waiting for exactly one splash line works only here.
        if (cycle == 0)
        {
            EXPECT_EQ (width, 1056u);
            EXPECT_EQ (height, 984u);
            EXPECT_TRUE (gui->canResize (plugin));

            ASSERT_TRUE (host.pumpUntil ([&] { return logLinesWith ("EDITOR: splash revealed root") == 1; }, 60000));
            juce::Image shot;
            EXPECT_TRUE (host.pumpUntil ([&] {
                // The image is stored outside the lambda, so the last one grabbed is still there
                // for the colour check and for keeping, even after a timeout.
                shot = x_shot::grab (parent.display, parent.window, { 0, 0, 1056, 984 });
                return x_shot::showsEditorInterface (shot);
            }, 60000)) << "the interface replaced the splash on the screen";
            EXPECT_GT (x_shot::distinctColours (shot), 8);
            x_shot::keep (shot, juce::String ("clap-") + GetParam().variant);
        }

        ASSERT_TRUE (gui->hide (plugin));
        gui->destroy (plugin);
        // Waiting for zero children makes sure the next cycle's count of 1 means the new editor,
        // not the old one.
        ASSERT_TRUE (parent.waitForChild (host, [] (const ChildWindow& child) { return child.count == 0; }, 60000));
    }

    // One line per cycle means each editor was destroyed, and its OpenGL context detached, exactly
    // once: 12 lines each. Fewer would point to a leaked editor.
    EXPECT_EQ (logLinesWith ("EDITOR: ~PluginEditor ENTER"), cycles);
    EXPECT_EQ (logLinesWith ("EDITOR: openGLContext.detach() done"), cycles);
    EXPECT_EQ (host.mainThreadViolations(), 0);
}

// Runs the test once per module, each with its own fixture object. The variant becomes the name's
// suffix, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Deliverables, ShippedEditor,
                          testing::Values (ShippedModule { "Audio", VANTROPE_CLAP_AUDIO_MODULE }, ShippedModule { "Midi", VANTROPE_CLAP_MIDI_MODULE }),
                          [] (const testing::TestParamInfo<ShippedModule>& info) { return std::string (info.param.variant); });
} // namespace claptest
