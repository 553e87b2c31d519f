// The console table owns its consoles: each is destroyed exactly once, as
// the class it was made as, when its slot is refilled, at clear and at the
// process-wide reset.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/app.h"
#include "console/console.h"
#include "console/overlay.h"
#include "console/settings.h"
#include "support/fake_platform.h"

namespace {

// Checks ownership by letting destructors report themselves: each appends a number to this list, n
// for the first class and 100 + n for the second. One list thus tells which console died, as which
// class and in what order. The tests fill slots, then refill, clear or reset, and compare the list
// and the table with what should be left.
std::vector<int> destroyed;

// Two console classes whose destructors say which one ran.
class FirstKind final : public console::Console {
public:
    explicit FirstKind(int n) : Console(n, "first") {}
    ~FirstKind() { destroyed.push_back(number); }
    void sizeChanged() override {}
    terminal::SocketResult socketEvent(intptr_t, uint32_t) override { return terminal::SocketResult::NOT_MINE; }
    bool sessionLine(char*) override { return false; }
    void keyInput(const char*, int) override {}
};

class SecondKind final : public console::Console {
public:
    explicit SecondKind(int n) : Console(n, "second") {}
    // The 100 keeps the classes apart, since console numbers are far smaller.
    ~SecondKind() { destroyed.push_back(100 + number); }
    void sizeChanged() override {}
    terminal::SocketResult socketEvent(intptr_t, uint32_t) override { return terminal::SocketResult::NOT_MINE; }
    bool sessionLine(char*) override { return false; }
    void keyInput(const char*, int) override {}
};

class ConsoleTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::install(&fake);
        app::resetProcessState();
        // Cleared after the reset, because consoles destroyed by the reset would add themselves to
        // the list.
        destroyed.clear();
    }
    void TearDown() override {
        app::resetProcessState();
        platform::install(nullptr);
    }
    platform::FakePlatform fake;
};

TEST_F(ConsoleTableTest, EachConsoleIsDestroyedOnceAsItsOwnClass) {
    console::table.install(1, std::make_unique<FirstKind>(1));
    console::table.install(2, std::make_unique<SecondKind>(2));
    console::table.install(11, std::make_unique<FirstKind>(11));
    EXPECT_TRUE(destroyed.empty());

    // Refilling a slot destroys what it held, with that console's own destructor.
    auto* replacement = console::table.install(2, std::make_unique<FirstKind>(2));
    // 102 is the second class's console 2, so the right destructor ran although the table handles
    // every console as the base class.
    EXPECT_EQ(destroyed, std::vector<int>{102});
    EXPECT_EQ(console::consoleAt(2), replacement);

    // Makes a console active so that clear has an active number to set back to 0.
    console::switchConsole(2);
    EXPECT_EQ(console::table.activeConsole, 2);
    console::table.clear();
    // After the 102 from the refill, clear goes through the slots in rising order. The 2 is the
    // replacement, which is of the first class.
    EXPECT_EQ(destroyed, (std::vector<int>{102, 1, 2, 11}));
    EXPECT_EQ(console::table.activeConsole, 0);
    for (int n = 1; n <= console::CONSOLE_COUNT; ++n) EXPECT_EQ(console::consoleAt(n), nullptr) << n;

    // Nothing is left to destroy twice.
    console::table.clear();
    EXPECT_EQ(destroyed.size(), 4u);
}

TEST_F(ConsoleTableTest, TheProcessResetDestroysTheConsolesAndTheStateAroundThem) {
    console::table.install(3, std::make_unique<SecondKind>(3));
    console::switchConsole(3);
    // Everything is moved away from its default first, so that the checks after the reset can't
    // pass by chance.
    console::overlays.popupShown = true;
    console::overlays.consoleLocked = true;
    console::settings.colorMap[0] = 5;
    console::settings.keepaliveMinutes = 9;
    terminal::geometry.screenWidth = 33;

    app::resetProcessState();
    EXPECT_EQ(destroyed, std::vector<int>{103});
    EXPECT_EQ(console::consoleAt(3), nullptr);
    EXPECT_EQ(console::table.activeConsole, 0);
    EXPECT_FALSE(console::overlays.popupShown);
    EXPECT_FALSE(console::overlays.consoleLocked);
    EXPECT_EQ(console::settings.colorMap[0], console::defaultColorMap[0]);
    EXPECT_EQ(console::settings.keepaliveMinutes, 2);
    // After a reset the width is -1, not a usable size.
    EXPECT_EQ(terminal::geometry.screenWidth, -1);
}

}  // namespace
