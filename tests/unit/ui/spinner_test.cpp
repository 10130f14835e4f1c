/*
 * Checks the spinner's output on in-memory streams and the choice of console style. The spinner
 * draws from a thread of its own, so a test starts it, waits for frames through Captured, stops
 * it, and then closes the stream to read the final text. The debug flag and the console style are
 * process-wide, so the tests that change them set them back for those that follow.
 */
#include "ui/spinner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "global_var.h"
#include "ui/console.h"

using namespace std::chrono_literals;

namespace {
// Owns a memory stream that another thread may be writing to. Use so_far() while the spinner runs
// and close() once it has stopped.
struct Captured {
    char *buf = nullptr;
    size_t len = 0;
    std::FILE *out = ::open_memstream(&buf, &len);
    std::string close() {
        // Closing settles buf and len, so the copy comes after it and before the free. The null
        // pointers then keep the destructor from closing or freeing a second time.
        std::fclose(out);
        out = nullptr;
        std::string text(buf, len);
        ::free(buf);
        buf = nullptr;
        return text;
    }
    // What the stream holds so far; the stream's own lock keeps the drawing thread out meanwhile.
    std::string so_far() {
        ::flockfile(out);
        // The stream lock is recursive, so this flush does not block on the lock this thread
        // already holds, and no frame can slip in between the flush and the copy.
        std::fflush(out);
        std::string text(buf, len);
        ::funlockfile(out);
        return text;
    }
    // Waits until the drawing thread has written `frames` frames (a loaded machine may give it
    // its first turn late), at most ten seconds.
    void wait_for_frames(std::size_t frames) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            const std::string text = so_far();
            // A frame begins with one carriage return, so counting those counts frames as long as
            // the spinner has not been stopped and cleared its line.
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r')) >= frames) return;
            std::this_thread::sleep_for(1ms);
        }
    }
    ~Captured() {
        if (out) std::fclose(out);
        ::free(buf);
    }
};
}  // namespace

TEST(Spinner, DrawsThenClearsItsLine) {
    Captured con;
    {
        Spinner spinner("加载中", 1ms, con.out);
        spinner.start();
        EXPECT_TRUE(spinner.running());
        con.wait_for_frames(4);
        spinner.stop();
        EXPECT_FALSE(spinner.running());
        spinner.stop();  // a second stop does nothing
    }
    std::string text = con.close();
    EXPECT_EQ(text.rfind("\r加载中 |\r加载中 /\r加载中 -\r加载中 \\", 0), 0u) << text;
    // The text takes 6 columns, and the blank and the symbol add 2, so 8 blanks cover the whole
    // line.
    const std::string clear = "\r" + std::string(8, ' ') + "\r";
    EXPECT_EQ(text.substr(text.size() - clear.size()), clear);
}

TEST(Spinner, OneDrawsAtATimeAndNoneInDebugMode) {
    // Declared before the spinners and therefore destroyed after them, so a spinner never outlives
    // its stream.
    Captured first_out, second_out, debug_out;
    Spinner first("one", 1ms, first_out.out);
    Spinner second("two", 1ms, second_out.out);
    first.start();
    second.start();  // the lock is held: silent
    EXPECT_TRUE(first.running());
    EXPECT_FALSE(second.running());
    second.stop();
    first_out.wait_for_frames(1);
    first.stop();
    // Without the flush, len could still read 0 even if the second spinner had written something.
    std::fflush(second_out.out);
    EXPECT_EQ(second_out.len, 0u) << "the second spinner drew while the first one ran";
    second.start();  // the lock was released with the first one's stop
    EXPECT_TRUE(second.running());
    second.stop();

    global_var.debug_mode = true;
    Spinner debug("dbg", 1ms, debug_out.out);
    debug.start();
    EXPECT_FALSE(debug.running());
    debug.stop();
    global_var.debug_mode = false;
    EXPECT_NE(first_out.close().find("one"), std::string::npos);
    EXPECT_EQ(debug_out.close(), "");
}

TEST(ConsoleStyle, TerminalAndNoColor) {
    // An empty no_color value counts as unset. The value "1" takes away colour but leaves
    // animation, and without a terminal both are off whatever the value.
    const struct {
        bool terminal;
        const char *no_color;
        bool color, animate;
    } cases[] = {
        {true, nullptr, true, true},   {true, "", true, true},   {true, "1", false, true},
        {false, nullptr, false, false}, {false, "", false, false}, {false, "1", false, false},
    };
    for (const auto &c : cases) {
        const auto style = console_style_for(c.terminal, c.no_color);
        EXPECT_EQ(style.color, c.color) << c.terminal << " " << (c.no_color ? c.no_color : "(unset)");
        EXPECT_EQ(style.animate, c.animate) << c.terminal << " " << (c.no_color ? c.no_color : "(unset)");
    }
}

TEST(ConsoleStyle, APipeGetsTheSpinnerTextOnceAndNoEscapeCodes) {
    const auto saved = console_style();
    set_console_style(Console_Style{false, false});
    Captured con;
    {
        Spinner spinner("加载中", 1ms, con.out);
        spinner.start();
        std::this_thread::sleep_for(50ms);  // time for frames, were any drawn
        spinner.stop();
        colored_print("banner", PrintStyle::GREEN, std::nullopt, std::nullopt, con.out);
        // welcome_text() writes colour codes by default, so the style's colour flag has to be
        // handed to it.
        console_write(con.out, welcome_text(console_style().color));
    }
    set_console_style(saved);
    const std::string text = con.close();
    EXPECT_EQ(text.rfind("加载中\nbanner\n", 0), 0u) << text;
    EXPECT_EQ(text.find('\033'), std::string::npos);
    // No carriage return at all means that stop() did not write its clearing sequence either.
    EXPECT_EQ(text.find('\r'), std::string::npos);
}
