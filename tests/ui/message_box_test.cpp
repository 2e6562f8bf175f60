// The window's message boxes as the user sees them: Chinese buttons, the
// right icon and default button. These tests open real boxes and answer them.
#include <gtest/gtest-spi.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "commands_fixture.h"
#include "window_fixture.h"

namespace kvo::ui {
namespace {

using testing_support::on_next_modal;

// What a box showed, and which of its buttons (by text) was then clicked.
struct Seen {
    // Dialog title as the box reports it; for the close-all boxes it is compared with the text the
    // window passes.
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;  // texts in the box's order
    // Stays empty when the box has no default button; otherwise holds that button's text, so
    // defaults are checked by label rather than by role.
    QString default_button;
};

// Records what the box shows, then clicks the button whose text equals click and returns the
// record. If several buttons share that text, the loop keeps the last one. If none matches, the
// test fails without stopping and nothing is clicked.
Seen look_and_click(QMessageBox* box, const QString& click) {
    Seen seen{box->windowTitle(), box->icon(), {}, {}};
    QAbstractButton* target = nullptr;
    for (QAbstractButton* b : box->buttons()) {
        seen.buttons << b->text();
        if (b->text() == click) target = b;
    }
    // defaultButton() can be null, which leaves default_button empty. An expected "" in a case
    // then means "no default".
    if (box->defaultButton()) seen.default_button = box->defaultButton()->text();
    EXPECT_NE(target, nullptr) << "no button " << click.toStdString();
    // The click ends the box's modal loop, so the call that opened the box returns the clicked
    // button as its answer.
    if (target) QTest::mouseClick(target, Qt::LeftButton);
    return seen;
}

// Real boxes for the length of a test.
class RealBoxes {
  public:
    // Real boxes only inside this object's scope. The destructor turns test mode back on even when
    // an ASSERT leaves the test early, so later tests get their queued answers again.
    RealBoxes() { MessageBox::set_test_mode(false); }
    ~RealBoxes() { MessageBox::set_test_mode(true); }
};

// Taken by value so the caller's list is left as it is. Button comparisons use it because only the
// set of labels matters here, not their order in the box.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// Each case opens one kind of box through MessageBox, answers it by clicking a label, and checks
// the icon, labels, default button and returned answer. A plain question defaults to "否"; passing
// QMessageBox::Yes as the fourth argument makes "是" the default instead.
TEST(MessageBoxTest, ButtonsSpeakChineseAndAnswerAsClicked) {
    RealBoxes real;
    QWidget parent;
    struct Case {
        const char* name;
        std::function<QMessageBox::StandardButton()> open;
        QMessageBox::Icon icon;
        QStringList buttons;
        QString default_button;
        QString click;
        QMessageBox::StandardButton answer;
    };
    const Case cases[] = {
        {"question, yes",
         [&] { return MessageBox::question(&parent, "确认", "继续？"); },
         QMessageBox::Question,
         {"是", "否"},
         "否",
         "是",
         QMessageBox::Yes},
        {"question, no",
         [&] { return MessageBox::question(&parent, "确认", "继续？", QMessageBox::Yes); },
         QMessageBox::Question,
         {"是", "否"},
         "是",
         "否",
         QMessageBox::No},
        {"warning question",
         [&] { return MessageBox::warning_question(&parent, "确认", "不可撤销"); },
         QMessageBox::Warning,
         {"是", "否"},
         "否",
         "是",
         QMessageBox::Yes},
        {"information",
         [&] {
             // information returns nothing, so the case returns Ok itself. For it only the look of
             // the box and the click on "确定" are checked.
             MessageBox::information(&parent, "结果", "完成");
             return QMessageBox::Ok;
         },
         QMessageBox::Information,
         {"确定"},
         "确定",
         "确定",
         QMessageBox::Ok},
        {"warning",
         [&] {
             MessageBox::warning(&parent, "启动结果", "失败");
             return QMessageBox::Ok;
         },
         QMessageBox::Warning,
         {"确定"},
         "确定",
         "确定",
         QMessageBox::Ok},
    };
    for (const Case& c : cases) {
        Seen seen;
        // Armed before c.open(), so it catches the box that call opens. seen is filled inside the
        // box's modal loop, before open() returns, and is only read afterwards.
        auto watch = on_next_modal<QMessageBox>(
            [&](QMessageBox* box) { seen = look_and_click(box, c.click); });
        EXPECT_EQ(c.open(), c.answer) << c.name;
        EXPECT_TRUE(watch->seen) << c.name;
        EXPECT_EQ(seen.icon, c.icon) << c.name;
        EXPECT_EQ(sorted(seen.buttons), sorted(c.buttons)) << c.name;
        EXPECT_EQ(seen.default_button, c.default_button) << c.name;
    }
    // Every standard button the window uses must have a label; only Cancel's label is pinned
    // exactly.
    for (auto button : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok, QMessageBox::Cancel})
        EXPECT_FALSE(MessageBox::button_text(button).isEmpty());
    EXPECT_EQ(MessageBox::button_text(QMessageBox::Cancel), "取消");
}

// Dismissing the box without a button, as reject() does for Escape or the close button, must count
// as No and never as Yes.
TEST(MessageBoxTest, ClosingAQuestionIsNo) {
    RealBoxes real;
    auto watch = on_next_modal<QMessageBox>([](QMessageBox* box) { box->reject(); });
    EXPECT_EQ(MessageBox::question(nullptr, "确认", "继续？"), QMessageBox::No);
    EXPECT_TRUE(watch->seen);
}

// The watch waits 100 ms for a QMessageBox while the code sits in a plain QDialog. It must then
// give up and close that dialog, so exec() returns Rejected. It must also report exactly one
// nonfatal failure naming the dialog's class and title. EXPECT_NONFATAL_FAILURE matches that
// message as a substring.
TEST(ModalWatchTest, ABoxThatNeverComesFailsTheTestAndEndsTheLoopTheCodeWaitsIn) {
    // the code under test waits in another dialog than the box the test expects
    QDialog other;
    other.setWindowTitle("别的窗口");
    // Both start as the opposite of the expected result, so the checks below prove they were
    // written inside the block.
    int result = -1;
    bool seen = true, gave_up = false;
    EXPECT_NONFATAL_FAILURE(
        {
            auto watch = on_next_modal<QMessageBox>([](QMessageBox*) {}, 100);
            result = other.exec();
            seen = watch->seen;
            gave_up = watch->gave_up;
        },
        "no QMessageBox came up; closed: QDialog \"别的窗口\"");
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(seen);
    EXPECT_TRUE(gave_up);
}

// Once the watch has given up, each later modal dialog is still closed, and each one adds its own
// failure. The two failures are caught here rather than failing this test, so their order and
// wording can be checked.
TEST(ModalWatchTest, AfterGivingUpItClosesEveryModalWidgetThatStillComes) {
    ::testing::TestPartResultArray failures;
    int first_result = -1, second_result = -1;
    {
        ::testing::ScopedFakeTestPartResultReporter catching(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // Lives until the block ends, so it is still active when the second dialog opens after it
        // has already given up on the first.
        auto watch = on_next_modal<QMessageBox>([](QMessageBox*) {}, 100);
        QDialog first;
        first.setWindowTitle("第一个");
        first_result = first.exec();
        QDialog second;  // what the code under test opens next
        second.setWindowTitle("第二个");
        second_result = second.exec();
    }
    EXPECT_EQ(first_result, QDialog::Rejected);
    EXPECT_EQ(second_result, QDialog::Rejected);
    // ASSERT rather than EXPECT, because the two indexed reads below need both entries.
    ASSERT_EQ(failures.size(), 2);
    const std::string gave_up = failures.GetTestPartResult(0).message();
    const std::string closed_later = failures.GetTestPartResult(1).message();
    EXPECT_NE(gave_up.find("no QMessageBox came up; closed: QDialog \"第一个\""), std::string::npos)
        << gave_up;
    EXPECT_NE(closed_later.find("closed QDialog \"第二个\" after giving up"), std::string::npos)
        << closed_later;
    EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
}

// Reuses the command fixture (terminals, status files, command files) under its own test-suite
// name.
class CloseAllBoxesTest : public CommandsTest {};

TEST_F(CloseAllBoxesTest, TheCloseAllWarningIsAWarningWithNoAsItsDefault) {
    for (int n = 1; n <= 3; ++n) {
        add_terminal(n);
        write_status(n, "login=50" + std::to_string(n) + "|balance=100", 0);  // online
    }
    MainWindow& w = open_window();
    // Clearing both the current index and the selection leaves nothing chosen, so the command
    // falls back to the online terminals and asks about them first.
    parts(w).tree()->setCurrentIndex({});
    parts(w).tree()->clearSelection();
    RealBoxes real;

    // nothing chosen: first the question about the online terminals, then the warning
    Seen question, warning;
    std::unique_ptr<testing_support::ModalWatch> second;
    // The second watch is armed from inside the first box's callback. It is therefore set up only
    // after the question has appeared, and it waits for the next box, the warning.
    auto first = on_next_modal<QMessageBox>([&](QMessageBox* box) {
        second = on_next_modal<QMessageBox>(
            [&](QMessageBox* box2) { warning = look_and_click(box2, "否"); });
        question = look_and_click(box, "是");
    });
    QTest::mouseClick(parts(w).button("closeAll"), Qt::LeftButton);
    ASSERT_TRUE(first->seen);
    // second stays null if the first callback never ran, hence the check before dereferencing it.
    ASSERT_TRUE(second && second->seen);

    EXPECT_EQ(question.title, "确认");
    EXPECT_EQ(question.icon, QMessageBox::Question);
    EXPECT_EQ(sorted(question.buttons), sorted({"是", "否"}));
    EXPECT_EQ(warning.title, "确认一键全平");
    EXPECT_EQ(warning.icon, QMessageBox::Warning);
    EXPECT_EQ(sorted(warning.buttons), sorted({"是", "否"}));
    EXPECT_EQ(warning.default_button, "否");
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(commands(n), "") << n;  // declined at the warning
}

}  // namespace
}  // namespace kvo::ui
