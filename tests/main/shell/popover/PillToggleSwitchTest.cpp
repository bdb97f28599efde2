/*
 * Checks the on/off switch in two layers: first the pure geometry of pill, knob and label, then
 * the widget that draws it and reacts to input. The widget tests send Qt events straight to the
 * switch and record what its callback reports. Changes made by the user reach the callback, while
 * a state set from code does not. Pixels are compared at a few points chosen through the same
 * geometry, and the last test saves a picture for the eye.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "main/shell/popover/PillToggleGeometry.h"
#include "main/shell/popover/PillToggleSwitch.h"
#include "tests/main/shell/popover/ViewPictures.h"
#include "tests/main/shell/support/Pictures.h"

namespace quorvel::shell {
namespace {

TEST(PillToggleGeometryTest, KnobAtTheSwitchedEndAndLabelOppositeIt) {
    const QSizeF size = PillToggleGeometry::kSize;
    EXPECT_EQ(PillToggleGeometry::pill(size), QRectF(0.5, 0.5, 53, 23));
    // Half of the pill's height of 23, so its ends are full half circles.
    EXPECT_EQ(PillToggleGeometry::cornerRadius(size), 11.5);
    // An 18-point knob, 2.5 in from the pill's end, 3.5 from the top and 2.5 from the bottom.
    EXPECT_EQ(PillToggleGeometry::knob(size, true), QRectF(32.5, 3.5, 18, 18));
    EXPECT_EQ(PillToggleGeometry::knob(size, false), QRectF(2.5, 3.5, 18, 18));

    const QSizeF text(16, 12);
    // Vertically the label is centred: (24 - 12) / 2 = 6. With this text it runs from 8.5 to 24.5
    // when on, left of the knob at 32.5, and from 30.5 to 46.5 when off, right of the knob that
    // ends at 20.5.
    EXPECT_EQ(PillToggleGeometry::labelOrigin(size, true, text), QPointF(8.5, 6));
    EXPECT_EQ(PillToggleGeometry::labelOrigin(size, false, text), QPointF(53 - 16 - 6.5, 6));
    // The label never runs under the knob.
    for (bool on : {true, false}) {
        const QRectF label(PillToggleGeometry::labelOrigin(size, on, text), text);
        EXPECT_FALSE(label.intersects(PillToggleGeometry::knob(size, on))) << on;
    }
}

struct Recorder {
    std::vector<bool> toggles;
    void attach(PillToggleSwitch& pill) {
        // The callback keeps a pointer to this recorder, so the switch must not be flipped after
        // the recorder is gone.
        pill.onToggle = [this](bool on) { toggles.push_back(on); };
    }
};

TEST(PillToggleSwitchTest, FlipsAsTheMouseGoesDownAnywhereOnIt) {
    PillToggleSwitch pill;
    pill.resize(pill.sizeHint());
    EXPECT_EQ(pill.sizeHint(), QSize(54, 24));
    Recorder recorder;
    recorder.attach(pill);
    QSignalSpy clicked(&pill, &QAbstractButton::clicked);

    // Near two opposite corners and in the middle; (53, 23) is the last pixel of the 54 by 24
    // widget.
    for (QPoint at : {QPoint(1, 1), QPoint(27, 12), QPoint(53, 23)}) {
        QTest::mousePress(&pill, Qt::LeftButton, {}, at);
        // Checked between press and release: the flip and the clicked signal must both have come
        // with the press, or neither.
        EXPECT_EQ(recorder.toggles.size(), clicked.size());
        QTest::mouseRelease(&pill, Qt::LeftButton, {}, at);  // the release adds nothing
    }
    EXPECT_EQ(recorder.toggles, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(pill.isOn());

    QTest::mouseClick(&pill, Qt::RightButton, {}, QPoint(27, 12));
    EXPECT_EQ(recorder.toggles.size(), 3u);
}

// Setting the state from code stays silent, so showing the store's state in the switch cannot send
// a change back to the store. Space then flips from on, which is why the one recorded value is
// false.
TEST(PillToggleSwitchTest, SpaceFlipsItAndMirroringTheStateCallsNothing) {
    PillToggleSwitch pill;
    Recorder recorder;
    recorder.attach(pill);
    pill.setOn(true);
    pill.setOn(true);
    EXPECT_TRUE(recorder.toggles.empty());

    QTest::keyClick(&pill, Qt::Key_Space);
    EXPECT_EQ(recorder.toggles, std::vector<bool>{false});
    EXPECT_FALSE(pill.isOn());
}

TEST(PillToggleSwitchTest, DisabledIgnoresMouseAndKeyboard) {
    PillToggleSwitch pill;
    pill.resize(pill.sizeHint());
    Recorder recorder;
    recorder.attach(pill);
    QSignalSpy clicked(&pill, &QAbstractButton::clicked);
    pill.setEnabled(false);
    QTest::mousePress(&pill, Qt::LeftButton, {}, QPoint(27, 12));
    QTest::keyClick(&pill, Qt::Key_Space);
    // Qt ignores click() on a disabled button, so a call from code must not get through either.
    pill.click();
    EXPECT_TRUE(recorder.toggles.empty());
    EXPECT_EQ(clicked.size(), 0);
    EXPECT_FALSE(pill.isOn());
}

TEST(PillToggleSwitchTest, AssistiveTechnologySeesANamedCheckBox) {
    PillToggleSwitch pill;
    pill.setOn(true);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&pill);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Global filter");
    EXPECT_TRUE(accessible->state().checked);
}

TEST(PillToggleSwitchTest, DrawsBlueOnAndGreyOffWithAWhiteKnob) {
    for (bool on : {true, false}) {
        PillToggleSwitch pill;
        pill.setOn(on);
        pill.resize(pill.sizeHint());
        QImage image(pill.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Leaves out the window background, so what the switch does not paint stays transparent.
        // The corner pixel checked below relies on that.
        pill.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QRectF knob = PillToggleGeometry::knob(PillToggleGeometry::kSize, on);
        EXPECT_EQ(image.pixelColor(knob.center().toPoint()), QColor(Qt::white)) << on;
        // The pill's colour on the label's side, below the label.
        const QColor fill = image.pixelColor(on ? 12 : 42, 21);
        EXPECT_EQ(fill.rgb(), PillToggleGeometry::fill(on).rgb()) << on;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << on;
    }
}

TEST(PillToggleSwitchTest, SavesAPicture) {
    const QImage sheet = test::pictureSheet(2, {54, 24}, 4, [](const QPalette&, int column) {
        auto* pill = new PillToggleSwitch;
        pill->setOn(column == 0);
        return pill;
    });
    EXPECT_TRUE(sheet.save(test::picturePath("pill-switch.png")));
}

}  // namespace
}  // namespace quorvel::shell
