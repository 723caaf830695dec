// The event loop of one file's browser.
#pragma once

#include <functional>
#include <span>

#include "screens/screen.h"

// Stops the process until the shell continues it (SIGSTOP to itself).
void suspendProcess();

// Show screens[0] and run until a screen answers an index of ExitScreenIndex or more.
// Every key goes to the screen on show, which is then redrawn; a resize redraws it.
// Ctrl-Z gives the terminal back, calls suspend and takes the terminal over again
// before the key is handed on.
void runScreens(term::Terminal& t, std::span<Screen* const> screens, const Style& style,
                const std::function<void()>& suspend = suspendProcess);

// A fresh browser screen for app and an about screen, run until the user leaves the
// browser.
void mainLoop(term::Terminal& t, AppState& app, const Style& style);
