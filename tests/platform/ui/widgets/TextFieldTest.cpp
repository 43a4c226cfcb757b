/*
 * Sends taps, typed text and editing keys through a test window and checks what a text field or
 * text view does with its text, caret and focus. Input goes to the window, not to a field, so it
 * takes effect only while some view holds the focus. The fixture's delegate logs begin, return and
 * end in order and can refuse a change or a return. The last test works outside the fixture, with
 * objects that live until the process exits.
 */
#include "platform/ui/widgets/TextField.h"
#include "platform/ui/widgets/TextView.h"
#include "tests/platform/ui/widgets/WidgetTestWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace plat;

// Accepts only digits; records what it is told.
class TextFieldTestDelegate : public TextFieldDelegate {
public:
    std::vector<std::string> calls;
    // Off at first, so every change passes until a test turns it on.
    bool digitsOnly = false;
    bool returns = true;
    void textFieldDidBeginEditing(TextField&) override { calls.push_back("begin"); }
    void textFieldDidEndEditing(TextField&) override { calls.push_back("end"); }
    bool textFieldShouldChangeCharacters(TextField&, std::size_t, std::size_t, const std::string& s) override {
        // An empty string holds no forbidden character, so it passes even with digitsOnly set.
        return !digitsOnly || s.find_first_not_of("0123456789") == std::string::npos;
    }
    bool textFieldShouldReturn(TextField&) override {
        // Logged before answering, so a refused return shows up in the list too.
        calls.push_back("return");
        return returns;
    }
};

class TextFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainQueue::main().useVirtualClock();
        field = std::make_shared<TextField>(Rect{10, 10, 200, 24});
        field->setDelegate(&delegate);
        window.window().addSubview(field);
    }
    // Passes on whether the text was taken; it is false when no view has the focus.
    bool type(const std::string& s) { return TextInput::deliverText(window.window(), s); }
    bool key(EditingKey k) { return TextInput::deliverKey(window.window(), k); }
    TextFieldTestDelegate delegate;  // outlives the window, which tells it of the end of editing
    widgettest::WidgetTestWindow window{{300, 200}};
    std::shared_ptr<TextField> field;
};

TEST_F(TextFieldTest, AClickFocusesItAndTypingEditsAtTheCaret) {
    EXPECT_FALSE(type("x"));  // nothing has the focus yet
    int changes = 0;
    auto token = field->addTarget(ControlEvent::editingChanged, [&](Control&, const Event*) { ++changes; });
    window.tap({100, 20});
    ASSERT_TRUE(field->isEditing());
    EXPECT_EQ(TextInput::focusedView(&window.window()), field.get());
    // A step with a key sends that key; one without types its text. The caret counts bytes, not
    // characters: the two-byte \xC3\xA9 moves it from 3 to 5, and one press of left takes it back
    // to 3.
    struct Step {
        std::string typed;
        std::optional<EditingKey> key;
        std::string text;
        std::size_t caret;
    };
    // The steps run on one field, each starting from the state the last one left, so their order
    // matters. The newline in "a\nb" arrives as a space, since the field holds a single line: "Le
    // Ca" becomes "Le Caa b" with the caret at 8.
    for (const Step& s : {Step{"Caf", {}, "Caf", 3}, Step{"\xC3\xA9", {}, "Caf\xC3\xA9", 5},
                          Step{"", EditingKey::left, "Caf\xC3\xA9", 3}, Step{"", EditingKey::backspace, "Ca\xC3\xA9", 2},
                          Step{"", EditingKey::home, "Ca\xC3\xA9", 0}, Step{"Le ", {}, "Le Ca\xC3\xA9", 3},
                          Step{"", EditingKey::end, "Le Ca\xC3\xA9", 7}, Step{"", EditingKey::backspace, "Le Ca", 5},
                          Step{"a\nb", {}, "Le Caa b", 8}, Step{"", EditingKey::home, "Le Caa b", 0},
                          Step{"", EditingKey::deleteForward, "e Caa b", 0}}) {
        if (s.key) EXPECT_TRUE(key(*s.key));
        else EXPECT_TRUE(type(s.typed));
        EXPECT_EQ(field->text(), s.text);
        EXPECT_EQ(field->caret(), s.caret);
    }
    // Four typed strings and three deletions changed the text; the four caret moves raise no
    // event.
    EXPECT_EQ(changes, 7);
    // The delegate may refuse a change.
    field->setText("");
    delegate.digitsOnly = true;
    type("12");
    // Refused as a whole, so the 3 typed next lands straight after 12.
    type("ab");
    type("3");
    EXPECT_EQ(field->text(), "123");
}

