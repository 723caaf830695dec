#include "screens/mainloop.h"

#include <unistd.h>
#include <csignal>
#include <string>

#include "screens/about.h"
#include "screens/browser.h"

void suspendProcess() {
    kill(getpid(), SIGSTOP);
}

void runScreens(term::Terminal& t, std::span<Screen* const> screens, const Style& style,
                const std::function<void()>& suspend) {
    if (screens.empty()) return;
    Screen* shown = screens[0];
    layoutAndDrawScreen(t, *shown, style);
    // A terminal whose input has gone away answers every wait with an error at once;
    // leave instead of spinning on it.
    constexpr int maxErrorsInARow = 100;
    int errorsInARow = 0;
    for (;;) {
        // Work left between keys (a count in steps) goes on while no key is waiting.
        const bool busy = shown->busy();
        // Between keys a screen may also have timed work (following a live file).
        const std::chrono::milliseconds wait =
            busy ? std::chrono::milliseconds(0) : shown->idleWait();
        term::Event ev = wait.count() >= 0 ? t.pollEventFor(wait) : t.pollEvent();
        if (ev.type == term::EventType::None && busy) {
            shown->work();
            (void)shown->idle();
            layoutAndDrawScreen(t, *shown, style);
            continue;
        }
        if (ev.type == term::EventType::None && wait.count() >= 0) {
            if (shown->idle()) layoutAndDrawScreen(t, *shown, style);
            continue;
        }
        if (ev.type == term::EventType::Error) {
            if (++errorsInARow >= maxErrorsInARow) return;
            continue;
        }
        errorsInARow = 0;
        if (ev.type == term::EventType::Key || ev.type == term::EventType::Mouse) {
            if (ev.key == term::KeyCtrlZ) {
                t.close();
                if (suspend) suspend();
                // Nothing better to do if this fails: the next redraw goes wherever
                // the terminal library then points.
                std::string ignored;
                t.init(&ignored);
            }
            int next = shown->handleKeyEvent(ev);
            if (next >= ExitScreenIndex) return;
            // No screen answers a negative index; stay on the current one if one did.
            if (next >= 0 && static_cast<size_t>(next) < screens.size())
                shown = screens[static_cast<size_t>(next)];
            layoutAndDrawScreen(t, *shown, style);
        } else if (ev.type == term::EventType::Resize) {
            layoutAndDrawScreen(t, *shown, style);
        }
    }
}

void mainLoop(term::Terminal& t, AppState& app, const Style& style) {
    BrowserScreen browser(t, app);
    AboutScreen about(t);
    Screen* const screens[] = {&browser, &about};
    runScreens(t, screens, style);
}
