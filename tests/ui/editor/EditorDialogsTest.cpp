// The editor's dialogs under the virtual display: the platform's OK/Cancel box and the file
// chooser, answered later and only while the component that asked still exists, and the test seam
// that answers in the user's place.
#include "EditorTestSeams.h"
#include "GuiFixture.h"

#include <gtest/gtest.h>

#include <optional>

using gantrook::rewrite::EditorTestSeams;
using namespace gantrook::rewrite::editor;

namespace
{
/** The message box on screen, if one is. */
juce::AlertWindow* openAlert()
{
    return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
}

juce::Button* buttonOf (juce::Component& window, const juce::String& text)
{
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}

struct Owner
{
    Owner() { window = std::make_unique<gui_test::TestWindow> (component, juce::Rectangle<int> (0, 0, 400, 300)); }

    juce::Component component;
    std::unique_ptr<gui_test::TestWindow> window;
};

TEST (EditorDialogs, TheWarningBoxAnswersOkOrCancelOnALaterMessage)
{
    for (const auto& [pressed, expected] : { std::pair<const char*, bool> { "OK", true }, { "Cancel", false } })
    {
        SCOPED_TRACE (pressed);
        Owner owner;
        EditorDialogs dialogs (owner.component);
        std::optional<bool> answer;
        dialogs.confirm ({ "End session?", "Your collaborators keep what they have." }, [&] (bool ok) { answer = ok; });

        ASSERT_TRUE (pumpMessagesUntil ([] { return openAlert() != nullptr; }, std::chrono::seconds (20)));
        auto* alert = openAlert();
        EXPECT_EQ (alert->getName(), "End session?");
        EXPECT_EQ (alert->getAlertType(), juce::MessageBoxIconType::WarningIcon);
        auto* button = buttonOf (*alert, pressed);
        ASSERT_NE (button, nullptr);
        EXPECT_FALSE (answer.has_value());

        button->triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return answer.has_value(); }, std::chrono::seconds (20)));
        EXPECT_EQ (*answer, expected);
    }
}

TEST (EditorDialogs, AnAnswerAfterTheAskerClosedReachesNothing)
{
    bool answered = false;
    {
        Owner owner;
        EditorDialogs dialogs (owner.component);
        dialogs.confirm ({ "Reset cache?", "Takes move to the trash." }, [&] (bool) { answered = true; });
        ASSERT_TRUE (pumpMessagesUntil ([] { return openAlert() != nullptr; }, std::chrono::seconds (20)));
    }
    // The box outlives the window that asked; the user answers it anyway.
    ASSERT_NE (openAlert(), nullptr);
    buttonOf (*openAlert(), "OK")->triggerClick();
    pumpMessagesUntil ([] { return openAlert() == nullptr; }, std::chrono::seconds (20));
    pumpMessagesFor (std::chrono::milliseconds (50));
    EXPECT_FALSE (answered);

    // The same through the seam: the answer is posted, and the asker is gone when it runs.
    juce::File chosen ("/not/yet");
    {
        Owner owner;
        EditorDialogs dialogs (owner.component);
        EditorTestSeams::answerFileChoosers (dialogs, [] (const FileRequest&, EditorDialogs::Chosen choose) { choose (juce::File ("/tmp/mix.wav")); });
        dialogs.chooseFile ({ "export mix", "Export mix" }, [&] (juce::File file) { chosen = file; });
    }
    pumpMessagesFor (std::chrono::milliseconds (50));
    EXPECT_EQ (chosen, juce::File ("/not/yet"));
}

TEST (EditorDialogs, TheSeamAnswersInTheUsersPlaceAndEachPurposeKeepsOneChooser)
{
    Owner owner;
    EditorDialogs dialogs (owner.component);

    std::vector<ConfirmRequest> asked;
    EditorTestSeams::answerConfirmations (dialogs, [&] (const ConfirmRequest& request, EditorDialogs::Answer answer) {
        asked.push_back (request);
        answer (request.title == "Remove lane?");
    });
    std::vector<bool> answers;
    dialogs.confirm ({ "Remove lane?", "Sam's takes go too." }, [&] (bool ok) { answers.push_back (ok); });
    dialogs.confirm ({ "Empty trash?", "" }, [&] (bool ok) { answers.push_back (ok); });
    EXPECT_TRUE (answers.empty()) << "answered on a later message, as the box would";
    ASSERT_TRUE (pumpMessagesUntil ([&] { return answers.size() == 2; }, std::chrono::seconds (20)));
    EXPECT_EQ (answers, (std::vector<bool> { true, false }));
    EXPECT_EQ (openAlert(), nullptr) << "no box was shown";

    // The real chooser: asking again for a purpose closes the first and keeps one.
    dialogs.chooseFile ({ "cache folder", "Choose a cache folder", juce::File::getSpecialLocation (juce::File::tempDirectory) }, {});
    ASSERT_NE (dialogs.openChooser ("cache folder"), nullptr);
    dialogs.chooseFile ({ "cache folder", "Choose a cache folder", juce::File::getSpecialLocation (juce::File::tempDirectory) }, {});
    EXPECT_NE (dialogs.openChooser ("cache folder"), nullptr);
    EXPECT_EQ (dialogs.openChooser ("export mix"), nullptr);
    pumpMessagesFor (std::chrono::milliseconds (20));
}
} // namespace