TEST_F(TextFieldTest, ReturnAsksTheDelegateAndEndsEditingOnExit) {
    ASSERT_TRUE(field->becomeFirstResponder());
    key(EditingKey::returnKey);
    EXPECT_TRUE(field->isEditing());  // nobody listens for the end on exit
    int exits = 0;
    auto token = field->addTarget(ControlEvent::editingDidEndOnExit, [&](Control&, const Event*) { ++exits; });
    // Now there is a listener but the delegate says no: the field keeps the focus and exits stays
    // 0.
    delegate.returns = false;
    key(EditingKey::returnKey);
    EXPECT_TRUE(field->isEditing());
    delegate.returns = true;
    key(EditingKey::returnKey);
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(exits, 1);
    // All three presses asked the delegate, but only the last, with both a listener and its
    // consent, ended editing.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"begin", "return", "return", "return", "end"}));
    EXPECT_FALSE(key(EditingKey::returnKey));
}

TEST_F(TextFieldTest, FocusMovesBetweenFieldsAndLeavesWithTheWindow) {
    auto other = std::make_shared<TextField>(Rect{10, 50, 200, 24});
    window.window().addSubview(other);
    field->becomeFirstResponder();
    // The point lies inside the second field, so one tap takes the focus from the first and gives
    // it to the second.
    window.tap({100, 60});
    EXPECT_FALSE(field->isEditing());
    EXPECT_TRUE(other->isEditing());
    type("x");
    EXPECT_EQ(other->text(), "x");
    EXPECT_EQ(field->text(), "");
    // Taking the focused field out of the window ends its editing, and the focus passes to no
    // other view, so the next text is not taken.
    other->removeFromSuperview();
    EXPECT_FALSE(other->isEditing());
    EXPECT_FALSE(type("y"));
    // A text view edits several lines; a read-only one takes no focus.
    auto notes = std::make_shared<TextView>(Rect{0, 100, 300, 100});
    window.window().addSubview(notes);
    ASSERT_TRUE(notes->becomeFirstResponder());
    type("one");
    key(EditingKey::returnKey);
    type("two");
    EXPECT_EQ(notes->text(), "one\ntwo");
    notes->layoutIfNeeded();
    EXPECT_GT(notes->contentSize().height, 2 * notes->font().lineHeight());
    // Done while the view has the focus: it must lose it at once, besides refusing it later.
    notes->setEditable(false);
    EXPECT_FALSE(notes->isEditing());
    EXPECT_FALSE(notes->becomeFirstResponder());
}

// Built before the focus registry's first use and destroyed after it: the focused field, still
// in its window, clears its focus while the process exits (the sanitizer fails the program if the
// registry is gone by then).
struct TextFieldTestExitHolder {
    std::shared_ptr<Window> window;
    std::shared_ptr<TextField> field;
};
TextFieldTestExitHolder gTextFieldTestExitHolder;

TEST(TextFieldExitTest, FieldFocusedWhenTheProcessExitsClearsItsFocus) {
    MainQueue::main().useVirtualClock();
    // The global keeps both objects alive past the end of this test; releasing them here would
    // clear the focus too early to exercise the exit.
    auto& held = gTextFieldTestExitHolder;
    held.window = std::make_shared<Window>(Rect{0, 0, 300, 200}, 1.0);
    held.field = std::make_shared<TextField>(Rect{10, 10, 200, 24});
    held.window->addSubview(held.field);
    ASSERT_TRUE(held.field->becomeFirstResponder());
    EXPECT_EQ(TextInput::focusedView(held.window.get()), held.field.get());
}

}  // namespace
